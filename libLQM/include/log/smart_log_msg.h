#pragma once
#include <cstddef>
#include <cstdint>

#include "common/time_info.h"

namespace nm_tarn_api {

// One log record. Each thread owns one in thread-local storage and formats its
// text straight into it, so a log call allocates nothing.
struct smart_log_msg {
    static constexpr uint32_t FILE_NAME_LEN = 512;
    static constexpr uint32_t FUNC_NAME_LEN = 128;
    static constexpr uint32_t LEVEL_NAME_LEN = 8;
    static constexpr uint32_t TEXT_LEN = 1024;
    static constexpr uint32_t PREFIX_LEN = 1024;

    char file_name_[FILE_NAME_LEN];
    char func_name_[FUNC_NAME_LEN];
    int32_t line_;
    int32_t level_;
    char level_name_[LEVEL_NAME_LEN];
    uint32_t thread_id_;
    smart_tm tm_;
    uint32_t module_id_;
    char text_[TEXT_LEN];
    char* wpos_;
    uint32_t prefix_len_;
    char part_; // 's' whole, 'f' first, 'c' middle, 'l' last part of a split message
    uint64_t text_len_;
    char prefix_[PREFIX_LEN];

    smart_log_msg();
    smart_log_msg(int level, const char* file, int line, const char* function, uint32_t module_id, const char* text);
    smart_log_msg(const smart_log_msg&) = delete;
    smart_log_msg& operator=(const smart_log_msg&) = delete;

    // Stamps the current time and empties the prefix.
    void init();

    void push_string(const char* s);
    void push_string(const char* s, size_t n); // n bytes, s need not be terminated
    void push_year(int32_t y);
    void push_2width_int(uint64_t v);
    void push_3width_int(uint64_t v);
    void push_uint(uint32_t v);
    void push_uint64(uint64_t v);
    void push_char(char c);

    // A formatter's text for its leading second-resolution items, kept with
    // the second and the formatter it was made for.
    static constexpr uint32_t SECOND_TEXT_LEN = 64;
    uint64_t second_text_owner_ = 0;
    smart_tm second_text_tm_{};
    uint32_t second_text_len_ = 0;
    char second_text_[SECOND_TEXT_LEN] = {};

private:
    void push_decimal(uint64_t v);
    void push_fixed(uint64_t v, uint32_t width);
    // localtime_r takes a process-wide lock; the broken-down second is reused
    // while the clock stays within it.
    int64_t cached_sec_ = -1;
    smart_tm cached_tm_{};
};

} // namespace nm_tarn_api
