/*
 * Pins the numeric value of each named return code at compile time, then checks message texts and
 * the trade protocol constants at run time. The static_asserts tie names to literal numbers, so a
 * changed constant stops the build before a test can run. The first test looks up a list of those
 * names in a ts_ret_code it builds itself, which joins the header of names to the table of rows.
 * The second is independent of both and compares version strings, file names and the g_mark string
 * with literals.
 */
#include <gtest/gtest.h>

#include <string>

#include "trade_protocol_const.h"
#include "ts_ret_code.h"
#include "ts_ret_codes.h"

namespace {

using namespace ns_quarlo;

// The numbers are written out, so renumbering a constant needs a matching edit here. The text test
// alone could miss a swap: 53 and 1082 both carry "Invalid contract type", so exchanging those two
// would leave it passing.
static_assert(TS_RET_SUCC == 0);
static_assert(TS_RET_USER_INVALID == 1);
static_assert(TS_RET_PASSWORD_INVALID == 2);
static_assert(TS_RET_INTERNAL_ERROR == 6);
static_assert(TS_RET_TRADE_LOCAL_ORDER_INVALID == 12);
static_assert(TS_RET_TRADE_CLIENT_ID_INVALID == 13);
static_assert(TS_RET_EP_FAILED == 14);
static_assert(TS_RET_RELOGGIN == 30);
static_assert(TS_RET_NOT_LOGIN == 33);
static_assert(TS_RET_TRADE_INVALID_ORDER_AMOUNT == 45);
static_assert(TS_RET_TRADE_INVALID_ORDER_TYPE == 52);
static_assert(TS_RET_TRADE_INVALID_CONTRACT_TYPE == 53);
static_assert(TS_RET_ADDR_INVALID == 61);
static_assert(TS_RET_INPUT_PARAM_ERROR == 62);
static_assert(TS_RET_NOT_FIND_CONTRACT_ID == 64);
static_assert(TS_RET_NOT_FIND_EXCHANGE_ID == 65);
static_assert(TS_RET_TRADE_SPECULATOR_INVALID == 75);
static_assert(TS_RET_TRADE_OPENCLOSETYPE_INVALID == 76);
static_assert(TS_RET_TRADE_ORDERPROPERTY_INVALID == 78);
static_assert(TS_RET_TRADE_MINMATCHAMOUNT_INVALID == 79);
static_assert(TS_RET_TRADE_QUOTE_PRICE_INVALID == 93);
static_assert(TS_RET_API_VERSION_NOT_MATCH == 95);
static_assert(TS_RET_API_INIT_DUPLICATE == 108);
static_assert(TS_RET_TOO_MANY_SESSION == 115);
static_assert(TS_RET_TRADE_INVALID_INSERT_TYPE == 124);
static_assert(TS_RET_TRADE_ORDER_SYS_ID_INVALID == 132);
static_assert(TS_RET_TRADE_COMB_STATUS_INVALID == 137);
static_assert(TS_RET_APPID_INVALID == 141);
static_assert(TS_RET_COLLECT_PARAM_ERROR == 150);
static_assert(TS_RET_COLLECT_DECRYPT_FAILED == 151);
static_assert(TS_RET_COLLECT_FORMAT_ERROR == 152);
static_assert(TS_RET_INVALID_TRADE_UNIT_CONNECTION == 159);
static_assert(TS_RET_SEND_FAILED == 164);
static_assert(TS_RET_SERVER_NOT_SUPPORT == 169);
static_assert(TS_RET_QRYFRONT_EMPTY_CONTRACT == 1039);
static_assert(TS_RET_QRYFRONT_INVAL_CONT_TYPE == 1082);
static_assert(TS_RET_QRYFRONT_INVAL_EXCHG == 1200);
static_assert(TS_RET_QRYFRONT_INVAL_NEW_PWD == 1205);
static_assert(TS_RET_CREATE_TCP_CONN_FAILED == 11209);
static_assert(TS_RET_VERSION_ERROR == 14007);

struct api_code_case {
    int code;
    const char* text;
};

// The 34 codes the Api returns itself, by name.
const api_code_case k_api_codes[] = {
    {TS_RET_SUCC, "Success"},
    {TS_RET_USER_INVALID, "User name invalid"},
    {TS_RET_PASSWORD_INVALID, "Password incorrect"},
    {TS_RET_INTERNAL_ERROR, "Internal error"},
    {TS_RET_TRADE_LOCAL_ORDER_INVALID, "Local number is invalid"},
    {TS_RET_TRADE_CLIENT_ID_INVALID, "Investor id is invalid"},
    {TS_RET_EP_FAILED, "Q5 internal error"},
    {TS_RET_RELOGGIN, "Login already"},
    {TS_RET_NOT_LOGIN, "The user is not login"},
    {TS_RET_TRADE_INVALID_ORDER_AMOUNT, "Invalid order amount"},
    {TS_RET_TRADE_INVALID_ORDER_TYPE, "Invalid order type"},
    {TS_RET_TRADE_INVALID_CONTRACT_TYPE, "Invalid contract type"},
    {TS_RET_INPUT_PARAM_ERROR, "Param error"},
    {TS_RET_NOT_FIND_CONTRACT_ID, "Order rtn,but not find contract id"},
    {TS_RET_NOT_FIND_EXCHANGE_ID, "Order rtn,but not find exchange id"},
    {TS_RET_TRADE_SPECULATOR_INVALID, "Invalid speculator type"},
    {TS_RET_TRADE_OPENCLOSETYPE_INVALID, "Invalid openclose type"},
    {TS_RET_TRADE_ORDERPROPERTY_INVALID, "Invalid order property"},
    {TS_RET_TRADE_MINMATCHAMOUNT_INVALID, "Invalid min match cnt"},
    {TS_RET_TRADE_QUOTE_PRICE_INVALID, "The buy price must be less than the sell price"},
    {TS_RET_API_INIT_DUPLICATE, "Api duplicate init is forbidden."},
    {TS_RET_TRADE_INVALID_INSERT_TYPE, "Invalid insert type."},
    {TS_RET_TRADE_ORDER_SYS_ID_INVALID, "Invalid order sys id."},
    {TS_RET_TRADE_COMB_STATUS_INVALID, "Invalid combination status."},
    {TS_RET_APPID_INVALID, "Invalid app id."},
    {TS_RET_COLLECT_PARAM_ERROR, "encrypt lib get system information invalid parameter."},
    {TS_RET_COLLECT_DECRYPT_FAILED, "decrypt system information failed."},
    {TS_RET_COLLECT_FORMAT_ERROR, "get system information format error."},
    {TS_RET_SEND_FAILED, "failed to send packet"},
    {TS_RET_SERVER_NOT_SUPPORT, "trade server not support this func"},
    {TS_RET_QRYFRONT_EMPTY_CONTRACT, "Empty contract"},
    {TS_RET_QRYFRONT_INVAL_CONT_TYPE, "Invalid contract type"},
    {TS_RET_QRYFRONT_INVAL_EXCHG, "Invalid exchange code"},
    {TS_RET_QRYFRONT_INVAL_NEW_PWD, "The password length must be 6-16 and it must be digits or letters"},
};
// Adding or dropping a row stops the build until this count changes too. The header names 40
// codes; the six without a row in this list are 61, 95, 115, 159, 11209 and 14007, whose values
// are asserted above but whose texts are not compared here.
static_assert(sizeof(k_api_codes) / sizeof(k_api_codes[0]) == 34);

// A lookup gives the empty text for a code without a row and "undefined error" above 14144, so a
// name whose number has no row fails here.
TEST(RetCodeNames, ApiCodesCarryTheirTableTexts) {
    const ts_ret_code table;
    for (const auto& c : k_api_codes) {
        // EXPECT keeps the loop going after a mismatch, and the streamed code tells which of the
        // 34 rows failed.
        EXPECT_EQ(table.get_error_message(c.code), std::string(c.text)) << c.code;
    }
}

TEST(TradeProtocolConst, Values) {
    // ASSERT rather than EXPECT: a shorter list ends the test here, before the indexes 0 to 4
    // below read past its end.
    ASSERT_EQ(api_version_list.size(), 5u);
    EXPECT_EQ(api_version_list[0], "1.2.6.0");
    EXPECT_EQ(api_version_list[1], "1.2.7.0");
    EXPECT_EQ(api_version_list[2], "1.2.8.0");
    EXPECT_EQ(api_version_list[3], "1.2.9.0");
    EXPECT_EQ(api_version_list[4], "1.2.10.0");
    EXPECT_EQ(manage_protocol_version, "1.0.19.0");
    EXPECT_EQ(csv_protocol_version, "1.9.3.0");

    const struct {
        // Being a string_view, got makes the EXPECT_EQ below compare characters; with a const
        // char* on both sides it would compare addresses.
        std::string_view got;
        const char* want;
    } files[] = {
        {RTN_FILE, "data_rtn.map"},
        {MGR_FILE, "data_mgr.map"},
        {CONTRACT_FILE, "data_contract.map"},
        {COMB_CONTRACT_FILE, "data_comb_contract.map"},
        {VARIETY_FILE, "data_variety.map"},
        {CONTRACT_STATUS_FILE, "contract_status.map"},
        {PASSWD_FILE, "vif.ini"},
        {EX_STATUS_FILE, "data_exchange_status.map"},
        {PKG_BACK_POSITION_FILE, "data_back_position.map"},
        {QUOT_FILE, "quot.map"},
        {MARKET_CENTOR_FILE, "market.map"},
        {LOCAL_ORDER_NO_FILE, "local_order_no.map"},
        {AUTO_ORDER_NO_FILE, "auto_order_no.map"},
        {FOR_QUOTE_RTN_FILE, "quote_for_data_rtn.map"},
        {FOR_QUOTE_NTY_FILE, "quote_for_data_nty.map"},
        {OTHER_SEAT_LOCALID_FILE, "other_seat_localid.map"},
        {DYNAMIC_MGR_FILE, "data_mgr_dynamic.map"},
        {MAX_OTHER_SEAT_PF_NO_FILE, "max_other_seat_pf_no.map"},
        {g_mark, "QUARLO-USING MEM BLOCK"},
    };
    for (const auto& f : files) {
        EXPECT_EQ(f.got, f.want);
    }
}

} // namespace
