#pragma once
// The agent's field fillers: wire values into zeroed public records, shared by its order and query
// answers. Every text is read within its wire field.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "CQ5TraderSpiAgent.h"
#include "log/smart_log.h"
#include "trade_convert.h"
#include "trade_log.h"
#include "ts_ret_codes.h"

namespace q5ftdcapi::agent_fields {

template <class T>
void zero(T& v) noexcept {
    std::memset(&v, 0, sizeof(v));
}

// A wire text into a zeroed public field: up to its NUL, at most n bytes (default: the narrower
// width). A text that fills the public field has no NUL; the layout is fixed.
template <std::size_t N, std::size_t M>
void put(char (&dst)[N], const char (&src)[M], std::size_t n = std::min(N, M)) noexcept {
    std::memcpy(dst, src, ::strnlen(src, std::min({n, N, M})));
}

template <std::size_t N>
void put_exchange(char (&dst)[N], std::uint8_t exchange_id) noexcept {
    const char* name = CQ5TraderSpiAgent::get_exchange_str(exchange_id);
    std::memcpy(dst, name, ::strnlen(name, N));
}

inline std::int32_t instrument_type_of(std::uint8_t wire) noexcept { return static_cast<std::int32_t>(wire) - 1; }

// The conversions below log a refused value and leave 0 (a refused exec/abandon flag leaves out as it was).
inline std::int32_t speculator_of(std::uint8_t exchange_id, std::uint8_t hedge) {
    std::int32_t speculator = 0;
    const int r = convert_order_hedge_to_req_speculator(exchange_id, hedge, speculator);
    if (r != ns_quarlo::TS_RET_SUCC) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "[convert_order_hedge_to_req_speculator] convert_ret:%d\n", r);
    }
    return speculator;
}

inline std::int32_t order_type_of(std::uint8_t order_type, std::uint8_t price_type) {
    std::int32_t out = 0;
    const int r = convert_n_order_type_to_req_order_type(order_type, price_type, out);
    if (r != ns_quarlo::TS_RET_SUCC) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "[convert_n_order_type_to_req_order_type] convert_ret:%d\n", r);
    }
    return out;
}

inline void exec_aband_type_of(std::uint8_t flag, std::int32_t& out) {
    const int r = convert_req_exec_aband_flag_to_n_exec_aband_flag(flag, out);
    if (r != ns_quarlo::TS_RET_SUCC) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module,
                  "[convert_req_exec_aband_flag_to_n_exec_aband_flag] convert_ret:%d\n", r);
    }
}

} // namespace q5ftdcapi::agent_fields
