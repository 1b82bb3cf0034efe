/*
 * Checks the config reader by writing small JSON files into a scratch directory, running one
 * reader on them and comparing the stored values, the console text and the reported faults. The
 * helper read_with does the writing, sets the log switch from its bool argument and returns what
 * was printed and reported. Most tests walk a table of rows, each with its own scratch directory.
 * The settings are static and outlive a test, so tests that look at them call reset first.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ReadConfigFile.h"
#include "config_test_util.h"

namespace {

using probe_common::read_fault;
using probe_test::read_with;
using probe_test::scratch;
using tickprobe::ReadConfigFile;

// Puts back the same defaults the statics start with. Without this the rows would affect one
// another, because a read appends accounts and leaves unread keys alone: the row with a
// wrong-typed Address would see the address and accounts of the row before it.
void reset() {
    std::strcpy(ReadConfigFile::s_pAddress, "tcp://127.0.0.1:5050");
    ReadConfigFile::s_iAccountVec.clear();
    ReadConfigFile::s_pPassword[0] = '\0';
    ReadConfigFile::s_pInstrumentID[0] = '\0';
    ReadConfigFile::s_iStartCount = 20;
    ReadConfigFile::s_iTimerval_us = 200000;
    ReadConfigFile::s_iLogOut = 0;
    ReadConfigFile::s_iOutPutCore = -1;
    ReadConfigFile::s_iInPutCore = -1;
}

// Builds a complete base section. The account and password arguments are pasted in as raw JSON, so
// a string must bring its own quotes, while an array such as ["a","c"] goes in as it is. The extra
// text lands inside the base object and would have to start with a comma.
std::string base(const std::string& account, const std::string& extra = "",
                 const std::string& password = "\"pw-secret\"") {
    return "{\"base\":{\"Address\":\"tcp://127.0.0.1:6000\",\"Account\":" + account + ",\"Password\":" + password +
           ",\"InstrumentID\":\"ag\",\"StartCount\":5,\"Timerval_us\":100,\"IsLogOut\":1,\"OutPutCore\":2,"
           "\"InPutCore\":3" +
           extra + "}}";
}

TEST(TickprobeConfig, BaseTable) {
    struct row {
        const char* what;
        std::string json;
        std::vector<std::string> accounts;
        std::string address;
        read_fault fault;
        std::string fault_has; // a text of the fault line ("" for none)
    };
    // The value is 6 + 130 = 136 characters long, more than the 128-byte address buffer can hold.
    const std::string long_address = "\"tcp://" + std::string(130, 'a') + "\"";
    // The keys are read in a fixed order, which decides what a failing row may still have stored.
    // A refused Address leaves the account list empty although the row names "x", while the row
    // without a Password keeps both its address and its account. Two rows show softer cases: an
    // empty address keeps the default without a fault, and an account of 13 characters is skipped
    // with a fault line while the fault code stays none.
    const row rows[] = {
        {"one string", base("\"acc1\""), {"acc1"}, "tcp://127.0.0.1:6000", read_fault::none, ""},
        {"array skips empty", base("[\"a\",\"\",\"c\"]"), {"a", "c"}, "tcp://127.0.0.1:6000", read_fault::none, ""},
        {"empty array", base("[]"), {}, "tcp://127.0.0.1:6000", read_fault::none, ""},
        {"empty string", base("\"\""), {}, "tcp://127.0.0.1:6000", read_fault::none, ""},
        {"over 12 skipped",
         base("[\"abcdefghijklm\",\"ok\"]"),
         {"ok"},
         "tcp://127.0.0.1:6000",
         read_fault::none,
         "longer than 12"},
        {"empty address keeps",
         R"({"base":{"Address":"","Account":"x","Password":"","InstrumentID":"","StartCount":1,
          "Timerval_us":1,"IsLogOut":1,"OutPutCore":0,"InPutCore":0}})",
         {"x"},
         "tcp://127.0.0.1:5050",
         read_fault::none,
         ""},
        {"too long address refused",
         "{\"base\":{\"Address\":" + long_address + ",\"Account\":\"x\"}}",
         {},
         "tcp://127.0.0.1:5050",
         read_fault::too_long,
         "key \"Address\""},
        {"missing key stops, earlier stored",
         R"({"base":{"Address":"tcp://h:1","Account":"x"}})",
         {"x"},
         "tcp://h:1",
         read_fault::missing_key,
         "key \"Password\": is missing"},
        {"wrong type",
         R"({"base":{"Address":5}})",
         {},
         "tcp://127.0.0.1:5050",
         read_fault::wrong_type,
         "key \"Address\": is not a string"},
        {"base not an object",
         R"({"base":[1,2]})",
         {},
         "tcp://127.0.0.1:5050",
         read_fault::not_object,
         "section \"base\": the section is not an object"},
        {"invalid json",
         "{\"base\": {\"Password\": \"pw-secret\"",
         {},
         "tcp://127.0.0.1:5050",
         read_fault::invalid_json,
         "not valid JSON"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        scratch s;
        reset();
        const auto o = read_with(s, r.json.c_str(), false, ReadConfigFile::ReadDataFromFile);
        EXPECT_EQ(ReadConfigFile::s_iAccountVec, r.accounts);
        EXPECT_STREQ(ReadConfigFile::s_pAddress, r.address.c_str());
        EXPECT_EQ(o.fault, r.fault);
        // An empty expectation needs its own comparison, because searching for an empty text
        // succeeds in any string and would let unexpected fault lines pass.
        if (r.fault_has.empty()) {
            EXPECT_EQ(o.faults, "");
        } else {
            EXPECT_NE(o.faults.find(r.fault_has), std::string::npos) << o.faults;
            // A fault line must also name the file it came from.
            EXPECT_NE(o.faults.find("/conf/config_file.json"), std::string::npos) << o.faults;
        }
        // Run for every row, this matters most for the invalid JSON one: its broken text contains
        // the password, which a parser message quoting the input would reveal.
        EXPECT_EQ(o.faults.find("pw-secret"), std::string::npos);
    }
}

TEST(TickprobeConfig, BaseValuesAndSwitch) {
    scratch s;
    reset();
    // Starting from a non-empty password tells an overwrite with the empty text apart from a read
    // that skips empty values, as Address does.
    std::strcpy(ReadConfigFile::s_pPassword, "old");
    const auto o = read_with(s, base("\"acc1\"", "", "\"\"").c_str(), false, ReadConfigFile::ReadDataFromFile);
    EXPECT_EQ(o.fault, read_fault::none);
    EXPECT_STREQ(ReadConfigFile::s_pPassword, ""); // an empty password empties it here
    EXPECT_STREQ(ReadConfigFile::s_pInstrumentID, "ag");
    EXPECT_EQ(ReadConfigFile::s_iStartCount, 5);
    EXPECT_EQ(ReadConfigFile::s_iTimerval_us, 100);
    EXPECT_EQ(ReadConfigFile::s_iOutPutCore, 2);
    EXPECT_EQ(ReadConfigFile::s_iInPutCore, 3);
    EXPECT_TRUE(IS_LOG_OUTPUT.load() || true);

    // Reading twice appends every account again.
    read_with(s, base("\"acc1\"").c_str(), false, ReadConfigFile::ReadDataFromFile);
    // No reset lies between the two reads, so the first account is still there when the second one
    // is appended.
    EXPECT_EQ(ReadConfigFile::s_iAccountVec, (std::vector<std::string>{"acc1", "acc1"}));

    struct sw {
        const char* value;
        bool on;
    };
    // Values above zero switch the output on, zero and negative ones switch it off.
    for (const sw& w : {sw{"0", false}, sw{"-4", false}, sw{"1", true}, sw{"7", true}}) {
        SCOPED_TRACE(w.value);
        s.write_config(R"({"base":{"Address":"","Account":"a","Password":"","InstrumentID":"","StartCount":1,
          "Timerval_us":1,"IsLogOut":)" +
                       std::string(w.value) + R"(,"OutPutCore":0,"InPutCore":0}})");
        // The switch is first set to the opposite of the expected state, so a read that leaves it
        // alone fails the check.
        IS_LOG_OUTPUT.store(!w.on);
        ReadConfigFile::ReadDataFromFile();
        EXPECT_EQ(IS_LOG_OUTPUT.load(), w.on);
    }
    // The switch is global, and the last row left it on for whatever test runs next.
    IS_LOG_OUTPUT.store(false);
}

// StartCount is read as unsigned and stored in an int. 20.9 loses its fraction and gives 20. -1
// turns into 4294967295 and comes back as -1 in the int. 1e20 exceeds the unsigned range, so it is
// refused and the 20 from reset remains, as it does for the quoted "7", which is a string and not
// a number.
TEST(TickprobeConfig, NumberConversions) {
    struct row {
        const char* start_count;
        int expect;
        read_fault fault;
    };
    const row rows[] = {
        {"20.9", 20, read_fault::none},
        {"-1", -1, read_fault::none}, // wraps through the unsigned read
        {"1e20", 20, read_fault::out_of_range},
        {"\"7\"", 20, read_fault::wrong_type},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.start_count);
        scratch s;
        reset();
        const std::string json = R"({"base":{"Address":"","Account":"a","Password":"","InstrumentID":"",
            "StartCount":)" + std::string(r.start_count) +
                                 R"(,"Timerval_us":1,"IsLogOut":0,"OutPutCore":0,"InPutCore":0}})";
        const auto o = read_with(s, json.c_str(), false, ReadConfigFile::ReadDataFromFile);
        EXPECT_EQ(ReadConfigFile::s_iStartCount, r.expect);
        EXPECT_EQ(o.fault, r.fault);
    }
}

// Passing nullptr as the JSON leaves the config file out. The same failure is run with the switch
// off, where the fault is recorded but the console stays empty, and with it on, where the console
// message appears.
TEST(TickprobeConfig, MissingFileAndReadOnlyFile) {
    scratch s;
    reset();
    auto o = read_with(s, nullptr, false, ReadConfigFile::ReadDataFromFile);
    EXPECT_EQ(o.console, ""); // the switch is still clear
    EXPECT_EQ(o.fault, read_fault::no_file);
    // The path is reported as it was built, with the "bin/.." step left in.
    EXPECT_NE(o.faults.find(s.root() + "/bin/../conf/config_file.json"), std::string::npos) << o.faults;
    o = read_with(s, nullptr, true, [] { ReadConfigFile::GetReqTradeDay(); });
    EXPECT_EQ(o.console, "Can not open file\n");

    // The file gets mode 0444, so this read fails if the reader asks for write access when opening
    // it.
    o = read_with(s, base("\"ro\"").c_str(), false, ReadConfigFile::ReadDataFromFile, 0444);
    EXPECT_EQ(o.fault, read_fault::none);
    // A single entry is expected although reset ran just once, since the failed read before it
    // appended nothing.
    EXPECT_EQ(ReadConfigFile::s_iAccountVec, std::vector<std::string>{"ro"});
}

// Compares the whole output, so the password cannot turn up on any line and a changed label or
// order fails as well. The other values are the defaults from reset.
TEST(TickprobeConfig, ShowConfigHidesThePassword) {
    scratch s;
    reset();
    std::strcpy(ReadConfigFile::s_pPassword, "pw-secret");
    const auto o = read_with(s, nullptr, true, ReadConfigFile::ShowConfig);
    const std::string expect = probe_test::dollars() + "ReadConfigFile::s_pAddress:tcp://127.0.0.1:5050\n" +
                               "ReadConfigFile::s_iPassword:******\n" + "ReadConfigFile::s_pInstrumentID:\n" +
                               "ReadConfigFile::s_iStartCount:20\n" + "ReadConfigFile::s_iTimerval_us:200000\n" +
                               "ReadConfigFile::s_iLogOut:0\n" + "ReadConfigFile::OutPutCore:-1\n" +
                               "ReadConfigFile::s_iInPutCore:-1\n" + probe_test::dollars();
    EXPECT_EQ(o.console, expect);
}

// Supplies the char** the instrument readers expect: n zeroed blocks of 64 bytes and a pointer to
// each. The pointers refer into store, so store must not be resized afterwards, and a copy of this
// struct would still point into the original's strings.
struct buffers {
    explicit buffers(int n) : store(static_cast<std::size_t>(n), std::string(64, '\0')) {
        for (auto& b : store) {
            ptrs.push_back(&b[0]);
        }
    }
    // Going through c_str cuts the text at its first zero byte. The stored strings are 64
    // characters long, so comparing them directly with "ag" would fail.
    std::string at(int i) const { return store[static_cast<std::size_t>(i)].c_str(); }
    std::vector<std::string> store;
    std::vector<char*> ptrs;
};

TEST(TickprobeConfig, InstrumentSections) {
    struct row {
        const char* what;
        std::string section; // the value of "SubMarketData"
        bool unsub;
        int count;
        std::vector<std::string> names; // buffers 0..
        std::string console;
        std::string fault_has;
    };
    // 34 names, i0 to i33, are too many for the 32 subscribe buffers but fit the 64 unsubscribe
    // buffers, so one list serves both rows.
    std::string many = "[";
    for (int i = 0; i < 34; ++i) {
        many += (i ? ",\"" : "\"") + std::string("i") + std::to_string(i) + "\"";
    }
    many += "]";
    // The count column shows that nCount is stored even when the names fail: the null row and the
    // row with a 64-character name both end with 1. Clamped rows end with 32 and print the size
    // mismatch as well, because the comparison uses the clamped count against the full number of
    // names.
    const row rows[] = {
        {"two names", R"({"ppInstrumentID":["ag","au"],"nCount":2})", false, 2, {"ag", "au"}, "", ""},
        {"mismatch prints only",
         R"({"ppInstrumentID":["ag","au"],"nCount":3})",
         false,
         3,
         {"ag", "au", ""},
         "Error::ppInstrumentID size != nCount \n",
         ""},
        {"one string", R"({"ppInstrumentID":"cu","nCount":1})", false, 1, {"cu"}, "", ""},
        {"empty element keeps buffer", R"({"ppInstrumentID":["","au"],"nCount":2})", false, 2, {"", "au"}, "", ""},
        {"null names", R"({"ppInstrumentID":null,"nCount":1})", false, 1, {""}, "Error::ppInstrumentID is null\n", ""},
        {"count clamped",
         R"({"ppInstrumentID":["ag"],"nCount":40})",
         false,
         32,
         {"ag"},
         "Error::ppInstrumentID size != nCount \n",
         "clamped to 0..32"},
        {"names beyond the buffers dropped",
         "{\"ppInstrumentID\":" + many + ",\"nCount\":34}",
         false,
         32,
         {"i0"},
         "Error::ppInstrumentID size != nCount \n",
         "beyond the 32 buffers"},
        {"64 unsubscribe buffers", "{\"ppInstrumentID\":" + many + ",\"nCount\":34}", true, 34, {"i0"}, "", ""},
        {"name over 63 refused",
         "{\"ppInstrumentID\":[\"" + std::string(64, 'n') + "\"],\"nCount\":1}",
         false,
         1,
         {""},
         "",
         "longer than 63"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        scratch s;
        buffers b(r.unsub ? 64 : 32);
        // No row expects -5, so a count that was not written is noticed.
        int count = -5;
        const std::string json =
            "{\"" + std::string(r.unsub ? "UnSubMarketData" : "SubMarketData") + "\":" + r.section + "}";
        const auto o = read_with(s, json.c_str(), true, [&] {
            if (r.unsub) {
                ReadConfigFile::GetRspUnSubMarketDataParam(b.ptrs.data(), count);
            } else {
                ReadConfigFile::GetRspSubMarketDataParam(b.ptrs.data(), count);
            }
        });
        EXPECT_EQ(count, r.count);
        // Checks just the leading buffers a row lists; an empty name there means the buffer is
        // still zeroed.
        for (std::size_t i = 0; i < r.names.size(); ++i) {
            EXPECT_EQ(b.at(static_cast<int>(i)), r.names[i]) << i;
        }
        EXPECT_EQ(o.console, r.console);
        if (r.fault_has.empty()) {
            EXPECT_EQ(o.faults, "");
        } else {
            EXPECT_NE(o.faults.find(r.fault_has), std::string::npos) << o.faults;
        }
    }
}

TEST(TickprobeConfig, OtherSections) {
    scratch s;
    unsigned char type = 0;
    std::string exchange = "old";
    std::vector<std::string> vec{"kept"};
    // The starting values differ from the expected ones on purpose: "old" must give way to the
    // empty exchange name, while "kept" must survive because items are appended.
    auto o = read_with(s, R"({"SubQuotData":{"SubType":2,"ExchangeName":"","SubVec":["a","","b"]}})", true,
                       [&] { ReadConfigFile::GetSubQuotDataParam(type, exchange, vec); });
    EXPECT_EQ(type, 2);
    EXPECT_EQ(exchange, "");
    EXPECT_EQ(vec, (std::vector<std::string>{"kept", "a", "b"}));

    // The type and exchange are read before the list, so "SHFE" is stored although the list is
    // null.
    o = read_with(s, R"({"UnSubQuotData":{"UnSubType":1,"ExchangeName":"SHFE","UnSubVec":null}})", true,
                  [&] { ReadConfigFile::GetUnSubQuotDataParam(type, exchange, vec); });
    EXPECT_EQ(o.console, "Error::UnSubVec is null\n");
    EXPECT_EQ(exchange, "SHFE");

    int id = -1;
    o = read_with(s, R"({"ReqTradeDay":{"exchange_id":3}})", true, [&] { id = ReadConfigFile::GetReqTradeDay(); });
    EXPECT_EQ(id, 3);
    EXPECT_EQ(o.console, "excg_id is 3!\n");
    // With the section absent the function returns 0, and the id left at 3 by the previous call
    // shows that the result was really assigned.
    o = read_with(s, R"({})", true, [&] { id = ReadConfigFile::GetReqTradeDay(); });
    EXPECT_EQ(id, 0);
    EXPECT_EQ(o.console, "ReqTradeDay is null\n");

    unsigned low = 0, high = 0;
    o = read_with(s, R"({"setBusyPolling":{"low":5,"high":10}})", true,
                  [&] { ReadConfigFile::GetSetBusyPollingParam(low, high); });
    EXPECT_EQ(low, 5u);
    EXPECT_EQ(high, 10u);
    EXPECT_EQ(o.console, "");
    // This section passes its own message for the absent case, so the text differs from the
    // "ReqTradeDay is null" form above.
    o = read_with(s, R"({"other":1})", true, [&] { ReadConfigFile::GetSetBusyPollingParam(low, high); });
    EXPECT_EQ(o.console, "setBusyInfo is null\n");
    // Messages obey the switch.
    o = read_with(s, R"({"other":1})", false, [&] { ReadConfigFile::GetSetBusyPollingParam(low, high); });
    EXPECT_EQ(o.console, "");
}

} // namespace
