// Both directions of every flag conversion. Outputs start at a sentinel, so a refusal that
// writes anything shows.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "log_capture.h"
#include "trade_convert.h"

namespace {

using namespace q5ftdcapi;

// Each test drives one or two conversion functions from a table of accepted and refused values and
// checks the return code together with the output. A return of 0 means converted; the refusal
// codes are 52 for order types, 78 for order properties and 75 for the hedge, exec and close
// flags. The order type tests share one table of valid rows and one list of invalid values, so the
// insert, query and answer functions are held to the same mapping. The status and currency lookups
// have no refusal code: they return their result directly.
constexpr std::uint8_t k_u8_sentinel = 0xEE;
// Also serves as the "no row found" mark in the answer test, so no order type in the table may
// take this value.
constexpr std::int32_t k_i32_sentinel = -777;

TEST(TradeConvert, SpeculatorToHedgePerExchange) {
    for (std::uint8_t ex = 0; ex <= 7; ++ex) {
        SCOPED_TRACE(static_cast<int>(ex));
        // Only request value 2 depends on the exchange: with ex 4 it becomes hedge 3, with ex 3 or
        // any other value of the loop it becomes 1, the same as request value 0.
        struct {
            std::int32_t speculator;
            int ret;
            std::uint8_t hedge;
        } const cases[] = {
            {0, 0, 1},
            {1, 0, 2},
            {2, 0, static_cast<std::uint8_t>(ex == 4 ? 3 : 1)},
            {-1, 75, k_u8_sentinel},
            {3, 75, k_u8_sentinel},
        };
        for (const auto& c : cases) {
            std::uint8_t hedge = k_u8_sentinel;
            EXPECT_EQ(convert_req_speculator_to_hedge(ex, c.speculator, hedge), c.ret) << c.speculator;
            EXPECT_EQ(hedge, c.hedge) << c.speculator;
        }
    }
    // The refusals in the loop may have logged too, so the capture is emptied to tie the text
    // below to the call with 9.
    korva_test::log_capture().clear();
    std::uint8_t hedge = k_u8_sentinel;
    convert_req_speculator_to_hedge(1, 9, hedge);
    EXPECT_TRUE(korva_test::log_capture().contains("ns_quarlo::TS_RET_TRADE_SPECULATOR_INVALID,req_speculator:9"));
}

TEST(TradeConvert, HedgeToSpeculatorIgnoresTheExchange) {
    // The way back is not an exact inverse. On exchange 1, speculator 2 goes out as hedge 1 and
    // comes back as 0; on exchange 4 it goes out as 3 and comes back as 2.
    struct {
        std::uint8_t hedge;
        int ret;
        std::int32_t speculator;
    } const cases[] = {{1, 0, 0}, {2, 0, 1}, {3, 0, 2}, {0, 75, k_i32_sentinel}, {4, 75, k_i32_sentinel}};
    // 4 is the exchange that changes the opposite conversion and 1 is one that does not, so the
    // pair would expose a dependence on it here.
    for (std::uint8_t ex : {1, 4}) {
        for (const auto& c : cases) {
            std::int32_t speculator = k_i32_sentinel;
            EXPECT_EQ(convert_order_hedge_to_req_speculator(ex, c.hedge, speculator), c.ret);
            EXPECT_EQ(speculator, c.speculator) << static_cast<int>(c.hedge);
        }
    }
}

struct order_type_case {
    std::int32_t order_type;
    std::uint8_t n_order_type;
    std::uint8_t price_type;
};
// The pairs of the last two columns must stay unique, because the answer test looks a row up by
// its pair. Both columns must also stay below 16, the bound of that test's grid.
const order_type_case k_order_types[] = {
    {1, 1, 1},  {2, 1, 2},  {4, 2, 1},  {8, 7, 1},  {32, 1, 6},  {34, 1, 4},
    {48, 1, 5}, {50, 1, 3}, {52, 6, 1}, {54, 1, 7}, {56, 1, 13}, {58, 12, 1},
};
// These are gaps and neighbours of valid values. 257 has the low byte 1, so a conversion that
// narrowed to a byte before its lookup would wrongly accept it. 0 is absent because inserts refuse
// it and queries accept it.
const std::int32_t k_outside_order_types[] = {-1, 3, 5, 7, 9, 33, 51, 53, 57, 59, 64, 256 + 1};

TEST(TradeConvert, OrderTypeOfAnInsertRefuses0And52And58) {
    for (const auto& c : k_order_types) {
        std::uint8_t ot = k_u8_sentinel;
        std::uint8_t pt = k_u8_sentinel;
        const bool refused = c.order_type == 52 || c.order_type == 58;
        // The 52 expected here is the return code; that it equals one of the two refused order
        // types is a coincidence.
        EXPECT_EQ(trans_order_type(c.order_type, ot, pt), refused ? 52 : 0) << c.order_type;
        EXPECT_EQ(ot, refused ? k_u8_sentinel : c.n_order_type) << c.order_type;
        EXPECT_EQ(pt, refused ? k_u8_sentinel : c.price_type) << c.order_type;
    }
    for (std::int32_t v : k_outside_order_types) {
        std::uint8_t ot = k_u8_sentinel;
        std::uint8_t pt = k_u8_sentinel;
        EXPECT_EQ(trans_order_type(v, ot, pt), 52) << v;
        EXPECT_EQ(ot, k_u8_sentinel);
        EXPECT_EQ(pt, k_u8_sentinel);
    }
    std::uint8_t ot = k_u8_sentinel;
    std::uint8_t pt = k_u8_sentinel;
    korva_test::log_capture().clear();
    EXPECT_EQ(trans_order_type(0, ot, pt), 52);
    EXPECT_EQ(ot, k_u8_sentinel);
    EXPECT_TRUE(korva_test::log_capture().contains("[ReqInsertOrder] OrderType err,OrderType<0>"));
}

TEST(TradeConvert, OrderTypeOfAQueryTakesTheWholeTableAnd0AsNoFilter) {
    for (const auto& c : k_order_types) {
        std::uint8_t ot = k_u8_sentinel;
        std::uint8_t pt = k_u8_sentinel;
        EXPECT_EQ(convert_req_order_type_to_n_order_type(c.order_type, ot, pt), 0) << c.order_type;
        EXPECT_EQ(ot, c.n_order_type);
        EXPECT_EQ(pt, c.price_type);
    }
    std::uint8_t ot = k_u8_sentinel;
    std::uint8_t pt = k_u8_sentinel;
    // For a query 0 is a success that writes 0 to both outputs. Starting from the sentinel proves
    // they were written, not merely left alone.
    EXPECT_EQ(convert_req_order_type_to_n_order_type(0, ot, pt), 0);
    EXPECT_EQ(ot, 0);
    EXPECT_EQ(pt, 0);
    for (std::int32_t v : k_outside_order_types) {
        ot = k_u8_sentinel;
        pt = k_u8_sentinel;
        EXPECT_EQ(convert_req_order_type_to_n_order_type(v, ot, pt), 52) << v;
        EXPECT_EQ(ot, k_u8_sentinel);
        EXPECT_EQ(pt, k_u8_sentinel);
    }
}

TEST(TradeConvert, OrderTypeOfAnAnswerOnlyFromPairsOfTheTable) {
    // The grid tries 256 pairs, of which the 12 in the table are accepted. For example (1, 3) must
    // give 50, while (2, 2) has no row and must return 52.
    for (int a = 0; a < 16; ++a) {
        for (int b = 0; b < 16; ++b) {
            std::int32_t want = k_i32_sentinel;
            for (const auto& c : k_order_types) {
                if (c.n_order_type == a && c.price_type == b) {
                    want = c.order_type;
                }
            }
            std::int32_t got = k_i32_sentinel;
            const int ret =
                convert_n_order_type_to_req_order_type(static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b), got);
            EXPECT_EQ(ret, want == k_i32_sentinel ? 52 : 0) << a << "," << b;
            EXPECT_EQ(got, want) << a << "," << b;
        }
    }
}

TEST(TradeConvert, OrderPropertyBothWays) {
    // The mapping is not in numeric order: '1' becomes 3 and '2' becomes 2. A property byte left
    // at zero is refused and not read as '0'.
    struct {
        char property;
        int ret;
        std::uint8_t validity;
    } const cases[] = {{'0', 0, 1},
                       {'1', 0, 3},
                       {'2', 0, 2},
                       {'9', 0, 4},
                       {'3', 78, k_u8_sentinel},
                       {'A', 78, k_u8_sentinel},
                       {'\0', 78, k_u8_sentinel}};
    for (const auto& c : cases) {
        std::uint8_t validity = k_u8_sentinel;
        EXPECT_EQ(convert_req_order_property_to_validity_type(c.property, validity), c.ret) << c.property;
        EXPECT_EQ(validity, c.validity) << c.property;
        // A refused row holds the sentinel as its validity, so only accepted rows can be converted
        // back.
        if (c.ret == 0) {
            EXPECT_EQ(order_property_of_validity_type(c.validity), c.property);
        }
    }
    // The way back cannot fail: 1 is the real partner of '0', and the other values here fall back
    // to '0' as well.
    for (std::uint8_t v : {0, 1, 5, 7, 255}) {
        EXPECT_EQ(order_property_of_validity_type(v), '0') << static_cast<int>(v);
    }
}

TEST(TradeConvert, ExecAbandAndCloseFlagsOfAnswers) {
    // Exec flags 2 and 3 both become 2, so the original flag cannot be recovered from the result.
    // Close flag 2 becomes 0, which is why an untouched output must be told apart from a converted
    // one.
    struct {
        std::uint8_t flag;
        int ret;
        std::int32_t value;
    } const exec[] = {{1, 0, 1}, {2, 0, 2}, {3, 0, 2}, {0, 75, k_i32_sentinel}, {4, 75, k_i32_sentinel}},
            close[] = {{1, 0, 1}, {2, 0, 0}, {0, 75, k_i32_sentinel}, {3, 75, k_i32_sentinel}};
    for (const auto& c : exec) {
        std::int32_t v = k_i32_sentinel;
        EXPECT_EQ(convert_req_exec_aband_flag_to_n_exec_aband_flag(c.flag, v), c.ret) << static_cast<int>(c.flag);
        EXPECT_EQ(v, c.value);
    }
    for (const auto& c : close) {
        std::int32_t v = k_i32_sentinel;
        EXPECT_EQ(convert_req_close_flag_to_n_close_flag(c.flag, v), c.ret) << static_cast<int>(c.flag);
        EXPECT_EQ(v, c.value);
    }
}

TEST(TradeConvert, StatusTablesDiffer) {
    // Indexed by status minus 1, so status 2 becomes 3 and status 5 becomes 2.
    const std::int32_t variety[] = {0, 3, 4, 5, 2, 1, 6};
    for (std::uint8_t s = 1; s <= 7; ++s) {
        EXPECT_EQ(variety_status_of(s), variety[s - 1]) << static_cast<int>(s);
    }
    // Values outside 1 to 7 pass through unchanged. A result of 0 is therefore ambiguous: it comes
    // from status 0 and from status 1.
    EXPECT_EQ(variety_status_of(0), 0);
    EXPECT_EQ(variety_status_of(9), 9);
    // Status 1 is 6 here but 0 in the variety table, so using one function for the other would
    // report a wrong state without any error.
    EXPECT_EQ(exchange_status_of(1), 6);
    EXPECT_EQ(exchange_status_of(2), 7);
    EXPECT_EQ(exchange_status_of(3), 3);
    EXPECT_EQ(exchange_status_of(0), 0);
}

TEST(TradeConvert, CurrencyText) {
    EXPECT_EQ(std::string(currency_text(1)), "CNY");
    EXPECT_EQ(std::string(currency_text(2)), "USD");
    // The unlisted codes tried here, 3 and 0, give an empty text instead of an error.
    EXPECT_EQ(std::string(currency_text(3)), "");
    EXPECT_EQ(std::string(currency_text(0)), "");
}

} // namespace
