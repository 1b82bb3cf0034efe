/*
 * Flattens a pool context into a single line of key:value text, the type fields as numbers and the
 * pool geometry last.
 */
#include "store/smart_io_context.h"

#include <cinttypes>
#include <cstdio>

namespace nm_tarn_api {

std::string smart_io_context::dump() const {
    std::string out = "init_type:" + std::to_string(init_type) + ",io_type:" + std::to_string(io_type) +
                      ",data_path:" + data_path + ",file_prefix:" + file_prefix + ",log_prefix:" + log_prefix;
    char buf[256];
    // Four 20-digit values and the labels come to about 160 characters, so 256 cannot truncate;
    // the path and prefixes stay outside this buffer.
    std::snprintf(buf, sizeof(buf),
                  "pool_info(block_size_:%" PRIu64 ",file_block_count_max_:%" PRIu64 ",file_size_max_:%" PRIu64
                  ",user_data_size_:%" PRIu64 ")",
                  pool_info.block_size_, pool_info.file_block_count_max_, pool_info.file_size_max_,
                  pool_info.user_data_size_);
    return out + buf;
}

} // namespace nm_tarn_api
