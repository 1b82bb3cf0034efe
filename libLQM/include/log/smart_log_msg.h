#pragma once
// One log record: text, prefix, source place and time stamp. A thread formats
// only its own record.
#include <cstddef>
#include <cstdint>

#include "common/time_info.h"

namespace nm_tarn_api {

// One log record. Each thread owns one in thread-local storage and formats its
// text straight into it, so a log call allocates nothing.
struct smart_log_msg {
    static constexpr uint32_t k_file_name_len = 512;
    static constexpr uint32_t k_func_name_len = 128;
    static constexpr uint32_t k_level_name_len = 8;
    static constexpr uint32_t k_text_len = 1024;
    static constexpr uint32_t k_prefix_len = 1024;

    char file_name_[k_file_name_len];
    char func_name_[k_func_name_len];
    int32_t line_;
    int32_t level_;
    char level_name_[k_level_name_len];
    uint32_t thread_id_;
    smart_tm tm_;
    uint32_t module_id_;
    char text_[k_text_len];
    char* wpos_;
    uint32_t prefix_len_;
    char part_; // 's' whole, 'f' first, 'c' middle, 'l' last part of a split message
    uint64_t text_len_;
    char prefix_[k_prefix_len];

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
    static constexpr uint32_t k_second_text_len = 64;
    uint64_t second_text_owner_ = 0;
    smart_tm second_text_tm_{};
    uint32_t second_text_len_ = 0;
    char second_text_[k_second_text_len] = {};

private:
    void push_decimal(uint64_t v);
    void push_fixed(uint64_t v, uint32_t width);
    // localtime_r takes a process-wide lock; the broken-down second is reused
    // while the clock stays within it.
    int64_t cached_sec_ = -1;
    smart_tm cached_tm_{};
};

} // namespace nm_tarn_api
