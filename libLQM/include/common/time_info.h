#pragma once
// Wall-clock time, broken down in local time or counted from the epoch. Any
// thread.
#include <cstdint>

namespace nm_tarn_api {

// Broken-down local time.
struct smart_tm {
    int32_t year;  // full year, e.g. 2024
    int32_t month; // 1..12
    uint32_t day;  // 1..31
    uint32_t hour;
    uint32_t minute;
    uint32_t second;
    uint64_t millisecond; // 0..999
    uint64_t nanosecond;  // within the second
};

class time_info {
public:
    virtual ~time_info() = default;

    static int64_t get_cur_time_seconds();
    // coarse: CLOCK_REALTIME_COARSE (cheap, tick resolution), else CLOCK_REALTIME.
    static void get_date_time(smart_tm& t, bool coarse);
    // ns: nanoseconds since the epoch.
    static void get_date_time_ns(smart_tm& t, uint64_t ns);
};

} // namespace nm_tarn_api
