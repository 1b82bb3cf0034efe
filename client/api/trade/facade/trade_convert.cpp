/*
 * Translates between the public flag values and the one-byte codes of the trade packages, and
 * holds the failure paths that the header's inline conversions call. Order types go through one
 * table in both directions, so changing a row affects inserts, queries and answers together. The
 * converters that return a code check their input before they write an output, while the plain
 * value mappers cannot fail and fall back to a default or to the input itself. The only data here
 * is constant, so the calls need no particular order.
 */
#include "trade_convert.h"

#include <cstddef>

#include "log/smart_log.h"
#include "trade_log.h"
#include "ts_ret_codes.h"

namespace q5ftdcapi {

namespace {

struct order_type_row {
    std::int32_t order_type;
    std::uint8_t n_order_type;
    std::uint8_t price_type;
    bool insert; // an order insert may carry it
};

// Each order_type and each pair of codes occurs once; with a duplicate pair, answers would report
// the type of the first row. Order type 32, for example, becomes (1, 6), and (1, 6) reads back as
// 32.
constexpr order_type_row k_order_types[] = {
    {1, 1, 1, true},  {2, 1, 2, true},  {4, 2, 1, true},   {8, 7, 1, true},  {32, 1, 6, true},  {34, 1, 4, true},
    {48, 1, 5, true}, {50, 1, 3, true}, {52, 6, 1, false}, {54, 1, 7, true}, {56, 1, 13, true}, {58, 12, 1, false},
};

// The pointer leads into the constant table and stays valid for the whole run; callers must test
// it for null before reading the row.
const order_type_row* find_order_type(std::int32_t order_type) noexcept {
    for (const auto& r : k_order_types) {
        if (r.order_type == order_type) {
            return &r;
        }
    }
    return nullptr;
}

} // namespace

int refuse_speculator(std::int32_t speculator) {
    SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "ns_quarlo::TS_RET_TRADE_SPECULATOR_INVALID,req_speculator:%d\n",
              speculator);
    return ns_quarlo::TS_RET_TRADE_SPECULATOR_INVALID;
}

// Hedge 3 gives 2 even off CFFEX. Speculator 2 on another exchange goes out as hedge 1, which
// reads back here as 0.
int convert_order_hedge_to_req_speculator(std::uint8_t /*exchange_id*/, std::uint8_t hedge, std::int32_t& speculator) {
    if (hedge < 1 || hedge > 3) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module,
                  "Speculator error,TS_RET_TRADE_SPECULATOR_INVALID,req_speculator:%d\n", hedge);
        return ns_quarlo::TS_RET_TRADE_SPECULATOR_INVALID;
    }
    speculator = hedge - 1;
    return ns_quarlo::TS_RET_SUCC;
}

int trans_order_type(std::int32_t order_type, std::uint8_t& n_order_type, std::uint8_t& price_type) {
    const order_type_row* r = find_order_type(order_type);
    // The null test must come first, because the second test reads the row. Types 52 and 58 are
    // found but stopped by their insert flag.
    if (r == nullptr || !r->insert) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "[ReqInsertOrder] OrderType err,OrderType<%d>\n", order_type);
        return ns_quarlo::TS_RET_TRADE_INVALID_ORDER_TYPE;
    }
    n_order_type = r->n_order_type;
    price_type = r->price_type;
    return ns_quarlo::TS_RET_SUCC;
}

int convert_req_order_type_to_n_order_type(std::int32_t order_type, std::uint8_t& n_order_type,
                                           std::uint8_t& price_type) {
    // Zero has no row in the table, so without this branch a query with no type filter would be
    // refused.
    if (order_type == 0) {
        n_order_type = 0;
        price_type = 0;
        return ns_quarlo::TS_RET_SUCC;
    }
    const order_type_row* r = find_order_type(order_type);
    if (r == nullptr) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module,
                  "[ChangeFromOrderType] ns_quarlo::TS_RET_TRADE_INVALID_ORDER_TYPE\n");
        return ns_quarlo::TS_RET_TRADE_INVALID_ORDER_TYPE;
    }
    n_order_type = r->n_order_type;
    price_type = r->price_type;
    return ns_quarlo::TS_RET_SUCC;
}

// Both codes must match, as neither identifies a row alone: n_order_type 1 occurs with price types
// 1 to 7 and 13.
int convert_n_order_type_to_req_order_type(std::uint8_t n_order_type, std::uint8_t price_type,
                                           std::int32_t& order_type) {
    for (const auto& r : k_order_types) {
        if (r.n_order_type == n_order_type && r.price_type == price_type) {
            order_type = r.order_type;
            return ns_quarlo::TS_RET_SUCC;
        }
    }
    SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module,
              "ns_quarlo::TS_RET_TRADE_INVALID_ORDER_TYPE,order_type:%u,price_type:%u\n",
              static_cast<unsigned>(n_order_type), static_cast<unsigned>(price_type));
    return ns_quarlo::TS_RET_TRADE_INVALID_ORDER_TYPE;
}

int refuse_order_property(char order_property) {
    SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "ns_quarlo::TS_RET_TRADE_ORDERPROPERTY_INVALID,order_property:%d\n",
              static_cast<int>(order_property));
    return ns_quarlo::TS_RET_TRADE_ORDERPROPERTY_INVALID;
}

char order_property_of_validity_type(std::uint8_t validity_type) noexcept {
    switch (validity_type) {
        case 2:
            return '2';
        case 3:
            return '1';
        case 4:
            return '9';
        // Validity type 1 also lands here, so '0' does not prove that the package held 1.
        default:
            return '0';
    }
}

int convert_req_exec_aband_flag_to_n_exec_aband_flag(std::uint8_t exec_aband_flag, std::int32_t& opt_exec_aband_type) {
    if (exec_aband_flag < 1 || exec_aband_flag > 3) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module,
                  "ns_quarlo::TS_RET_TRADE_REQ_EXEC_ABAND_FLAG_INVALID,req_exec_aband_flag:%u\n",
                  static_cast<unsigned>(exec_aband_flag));
        return ns_quarlo::TS_RET_TRADE_SPECULATOR_INVALID;
    }
    // Flags 2 and 3 both become 2 and cannot be told apart afterwards.
    opt_exec_aband_type = exec_aband_flag == 1 ? 1 : 2;
    return ns_quarlo::TS_RET_SUCC;
}

int convert_req_close_flag_to_n_close_flag(std::uint8_t close_flag, std::int32_t& offset_flag) {
    if (close_flag != 1 && close_flag != 2) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module,
                  "ns_quarlo::TS_RET_TRADE_REQ_CLOSE_FLAG_INVALID,req_close_flag:%u\n",
                  static_cast<unsigned>(close_flag));
        return ns_quarlo::TS_RET_TRADE_SPECULATOR_INVALID;
    }
    offset_flag = close_flag == 1 ? 1 : 0;
    return ns_quarlo::TS_RET_SUCC;
}

std::int32_t variety_status_of(std::uint8_t status) noexcept {
    static constexpr std::int32_t k_table[] = {0, 3, 4, 5, 2, 1, 6}; // package status 1 to 7
    // The check keeps the index within 0 to 6: status 2 reads entry 1 and gives 3. Status 0 passes
    // through and so equals the result of status 1.
    if (status >= 1 && status <= 7) {
        return k_table[status - 1];
    }
    return status;
}

std::int32_t exchange_status_of(std::uint8_t status) noexcept {
    switch (status) {
        case 1:
            return 6;
        case 2:
            return 7;
        // Inputs 6 and 7 pass here too, so either result can come from two different codes.
        default:
            return status;
    }
}

// The result is a string literal and never null; the caller must not free or change it.
const char* currency_text(std::uint8_t currency) noexcept {
    switch (currency) {
        case 1:
            return "CNY";
        case 2:
            return "USD";
        default:
            return "";
    }
}

} // namespace q5ftdcapi
