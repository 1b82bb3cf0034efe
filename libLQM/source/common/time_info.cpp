/*
 * Turns wall-clock time into local calendar fields, with the whole seconds going through
 * localtime_r and the sub-second part split off by division.
 */
#include "common/time_info.h"

#include <ctime>

namespace nm_tarn_api {

namespace {
void fill_from_seconds(smart_tm& t, time_t sec) {
    struct tm lt {};
    localtime_r(&sec, &lt);
    t.year = lt.tm_year + 1900;
    t.month = lt.tm_mon + 1;
    t.day = static_cast<uint32_t>(lt.tm_mday);
    t.hour = static_cast<uint32_t>(lt.tm_hour);
    t.minute = static_cast<uint32_t>(lt.tm_min);
    t.second = static_cast<uint32_t>(lt.tm_sec);
}
} // namespace

int64_t time_info::get_cur_time_seconds() { return static_cast<int64_t>(time(nullptr)); }

void time_info::get_date_time_ns(smart_tm& t, uint64_t ns) {
    fill_from_seconds(t, static_cast<time_t>(ns / 1000000000ULL));
    // Both fields count from the start of the second: ns 1234567890 gives millisecond 234 and
    // nanosecond 234567890.
    t.millisecond = ns / 1000000ULL % 1000;
    t.nanosecond = ns % 1000000000ULL;
}

} // namespace nm_tarn_api
