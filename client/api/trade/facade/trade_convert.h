#pragma once
// Public flag values of the trade records and the one-byte codes of the trade packages, both
// directions. Each conversion keeps no state; on failure it logs, returns the code and leaves
// its outputs untouched.

#include <cstdint>

#include "exchange_ids.h"
#include "ts_ret_codes.h"

namespace q5ftdcapi {

// The refusals of the inline conversions below: log and return the code.
int refuse_speculator(std::int32_t speculator);
int refuse_order_property(char order_property);

// Speculator 0/1/2 to hedge flag 1/2/3; 2 is hedging (3) only on CFFEX, speculation (1) elsewhere.
// Inline, with the order property's below: both run on every order insert.
inline int convert_req_speculator_to_hedge(std::uint8_t exchange_id, std::int32_t speculator, std::uint8_t& hedge) {
    switch (speculator) {
        case 0:
            hedge = 1;
            return ns_quarlo::TS_RET_SUCC;
        case 1:
            hedge = 2;
            return ns_quarlo::TS_RET_SUCC;
        case 2:
            hedge = exchange_id == k_exchange_cffex ? 3 : 1;
            return ns_quarlo::TS_RET_SUCC;
        default:
            return refuse_speculator(speculator);
    }
}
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

// Order property '0', '1', '2', '9' to validity type 1, 3, 2, 4.
inline int convert_req_order_property_to_validity_type(char order_property, std::uint8_t& validity_type) {
    switch (order_property) {
        case '0':
            validity_type = 1;
            return ns_quarlo::TS_RET_SUCC;
        case '1':
            validity_type = 3;
            return ns_quarlo::TS_RET_SUCC;
        case '2':
            validity_type = 2;
            return ns_quarlo::TS_RET_SUCC;
        case '9':
            validity_type = 4;
            return ns_quarlo::TS_RET_SUCC;
        default:
            return refuse_order_property(order_property);
    }
}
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
