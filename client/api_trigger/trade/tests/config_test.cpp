/*
 * Feeds small JSON texts to the ReadConfigFile readers and checks three results of each read: the
 * values stored, the console text and the fault reported. Reads go through read_with, which takes
 * a scratch, a JSON text or null, a flag and the reader to call, and hands back console, fault and
 * faults. The base section lands in statics of ReadConfigFile, so ShowConfig has something to
 * print only after that read. The other sections fill a record passed by the caller, with the
 * account picked by index from s_iAccountVec, which the fixture sets directly.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ReadConfigFile.h"
#include "config_test_util.h"

namespace {

using orderprobe::ReadConfigFile;
using probe_common::read_fault;
using probe_test::dollars;
using probe_test::read_with;
using probe_test::scratch;
using namespace q5ftdcapi;

// Several values are edge cases: AddressQry and Password are empty, RelayPort is negative, and
// RelayLoginTime has 29 characters, of which the first 23 are kept. Changing one of them changes
// what BaseAndShowConfig proves.
const char* const k_base =
    R"({"base":{"Address":"tcp://h:1","AddressQry":"","AddressUdp":"udp://h:2","Account":["acc0","acc1"],
  "Password":"","AppID":"app","AuthCode":"code-secret","InstrumentID":"ag","SocketType":2,"OutPutCore":1,
  "IutPutCore":2,"StartCount":7,"Timerval_us":9,"SessionType":1,"RelayIP":"10.0.0.1","RelayPort":-1,
  "RelayLoginTime":"2026-12-16 01:02:03.456789xyz","IsLogOut":1}})";

TEST(OrderprobeConfig, BaseAndShowConfig) {
    scratch s;
    // The password is set before the read so that the empty JSON value has something to leave in
    // place. The query address gets no such preset: its check relies on the value the static
    // already holds when the test starts.
    std::strcpy(ReadConfigFile::s_pPassword, "pw-secret");
    auto o = read_with(s, k_base, false, ReadConfigFile::ReadDataFromFile);
    EXPECT_EQ(o.fault, read_fault::none) << o.faults;
    EXPECT_STREQ(ReadConfigFile::s_pAddress, "tcp://h:1");
    EXPECT_STREQ(ReadConfigFile::s_pAddressQry, "tcp://127.0.0.1:7504"); // empty keeps
    EXPECT_STREQ(ReadConfigFile::s_pAddressUdp, "udp://h:2");
    EXPECT_STREQ(ReadConfigFile::s_pPassword, "pw-secret"); // empty keeps, unlike tickprobe
    EXPECT_STREQ(ReadConfigFile::s_pAuthCode, "code-secret");
    EXPECT_EQ(ReadConfigFile::s_iSocketType, 2);
    EXPECT_EQ(ReadConfigFile::s_iIutPutCore, 2);
    EXPECT_EQ(ReadConfigFile::s_iStartCount, 7);
    EXPECT_EQ(ReadConfigFile::s_iTimerval_us, 9u);
    EXPECT_EQ(ReadConfigFile::s_SessionType, 1);
    EXPECT_EQ(ReadConfigFile::s_RelayPort, 4294967295u);                       // -1 wraps
    EXPECT_STREQ(ReadConfigFile::s_RelayLoginTime, "2026-12-16 01:02:03.456"); // 23 and the terminator
    EXPECT_TRUE(IS_LOG_OUTPUT.load() == false);                                // read_with restores it
    // The extra parentheses are needed because the preprocessor would split the macro argument at
    // the comma inside the braces.
    ASSERT_EQ(ReadConfigFile::s_iAccountVec, (std::vector<std::string>{"acc0", "acc1"}));

    // No JSON is given here, since ShowConfig prints the statics filled by the read above. The
    // comparison is exact: the UDP address, accounts, socket type and relay values must not
    // appear, and Password and AuthCode show as six asterisks whatever their length.
    o = read_with(s, nullptr, true, ReadConfigFile::ShowConfig);
    EXPECT_EQ(o.console, dollars() + "ReadConfigFile::s_pAddress:tcp://h:1\n" +
                             "ReadConfigFile::s_pAddressQry:tcp://127.0.0.1:7504\n" +
                             "ReadConfigFile::s_iPassword:******\n" + "ReadConfigFile::s_pInstrumentID:ag\n" +
                             "ReadConfigFile::s_iStartCount:7\n" + "ReadConfigFile::s_iTimerval_us:9\n" +
                             "ReadConfigFile::s_iOutPutCore:1\n" + "ReadConfigFile::s_iIutPutCore:2\n" +
                             "ReadConfigFile::s_pAppID:app\n" + "ReadConfigFile::s_pAuthCode:******\n" +
                             "ReadConfigFile::s_iLogOut:1\n" + "ReadConfigFile::s_SessionType:1\n" + dollars());
    // Both the password and the authorisation code in use contain this word, so one search covers
    // the two.
    EXPECT_EQ(o.console.find("secret"), std::string::npos);
}

// Supplies two accounts without reading a base section, so index 0 gives acc0 and index 1 gives
// acc1. The vector is a static shared by the whole process, which is why TearDown empties it for
// the tests that follow.
class OrderprobeRecords : public ::testing::Test {
protected:
    void SetUp() override { ReadConfigFile::s_iAccountVec = {"acc0", "acc1"}; }
    void TearDown() override { ReadConfigFile::s_iAccountVec.clear(); }
    scratch s;
};

TEST_F(OrderprobeRecords, OrdersAndCancels) {
    CQ5FtdcInsertOrderField ins;
    // A nonzero fill makes untouched bytes visible: a field the reader neither clears nor reads
    // would hold 0x5a bytes instead of the 0 expected for LocalOrderID below.
    std::memset(&ins, 0x5a, sizeof ins);
    auto o = read_with(s, R"({"insertOrder":{"InstrumentID":"ag2612","InsertPrice":5001.5,"ProfitLossPrice":1.25,
      "OrderAmount":3,"OpenCloseType":1,"Speculator":2,"InsertType":3,"OrderType":4,"OrderProperty":1,
      "InstrumentType":5,"MinMatchAmount":6,"BuySellType":2,"SeatID":65535}})",
                       true, [&] { ReadConfigFile::GetInsertOrderParam(ins, 1); });
    EXPECT_EQ(o.fault, read_fault::none) << o.faults;
    EXPECT_STREQ(ins.AccountID, "acc1");
    EXPECT_STREQ(ins.InstrumentID, "ag2612");
    // Exact comparison of doubles works here because 5001.5 and 1.25 have exact binary forms.
    EXPECT_EQ(ins.InsertPrice, 5001.5);
    EXPECT_EQ(ins.ProfitLossPrice, 1.25);
    EXPECT_EQ(ins.OrderAmount, 3);
    EXPECT_EQ(ins.OpenCloseType, 1);
    EXPECT_EQ(ins.Speculator, 2);
    EXPECT_EQ(ins.InsertType, 3);
    EXPECT_EQ(ins.OrderType, 4);
    // The JSON holds the number 1 while the record holds the character '1', so the reader converts
    // a digit to its character.
    EXPECT_EQ(ins.OrderProperty, '1');
    EXPECT_EQ(ins.InstrumentType, 5);
    EXPECT_EQ(ins.MinMatchAmount, 6);
    EXPECT_EQ(ins.BuySellType, 2);
    // The cast lets the check hold for a signed 16-bit field too: 65535 would be stored there as
    // -1, which converts back to 65535.
    EXPECT_EQ(static_cast<unsigned short>(ins.SeatID), 65535);
    EXPECT_EQ(ins.LocalOrderID, 0); // cleared, not read
    EXPECT_EQ(o.console, "");

    CQ5FtdcQuoteInsertField q;
    std::memset(&q, 0x5a, sizeof q);
    // The JSON has an insertOrder section but no quoteInsertOrder, and the reader must not fall
    // back on the former. Account index 0 is valid, yet the record stays zero throughout, so a
    // missing section leaves even AccountID empty.
    o = read_with(s, R"({"insertOrder":{}})", true, [&] { ReadConfigFile::GetQuoteInsertOrderParam(q, 0); });
    EXPECT_EQ(o.console, "QuoteinsertOrder is null\n");
    const CQ5FtdcQuoteInsertField zero{};
    EXPECT_EQ(std::memcmp(&q, &zero, sizeof q), 0); // stays cleared

    // The numeric fields from BuyInsertPrice to SeatID count up from 1 to 11, so a reader that
    // swaps a buy and a sell field is caught: SellInsertPrice must be 2 and SellSpeculator 8.
    o = read_with(s, R"({"quoteInsertOrder":{"InstrumentID":"","BuyInsertPrice":1,"SellInsertPrice":2,
      "BuyOrderAmount":3,"SellOrderAmount":4,"BuyOpenCloseType":5,"SellOpenCloseType":6,"BuySpeculator":7,
      "SellSpeculator":8,"InsertType":9,"InstrumentType":10,"SeatID":11,"OrderProperty":0,"QuoteID":""}})",
                  true, [&] { ReadConfigFile::GetQuoteInsertOrderParam(q, 0); });
    EXPECT_EQ(o.fault, read_fault::none) << o.faults;
    EXPECT_STREQ(q.AccountID, "acc0");
    EXPECT_EQ(q.SellInsertPrice, 2.0);
    EXPECT_EQ(q.SellSpeculator, 8);
    EXPECT_EQ(q.SeatID, 11);
    EXPECT_EQ(q.OrderProperty, '0');
    EXPECT_STREQ(q.QuoteID, "");

    // Both cancel sections hold the same keys and fill the same record type, so one body checks
    // the two readers. The spelling of the names matters, as they become the JSON keys.
    for (const char* section : {"cancleOrder", "quoteCancleOrder"}) {
        SCOPED_TRACE(section);
        CQ5FtdcCancelOrderField c;
        const std::string json =
            std::string("{\"") + section +
            R"(":{"InstrumentID":"cu","Q5OrderID":-9,"LocalOrderID":8,"OrderSysID":"S1","SessionID":4}})";
        read_with(s, json.c_str(), true, [&] {
            // Building a std::string compares the text; comparing section with the literal
            // directly would compare two pointers.
            if (std::string(section) == "cancleOrder") {
                ReadConfigFile::GetCancleOrderParam(c, 1);
            } else {
                ReadConfigFile::GetQuoteCancleOrderParam(c, 1);
            }
        });
        EXPECT_STREQ(c.AccountID, "acc1");
        EXPECT_EQ(c.Q5OrderID, -9);
        EXPECT_EQ(c.LocalOrderID, 8);
        EXPECT_STREQ(c.OrderSysID, "S1");
        EXPECT_EQ(c.SessionID, 4);
    }
}

TEST_F(OrderprobeRecords, AccountOnlyAndPrintBlocks) {
    // One reader call with its expected outcome. The digest joins the fields worth checking into
    // one string, so records of different types fit the same table, and console is compared in
    // full, with an empty string meaning that nothing may be printed.
    struct row {
        const char* what;
        std::string json;
        std::function<std::string()> read; // returns a digest of the record
        std::string digest;
        std::string console;
        read_fault fault;
    };
    const std::string d = dollars();
    const row rows[] = {
        {"cancelAllOrder", R"({"cancelAllOrder":{}})",
         [] {
             CQ5FtdcCancelAllOrderField f;
             ReadConfigFile::GetCancelAllOrderParam(f, 1);
             return std::string(f.AccountID);
         },
         "acc1", "", read_fault::none},
        {"qryCustomer", R"({"qryCustomer":{}})",
         [] {
             CQ5FtdcQryCapitalField f;
             ReadConfigFile::GetQryCustomerParam(f, 0);
             return std::string(f.AccountID);
         },
         "acc0", "", read_fault::none},
        {"no such instance", R"({"qryCustomer":{}})",
         [] {
             CQ5FtdcQryCapitalField f;
             // Only indexes 0 and 1 exist, so 5 leaves AccountID empty and is reported as
             // missing_key, although the section itself is present.
             ReadConfigFile::GetQryCustomerParam(f, 5);
             return std::string(f.AccountID);
         },
         "", "", read_fault::missing_key},
        {"reqQryServerTime", R"({"reqQryServerTime":{}})",
         [] {
             CQ5FtdcQryServerTimeField f;
             ReadConfigFile::GetReqQryServerTimeParam(f, 0);
             return std::string(f.AccountID);
         },
         "acc0", d + "reqQryServerTime::AccountID:acc0\n" + d, read_fault::none},
        {"reqQryRuLeVarMarginDetail", R"({"reqQryRuLeVarMarginDetail":{"ExchangeID":"SHFE","VarietyID":"ag"}})",
         [] {
             CQ5FtdcQryRuLeVarietyMarginDetailField f;
             ReadConfigFile::GetReqQryRuLeVarMarginDetailParam(f, 0);
             return std::string(f.ExchangeID) + "/" + f.VarietyID;
         },
         "SHFE/ag",
         d +
             "reqQryRuLeVarMarginDetail::AccountID:acc0\nreqQryRuLeVarMarginDetail::ExchangeID:SHFE\n"
             "reqQryRuLeVarMarginDetail::VarietyID:ag\n" +
             d,
         read_fault::none},
        {"reqQryClientRatioInfo cut to 7", R"({"reqQryClientRatioInfo":{"ExchangeID":"ABCDEFGHIJ"}})",
         [] {
             CQ5FtdcQryClientRatioInfoField f;
             // Ten letters are cut to the first seven and no fault is reported; the console shows
             // the cut value. GetQryExchangeInstrument treats the same text differently.
             ReadConfigFile::GetReqQryClientRatioParam(f, 1);
             return std::string(f.ExchangeID);
         },
         "ABCDEFG", d + "reqQryClientRatioInfo::AccountID:acc1\nreqQryClientRatioInfo::ExchangeID:ABCDEFG\n" + d,
         read_fault::none},
        {"reqQryRuleIntraVarInfo", R"({"reqQryRuleIntraVarInfo":{"ExchangeID":"DCE","VarietyID":"m"}})",
         [] {
             CQ5FtdcQryRuLeIntraVarInfoField f;
             ReadConfigFile::GetReqQryRuleIntraVarParam(f, 0);
             return std::string(f.VarietyID);
         },
         "m",
         d +
             "reqQryRuleIntraVarInfo::AccountID:acc0\nreqQryRuleIntraVarInfo::ExchangeID:DCE\n"
             "reqQryRuleIntraVarInfo::VarietyID:m\n" +
             d,
         read_fault::none},
        {"reqQryRuleInterVarInfo",
         R"({"reqQryRuleInterVarInfo":{"ExchangeID":"DCE","VarietyIDLeg1":"m","VarietyIDLeg2":"y","GroupNo":4294967295}})",
         [] {
             CQ5FtdcQryRuLeInterVarInfoField f;
             // GroupNo is the largest unsigned 32-bit number and must print as such, not as -1.
             ReadConfigFile::GetReqQryRuleInterVarParam(f, 0);
             return std::string(f.VarietyIDLeg2);
         },
         "y",
         d +
             "reqQryRuleInterVarInfo::AccountID:acc0\nreqQryRuleInterVarInfo::ExchangeID:DCE\n"
             "reqQryRuleInterVarInfo::VarietyIDLeg1:m\nreqQryRuleInterVarInfo::VarietyIDLeg2:y\n"
             "reqQryRuleInterVarInfo::GroupNo:4294967295\n" +
             d,
         read_fault::none},
        {"qryVarietyStatus empty always", R"({"qryVarietyStatus":{"ExchangeID":"CZCE","VarietyID":""}})",
         [] {
             CQ5FtdcQryVarietyStatusField f;
             // With the record full of 'z', an empty VarietyID in the digest proves that the
             // reader really ended that field with a terminator.
             std::memset(&f, 'z', sizeof f);
             ReadConfigFile::GetQryVarietyStatus(f, 0);
             return std::string(f.ExchangeID) + "/" + f.VarietyID;
         },
         "CZCE/", "", read_fault::none},
        {"qryArbitrageInstrument", R"({"qryArbitrageInstrument":{"ExchangeID":""}})",
         [] {
             CQ5FtdcAbiInstrumentField f;
             ReadConfigFile::GetQryArbitrageInstrument(f, 1);
             return std::string(f.AccountID);
         },
         "acc1", d + "GetQryArbitrageInstrument::AccountID:acc1\nGetQryArbitrageInstrument::ExchangeID:\n" + d,
         read_fault::none},
        {"qryExchangeInstrument", R"({"qryExchangeInstrument":{"ExchangeID":"INE","InstrumentType":2}})",
         [] {
             CQ5FtdcQryExchangeInstrumentField f;
             ReadConfigFile::GetQryExchangeInstrument(f, 0);
             return std::string(f.ExchangeID);
         },
         "INE",
         d +
             "qryExchangeInstrument::AccountID:acc0\nqryExchangeInstrument::ExchangeID:INE\n"
             "qryExchangeInstrument::InstrumentType:2\n" +
             d,
         read_fault::none},
        {"qryExchangeInstrument too long refused",
         R"({"qryExchangeInstrument":{"ExchangeID":"ABCDEFGHIJ","InstrumentType":2}})",
         [] {
             CQ5FtdcQryExchangeInstrumentField f;
             // The ten-letter ExchangeID is refused rather than cut, and the refusal covers the
             // whole record: InstrumentType stays 0 although the JSON gives a valid 2, and no
             // print block appears.
             ReadConfigFile::GetQryExchangeInstrument(f, 0);
             return std::string(f.ExchangeID) + "/" + std::to_string(f.InstrumentType);
         },
         "/0", "", read_fault::too_long},
        {"qryExchangeInfo", R"({"qryExchangeInfo":{"ExchangeID":"SHFE"}})",
         [] {
             CQ5FtdcQryExchangeStatusField f;
             ReadConfigFile::GetQryExchangeStatus(f);
             return std::string(f.ExchangeID);
         },
         "SHFE", d + "GetQryExchangeInfoParam::ExchangeID:SHFE\n" + d, read_fault::none},
        {"sub_private_flow", R"({"sub_private_flow":{"sub_type":"2","sub_pf_no":"15"}})",
         [] {
             // Starting at -1 tells an untouched output from one set to 0. Both values are strings
             // in the JSON, and the console shows each one first as text and then as the converted
             // number.
             int a = -1, b = -1;
             ReadConfigFile::get_sub_pf_para(a, b);
             return std::to_string(a) + "/" + std::to_string(b);
         },
         "2/15",
         d +
             "get_sub_pf_para::json_sub_type:2\nget_sub_pf_para::json_pf_no:15\nget_sub_pf_para::sub_type:2\n"
             "get_sub_pf_para::pf_no:15\n" +
             d,
         read_fault::none},
        {"sub_private_flow numbers are a type error", R"({"sub_private_flow":{"sub_type":2,"sub_pf_no":"15"}})",
         [] {
             int a = -1, b = -1;
             // A bare number in place of a string is wrong_type. The valid "15" beside it is not
             // stored either, so the pair is written together or not at all.
             ReadConfigFile::get_sub_pf_para(a, b);
             return std::to_string(a) + "/" + std::to_string(b);
         },
         "-1/-1", "", read_fault::wrong_type},
        {"sub_private_flow not numeric", R"({"sub_private_flow":{"sub_type":"x2","sub_pf_no":"15"}})",
         [] {
             int a = -1, b = -1;
             ReadConfigFile::get_sub_pf_para(a, b);
             return std::to_string(a) + "/" + std::to_string(b);
         },
         "-1/-1", "", read_fault::wrong_type},
        {"setBusyPolling null", R"({"x":{}})",
         [] {
             unsigned lo = 0, hi = 0;
             // An absent section gives the console line and null_section, and both outputs keep
             // the 0 they came with.
             ReadConfigFile::GetSetBusyPollingParam(lo, hi);
             return std::to_string(lo) + "/" + std::to_string(hi);
         },
         "0/0", "setBusyInfo is null\n", read_fault::null_section},
        {"section not an object", R"({"qryCustomer":"acc"})",
         [] {
             CQ5FtdcQryCapitalField f;
             ReadConfigFile::GetQryCustomerParam(f, 0);
             return std::string(f.AccountID);
         },
         "", "", read_fault::not_object},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        std::string digest;
        // The reader has to run inside read_with for its console text and faults to be collected,
        // so the digest comes out through the captured variable.
        const auto o = read_with(s, r.json.c_str(), true, [&] { digest = r.read(); });
        EXPECT_EQ(digest, r.digest);
        EXPECT_EQ(o.console, r.console);
        EXPECT_EQ(o.fault, r.fault) << o.faults;
        // A null section is announced on the console alone, so its fault text is empty just as for
        // a good read; the other faults must leave some text.
        EXPECT_EQ(o.faults.empty(), r.fault == read_fault::none || r.fault == read_fault::null_section) << o.faults;
    }
}

} // namespace
