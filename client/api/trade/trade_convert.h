#pragma once
// Public flag values of the trade records and the one-byte codes of the trade packages, both
// directions. Each conversion keeps no state; on failure it logs, returns the code and leaves
// its outputs untouched.

#include <cstdint>

namespace q5ftdcapi {

inline constexpr std::uint8_t k_exchange_cffex = 4;
inline constexpr std::uint8_t k_exchange_gfex = 6;

// Speculator 0/1/2 to hedge flag 1/2/3; 2 is hedging (3) only on CFFEX, speculation (1) elsewhere.
int convert_req_speculator_to_hedge(std::uint8_t exchange_id, std::int32_t speculator, std::uint8_t& hedge);
// Hedge flag 1/2/3 back to 0/1/2, whatever the exchange.
int convert_order_hedge_to_req_speculator(std::uint8_t exchange_id, std::uint8_t hedge, std::int32_t& speculator);

// Order insert: the public order types an order may carry (not 0, 52 or 58).
int trans_order_type(std::int32_t order_type, std::uint8_t& n_order_type, std::uint8_t& price_type);
// Order and match queries: every type of the table, and 0 as (0, 0), meaning no filter.
int convert_req_order_type_to_n_order_type(std::int32_t order_type, std::uint8_t& n_order_type,
                                           std::uint8_t& price_type);
// Answers: a pair of the table, never (0, 0).
int convert_n_order_type_to_req_order_type(std::uint8_t n_order_type, std::uint8_t price_type,
                                           std::int32_t& order_type);

int convert_req_order_property_to_validity_type(char order_property, std::uint8_t& validity_type);
// Answers: validity type 2, 3, 4 give '2', '1', '9'; every other value gives '0'.
char order_property_of_validity_type(std::uint8_t validity_type) noexcept;

// Answers: package exercise/abandon flag 1 gives 1, 2 and 3 give 2.
int convert_req_exec_aband_flag_to_n_exec_aband_flag(std::uint8_t exec_aband_flag, std::int32_t& opt_exec_aband_type);
// Answers: package close flag 1 gives 1, 2 gives 0.
int convert_req_close_flag_to_n_close_flag(std::uint8_t close_flag, std::int32_t& offset_flag);

// Trading status of a variety (notice and variety query) and of an exchange (exchange query):
// two different tables; values outside them pass unchanged.
std::int32_t variety_status_of(std::uint8_t status) noexcept;
std::int32_t exchange_status_of(std::uint8_t status) noexcept;

// Currency text of the funds answer: "CNY", "USD", or "" for any other code.
const char* currency_text(std::uint8_t currency) noexcept;

} // namespace q5ftdcapi
