#pragma once
// Module id of the trade library's API, native and endpoint layers in every log line.

#include <cstdint>

namespace q5ftdcapi {

inline constexpr std::uint32_t k_trade_log_module = 111;

} // namespace q5ftdcapi
