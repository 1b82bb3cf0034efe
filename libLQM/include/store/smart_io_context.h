#pragma once
// The settings handed to smart_io::init.

#include <cstdint>
#include <string>

#include "store/smart_io_pool_info.h"

namespace nm_tarn_api {

struct smart_io_context {
    static constexpr uint32_t k_init_load = 0;
    static constexpr uint32_t k_init_format = 1;
    static constexpr uint32_t k_io_read = 0;
    static constexpr uint32_t k_io_write = 1;

    uint32_t init_type = k_init_format; // writing store: 1 formats a new pool, 0 loads the existing one
    char data_path[4096] = {};
    char file_prefix[100] = {};
    char log_prefix[4096] = {};
    uint32_t io_type = k_io_read;
    smart_io_pool_info pool_info;

    // One line: the modes, the texts and the pool settings.
    std::string dump() const;
};

} // namespace nm_tarn_api
