/*
 * Defines a macro that logs one formatted line under a source and function name given by the
 * caller. It compares the level with the handler's, takes a temporary buffer, formats into it and
 * passes it to trace_log with the trade module id.
 */
#pragma once
// SMART_LOG with a source and function named by the caller: these pieces log
// as members of the trade classes that will hold them. Any thread.

#include "log/smart_log.h"

// The level is evaluated once, but the format arguments only when the level passes and a buffer
// was obtained, so they must not carry needed side effects. The prefixed local names avoid clashes
// with the caller's, and do/while makes the macro one statement.
#define KORVA_LOG_AS(level, source, function, fmt, ...)                                                           \
    do {                                                                                                          \
        auto* korva_log_h_ = ::nm_tarn_api::singleton<::nm_tarn_api::smart_log_handler, 0>::inst();               \
        const int korva_log_lv_ = (level);                                                                        \
        if (korva_log_h_->level_.load(std::memory_order_relaxed) <= korva_log_lv_) {                              \
            uint32_t korva_log_sz_ = 0;                                                                           \
            char* korva_log_buf_ = korva_log_h_->get_tmp_buffer(korva_log_lv_, korva_log_sz_);                    \
            if (korva_log_buf_ != nullptr) {                                                                      \
                ::nm_tarn_api::smart_log_printf(korva_log_buf_, korva_log_sz_, fmt, ##__VA_ARGS__);               \
                korva_log_h_->trace_log(korva_log_lv_, source, function, __LINE__, q5ftdcapi::k_trade_log_module, \
                                        korva_log_buf_);                                                          \
            }                                                                                                     \
        }                                                                                                         \
    } while (0)
