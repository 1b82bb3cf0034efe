#pragma once
// The exchange ids of the trade packages' exchange_id_ fields, which the exchange and client-id
// directory keeps too; 0 is no exchange.

#include <cstdint>

namespace q5ftdcapi {

inline constexpr std::uint8_t k_exchange_dce = 1;
inline constexpr std::uint8_t k_exchange_czce = 2;
inline constexpr std::uint8_t k_exchange_shfe = 3;
inline constexpr std::uint8_t k_exchange_cffex = 4;
inline constexpr std::uint8_t k_exchange_ine = 5;
inline constexpr std::uint8_t k_exchange_gfex = 6;

} // namespace q5ftdcapi
