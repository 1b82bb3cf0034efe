/*
 * Holds one log record and builds its text prefix in a fixed buffer. init stamps the time and
 * empties the prefix; the push functions then append to it, moving wpos_ and prefix_len_ together
 * and rewriting the terminator after each append. Strings and plain decimals are cut to the room
 * left, while fixed-width numbers and single characters are dropped if they don't fit.
 */
#include "log/smart_log_msg.h"

#include <cstring>
#include <ctime>

#include "common/smart_utils.h"

namespace nm_tarn_api {

namespace {
constexpr char k_digits[] = "0123456789";
}

smart_log_msg::smart_log_msg()
    : file_name_{},
      func_name_{},
      line_(0),
      level_(0),
      level_name_{},
      thread_id_(0),
      tm_{},
      module_id_(0),
      text_{},
      wpos_(prefix_),
      prefix_len_(0),
      part_('s'),
      text_len_(0),
      prefix_{} {}

smart_log_msg::smart_log_msg(int level, const char* file, int line, const char* function, uint32_t module_id,
                             const char* text)
    : smart_log_msg() {
    init();
    level_ = level;
    line_ = line;
    module_id_ = module_id;
    smart_strcpy(file_name_, k_file_name_len, file);
    smart_strcpy(func_name_, k_func_name_len, function);
    if (text != nullptr) {
        smart_strcpy(text_, k_text_len, text);
        text_len_ = std::strlen(text_);
    }
}

// Resets the time, part and prefix only. The text stays, so a caller may fill text_ before the
// record is initialised.
void smart_log_msg::init() {
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME_COARSE, &ts);
    // The calendar conversion is redone only when the second changes; within a second just the
    // fractions are refreshed.
    if (ts.tv_sec != cached_sec_) {
        time_info::get_date_time_ns(cached_tm_, static_cast<uint64_t>(ts.tv_sec) * 1000000000ULL);
        cached_sec_ = ts.tv_sec;
    }
    tm_ = cached_tm_;
    tm_.millisecond = static_cast<uint64_t>(ts.tv_nsec) / 1000000;
    // Holds the whole fraction, not the rest after milliseconds: 123456789 ns gives millisecond
    // 123 and nanosecond 123456789.
    tm_.nanosecond = static_cast<uint64_t>(ts.tv_nsec);
    part_ = 's';
    prefix_len_ = 0;
    wpos_ = prefix_;
    prefix_[0] = 0;
}

// The prefix holds at most k_prefix_len - 1 characters and stays NUL-terminated,
// so a full prefix never carries a zero byte into the file.
void smart_log_msg::push_string(const char* s) { push_string(s, std::strlen(s)); }

void smart_log_msg::push_string(const char* s, size_t n) {
    // prefix_len_ stays below k_prefix_len, so room is at least 1 and room - 1 can't wrap.
    uint32_t room = k_prefix_len - prefix_len_;
    if (n >= room) {
        n = room - 1;
    }
    if (n <= 8) { // separators of the pattern: a library call costs more than the copy
        for (size_t i = 0; i < n; ++i) {
            wpos_[i] = s[i];
        }
    } else {
        std::memcpy(wpos_, s, n);
    }
    prefix_len_ += static_cast<uint32_t>(n);
    wpos_ = prefix_ + prefix_len_;
    *wpos_ = 0;
}

// Fixed-width items are skipped unless they fit with the terminator.
void smart_log_msg::push_fixed(uint64_t v, uint32_t width) {
    if (k_prefix_len - prefix_len_ <= width) {
        return;
    }
    // Filling from the right gives leading zeros: 7 at width 3 becomes "007".
    for (uint32_t i = width; i-- > 0; v /= 10) {
        wpos_[i] = k_digits[v % 10];
    }
    prefix_len_ += width;
    wpos_ += width;
    *wpos_ = 0;
}

// A value too wide for its field is written as zeros, which keeps the columns aligned.
void smart_log_msg::push_year(int32_t y) { push_fixed(y >= 1000 && y <= 9999 ? static_cast<uint64_t>(y) : 0, 4); }
void smart_log_msg::push_2width_int(uint64_t v) { push_fixed(v < 100 ? v : 0, 2); }
void smart_log_msg::push_3width_int(uint64_t v) { push_fixed(v < 1000 ? v : 0, 3); }

// Same text as snprintf("%ju") cut to the room, without its cost.
void smart_log_msg::push_decimal(uint64_t v) {
    char tmp[20];
    int n = 0;
    do {
        tmp[n++] = k_digits[v % 10];
        v /= 10;
    } while (v != 0);
    uint32_t room = k_prefix_len - prefix_len_;
    // One byte is kept for the terminator. With 12345 and room 4, fit is 3 and "123" is written.
    int fit = static_cast<int>(room) - 1;
    if (n < fit) {
        fit = n;
    }
    for (int i = 0; i < fit; ++i) {
        // tmp holds the digits lowest first, so they are read back from its end.
        wpos_[i] = tmp[n - 1 - i];
    }
    prefix_len_ += static_cast<uint32_t>(fit);
    wpos_ = prefix_ + prefix_len_;
    *wpos_ = 0;
}

void smart_log_msg::push_uint(uint32_t v) { push_decimal(v); }
void smart_log_msg::push_uint64(uint64_t v) { push_decimal(v); }

void smart_log_msg::push_char(char c) {
    if (k_prefix_len - prefix_len_ <= 1) {
        return;
    }
    *wpos_++ = c;
    ++prefix_len_;
    *wpos_ = 0;
}

} // namespace nm_tarn_api
