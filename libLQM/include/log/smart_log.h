#pragma once
// The logging entry point: the level numbers and SMART_LOG. Any thread may log;
// each formats into its own thread-local record.
#include <cstdint>
#include <cstdio>

#include "common/singleton.h"
#include "common/smart_assert.h"
#include "log/smart_log_handler.h"
#include "log/smart_log_printf.h"

// Levels. A message of level L is written when the current level is at most L.
constexpr int LOG_LEVEL_DEF = 0;
constexpr int LOG_LEVEL_DEBUG = 1;
constexpr int LOG_LEVEL_INFO = 2;
constexpr int LOG_LEVEL_WARN = 3;
constexpr int LOG_LEVEL_ERR = 4;
constexpr int LOG_LEVEL_FATAL = 5;
constexpr int LOG_LEVEL_CHECK = 100;

namespace nm_tarn_api {
using ::LOG_LEVEL_CHECK;
using ::LOG_LEVEL_DEBUG;
using ::LOG_LEVEL_DEF;
using ::LOG_LEVEL_ERR;
using ::LOG_LEVEL_FATAL;
using ::LOG_LEVEL_INFO;
using ::LOG_LEVEL_WARN;
} // namespace nm_tarn_api

// SMART_LOG_ON(level): a record of this level would be written (for work done only to log).
#define SMART_LOG_ON(level)                                                                                           \
    (::nm_tarn_api::singleton<::nm_tarn_api::smart_log_handler, 0>::inst()->level_.load(std::memory_order_relaxed) <= \
     (level))

// SMART_LOG(level, module_id, fmt, ...): the level is tested before any
// argument is evaluated; the text is formatted into the thread's own record
// (cut at 1,023 characters) and written with the caller's file, function and line.
#define SMART_LOG(level, module_id, fmt, ...) SMART_LOG_AS(level, module_id, __FILE__, __func__, fmt, ##__VA_ARGS__)

// SMART_LOG_AS(level, module_id, source, function, fmt, ...): SMART_LOG with the
// file and function named by the caller, for code that logs as a member of the
// class that will call it.
#define SMART_LOG_AS(level, module_id, source, function, fmt, ...)                                                   \
    do {                                                                                                             \
        ::nm_tarn_api::smart_log_handler* smart_log_h_ =                                                             \
            ::nm_tarn_api::singleton<::nm_tarn_api::smart_log_handler, 0>::inst();                                   \
        const int smart_log_lv_ = (level);                                                                           \
        if (smart_log_h_->level_.load(std::memory_order_relaxed) <= smart_log_lv_) {                                 \
            uint32_t smart_log_sz_ = 0;                                                                              \
            char* smart_log_buf_ = smart_log_h_->get_tmp_buffer(smart_log_lv_, smart_log_sz_);                       \
            if (smart_log_buf_ != nullptr) {                                                                         \
                ::nm_tarn_api::smart_log_printf(smart_log_buf_, smart_log_sz_, fmt, ##__VA_ARGS__);                  \
                smart_log_h_->trace_log(smart_log_lv_, source, function, __LINE__, static_cast<uint32_t>(module_id), \
                                        smart_log_buf_);                                                             \
            }                                                                                                        \
        }                                                                                                            \
    } while (0)
