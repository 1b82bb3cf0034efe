/*
 * Fills orderprobe's settings and its request records from named sections of a JSON config.
 * ReadDataFromFile loads the shared static settings, among them the account list that CopyAccount
 * later indexes, so it has to run before a reader that takes an instance index. Those readers
 * follow one path: reset the record, open the section, copy the account, then read keys in an &&
 * chain that ends at the first read returning false. They return nothing, so a caller sees a
 * failed read only as fields left at their reset values. Several query readers also log the
 * finished record, and skip that log when the chain broke.
 */
#include "ReadConfigFile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "Common_Test.h"
#include "config_accounts.h"
#include "config_json.h"

namespace orderprobe {

using probe_common::config_section;
using probe_common::read_fault;
using probe_common::text_rule;

// From here down to s_iLogOut stand the values in force until ReadDataFromFile replaces them. A
// setting whose key is not reached there, because an earlier key failed, keeps the value given
// here.
char ReadConfigFile::s_pAddress[128] = "tcp://127.0.0.1:5050";
char ReadConfigFile::s_pAddressQry[128] = "tcp://127.0.0.1:7504";
char ReadConfigFile::s_pAddressUdp[128] = "udp://127.0.0.1:5558";
// Position in this list is the instance index used by CopyAccount: the first account belongs to
// instance 0. It starts empty, so before ReadDataFromFile has filled it no index is accepted.
std::vector<std::string> ReadConfigFile::s_iAccountVec;
char ReadConfigFile::s_pPassword[128] = "";
char ReadConfigFile::s_pAppID[31] = "";
char ReadConfigFile::s_pAuthCode[33] = "";
char ReadConfigFile::s_pInstrumentID[128] = "";
int ReadConfigFile::s_iSocketType = 1;
int ReadConfigFile::s_iOutPutCore = -1;
int ReadConfigFile::s_iIutPutCore = -1;
int ReadConfigFile::s_iStartCount = 20;
unsigned int ReadConfigFile::s_iTimerval_us = 200000;
int ReadConfigFile::s_SessionType = 0;
char ReadConfigFile::s_RelayIP[64] = "";
unsigned int ReadConfigFile::s_RelayPort = 0;
char ReadConfigFile::s_RelayLoginTime[24] = "";
int ReadConfigFile::s_iLogOut = 0;

namespace {

constexpr text_rule k_text = text_rule::non_empty;
// Passed for QuoteID, for VarietyID of "qryVarietyStatus" and for ExchangeID of the arbitrage,
// exchange instrument and exchange status sections. The other s.text calls pass k_text.
constexpr text_rule k_always = text_rule::always;
// "ExchangeID" of several sections is cut to its first 7 characters.
constexpr std::size_t k_exchange_cut = 7;

void rule_line() { TestLogOut("%s\n", std::string(66, '$').c_str()); }

// "OrderProperty" n is stored as the character '0' + n.
bool order_property(config_section& s, char& dst) {
    // Read into a local first, so that a failed read leaves dst as the caller's reset made it.
    unsigned n = 0;
    if (!s.number<unsigned>("OrderProperty", n)) {
        return false;
    }
    dst = static_cast<char>('0' + n);
    return true;
}

// The section opened, then the instance's account copied into the record.
template <class Record>
bool open_with_account(config_section& s, Record& field, int index) {
    // The section is tested first: when it did not open, the account stays blank and CopyAccount
    // adds no second fault report.
    return s.ok() && ReadConfigFile::CopyAccount(field.AccountID, index);
}

// Shared by the order and the quote cancellation, which differ just in the section they read. The
// reset comes before the section is opened, so a failure at any point leaves no values of an
// earlier request in the record. The keys are read in the order written, and the first failure
// leaves the later fields at their reset values.
template <class Record>
void cancel_order(const char* section, Record& field, int index) {
    field = Record{};
    config_section s(section);
    static_cast<void>(open_with_account(s, field, index) && s.text("InstrumentID", field.InstrumentID, k_text) &&
                      s.number<long>("Q5OrderID", field.Q5OrderID) &&
                      s.number<long>("LocalOrderID", field.LocalOrderID) &&
                      s.text("OrderSysID", field.OrderSysID, k_text) && s.number<long>("SessionID", field.SessionID));
}

// For requests whose section supplies no key of its own: the section still has to open before the
// account is copied, although nothing is read from it.
template <class Record>
void account_only(const char* section, Record& field, int index) {
    field = Record{};
    config_section s(section);
    static_cast<void>(open_with_account(s, field, index));
}

// Converts the whole of text or fails: "12" gives 12, while "12x" stops at 'x' and an empty text
// has no digits. On failure out keeps its old value and the fault is recorded on s under key.
// strtol skips leading white space, so " 12" passes as well.
bool decimal(config_section& s, const char* key, const std::string& text, int& out) {
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise reject a good number.
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    // Where long has 64 bits, 3000000000 converts without ERANGE, so the explicit 32-bit limits
    // are needed to stop the cast below from changing the value. Where long has 32 bits, ERANGE
    // catches it.
    if (text.empty() || end == text.c_str() || *end != '\0' || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) {
        return s.fail(read_fault::wrong_type, key, "is not a decimal integer");
    }
    out = static_cast<int>(v);
    return true;
}

} // namespace

// Valid indexes run from 0 to the number of accounts minus 1; with two accounts, index 2 is
// refused. A refusal leaves account untouched. It is reported here directly because no
// config_section is at hand, and the last read fault is set to the kind used for a missing key.
bool ReadConfigFile::CopyAccount(char (&account)[13], int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= s_iAccountVec.size()) {
        probe_common::report_fault("", "Account", "there is no account for instance " + std::to_string(index));
        probe_common::set_last_read_fault(read_fault::missing_key);
        return false;
    }
    // The list holds accounts of at most 12 characters (longer ones were skipped).
    std::strncpy(account, s_iAccountVec[static_cast<std::size_t>(index)].c_str(), sizeof account - 1);
    // strncpy writes no terminator when the source fills the count, so a 12-character account
    // depends on this line. The array of 13 holds 12 characters and the NUL.
    account[sizeof account - 1] = '\0';
    return true;
}

void ReadConfigFile::ReadDataFromFile() {
    config_section s("base");
    // One chain, so the order of the keys decides what a fault leaves behind: if "AppID" fails,
    // the addresses, the accounts and the password have been read, while everything from
    // "AuthCode" on keeps its former value. A new key placed at the end is reached only if all the
    // others were read. The cast drops the result on purpose, since the function reports nothing
    // to its caller.
    static_cast<void>(s.text("Address", s_pAddress, k_text) && s.text("AddressQry", s_pAddressQry, k_text) &&
                      s.text("AddressUdp", s_pAddressUdp, k_text) && probe_common::read_accounts(s, s_iAccountVec) &&
                      s.text("Password", s_pPassword, k_text) && s.text("AppID", s_pAppID, k_text) &&
                      s.text("AuthCode", s_pAuthCode, k_text) && s.text("InstrumentID", s_pInstrumentID, k_text) &&
                      s.number<int>("SocketType", s_iSocketType) && s.number<int>("OutPutCore", s_iOutPutCore) &&
                      s.number<int>("IutPutCore", s_iIutPutCore) && s.number<unsigned>("StartCount", s_iStartCount) &&
                      s.number<unsigned>("Timerval_us", s_iTimerval_us) &&
                      s.number<unsigned>("SessionType", s_SessionType) && s.text("RelayIP", s_RelayIP, k_text) &&
                      s.number<unsigned>("RelayPort", s_RelayPort) &&
                      // Cut so that the terminator still fits the 24 bytes.
                      s.text("RelayLoginTime", s_RelayLoginTime, k_text, sizeof s_RelayLoginTime - 1) &&
                      probe_common::read_log_switch(s, s_iLogOut));
}

// Logs the settings as they stand, whether they came from the config or are still the start
// values. The password and the authentication code are printed as fixed stars; keep it so when
// adding lines, because the output goes to the log.
void ReadConfigFile::ShowConfig() {
    rule_line();
    TestLogOut("ReadConfigFile::s_pAddress:%s\n", s_pAddress);
    TestLogOut("ReadConfigFile::s_pAddressQry:%s\n", s_pAddressQry);
    TestLogOut("ReadConfigFile::s_iPassword:******\n");
    TestLogOut("ReadConfigFile::s_pInstrumentID:%s\n", s_pInstrumentID);
    TestLogOut("ReadConfigFile::s_iStartCount:%d\n", s_iStartCount);
    TestLogOut("ReadConfigFile::s_iTimerval_us:%d\n", static_cast<int>(s_iTimerval_us));
    TestLogOut("ReadConfigFile::s_iOutPutCore:%d\n", s_iOutPutCore);
    TestLogOut("ReadConfigFile::s_iIutPutCore:%d\n", s_iIutPutCore);
    TestLogOut("ReadConfigFile::s_pAppID:%s\n", s_pAppID);
    TestLogOut("ReadConfigFile::s_pAuthCode:******\n");
    TestLogOut("ReadConfigFile::s_iLogOut:%d\n", s_iLogOut);
    TestLogOut("ReadConfigFile::s_SessionType:%d\n", s_SessionType);
    rule_line();
}

// The record is ready to send except for what the tests set themselves, such as the request
// numbers. The keys are read in the order written here, not in the order of the record, so a
// failure at "OrderType" leaves the price and amount set but SeatID at its reset value.
void ReadConfigFile::GetInsertOrderParam(CQ5FtdcInsertOrderField& field, int index) {
    field = CQ5FtdcInsertOrderField{};
    config_section s("insertOrder");
    static_cast<void>(
        open_with_account(s, field, index) && s.text("InstrumentID", field.InstrumentID, k_text) &&
        s.number<double>("InsertPrice", field.InsertPrice) &&
        s.number<double>("ProfitLossPrice", field.ProfitLossPrice) &&
        s.number<unsigned>("OrderAmount", field.OrderAmount) &&
        s.number<unsigned>("OpenCloseType", field.OpenCloseType) &&
        s.number<unsigned>("Speculator", field.Speculator) && s.number<unsigned>("InsertType", field.InsertType) &&
        s.number<unsigned>("OrderType", field.OrderType) && order_property(s, field.OrderProperty) &&
        s.number<unsigned>("InstrumentType", field.InstrumentType) &&
        s.number<unsigned>("MinMatchAmount", field.MinMatchAmount) &&
        s.number<unsigned>("BuySellType", field.BuySellType) && s.number<unsigned short>("SeatID", field.SeatID));
}

// Buy and sell sides have separate keys for price, amount, open/close and speculator, while
// InsertType, InstrumentType, SeatID and OrderProperty are read once for the whole quote. QuoteID
// comes last, so a fault in it costs no other field.
void ReadConfigFile::GetQuoteInsertOrderParam(CQ5FtdcQuoteInsertField& field, int index) {
    field = CQ5FtdcQuoteInsertField{};
    config_section s("quoteInsertOrder", "QuoteinsertOrder is null\n");
    static_cast<void>(open_with_account(s, field, index) && s.text("InstrumentID", field.InstrumentID, k_text) &&
                      s.number<double>("BuyInsertPrice", field.BuyInsertPrice) &&
                      s.number<double>("SellInsertPrice", field.SellInsertPrice) &&
                      s.number<unsigned>("BuyOrderAmount", field.BuyOrderAmount) &&
                      s.number<unsigned>("SellOrderAmount", field.SellOrderAmount) &&
                      s.number<unsigned>("BuyOpenCloseType", field.BuyOpenCloseType) &&
                      s.number<unsigned>("SellOpenCloseType", field.SellOpenCloseType) &&
                      s.number<unsigned>("BuySpeculator", field.BuySpeculator) &&
                      s.number<unsigned>("SellSpeculator", field.SellSpeculator) &&
                      s.number<unsigned>("InsertType", field.InsertType) &&
                      s.number<unsigned>("InstrumentType", field.InstrumentType) &&
                      s.number<unsigned short>("SeatID", field.SeatID) && order_property(s, field.OrderProperty) &&
                      s.text("QuoteID", field.QuoteID, k_always));
}

void ReadConfigFile::GetCancleOrderParam(CQ5FtdcCancelOrderField& field, int index) {
    cancel_order("cancleOrder", field, index);
}

void ReadConfigFile::GetQuoteCancleOrderParam(CQ5FtdcCancelOrderField& field, int index) {
    cancel_order("quoteCancleOrder", field, index);
}

void ReadConfigFile::GetCancelAllOrderParam(CQ5FtdcCancelAllOrderField& field, int index) {
    account_only("cancelAllOrder", field, index);
}

void ReadConfigFile::GetQryCustomerParam(CQ5FtdcQryCapitalField& field, int index) {
    account_only("qryCustomer", field, index);
}

// The section provides no key beyond its presence. The log lines print the record rather than the
// config, so they show the account exactly as it will be sent.
void ReadConfigFile::GetReqQryServerTimeParam(CQ5FtdcQryServerTimeField& field, int index) {
    field = CQ5FtdcQryServerTimeField{};
    config_section s("reqQryServerTime");
    if (!open_with_account(s, field, index)) {
        return;
    }
    rule_line();
    TestLogOut("reqQryServerTime::AccountID:%s\n", field.AccountID);
    rule_line();
}

// ExchangeID is read here without the 7-character cut that the ratio, intra-variety and
// inter-variety queries apply, so the readers are not interchangeable.
void ReadConfigFile::GetReqQryRuLeVarMarginDetailParam(CQ5FtdcQryRuLeVarietyMarginDetailField& field, int index) {
    field = CQ5FtdcQryRuLeVarietyMarginDetailField{};
    config_section s("reqQryRuLeVarMarginDetail");
    if (!(open_with_account(s, field, index) && s.text("ExchangeID", field.ExchangeID, k_text) &&
          s.text("VarietyID", field.VarietyID, k_text))) {
        return;
    }
    rule_line();
    TestLogOut("reqQryRuLeVarMarginDetail::AccountID:%s\n", field.AccountID);
    TestLogOut("reqQryRuLeVarMarginDetail::ExchangeID:%s\n", field.ExchangeID);
    TestLogOut("reqQryRuLeVarMarginDetail::VarietyID:%s\n", field.VarietyID);
    rule_line();
}

// The cut is applied while reading, so the log shows the shortened value: an ExchangeID of
// "ABCDEFGHI" is stored and printed as "ABCDEFG".
void ReadConfigFile::GetReqQryClientRatioParam(CQ5FtdcQryClientRatioInfoField& field, int index) {
    field = CQ5FtdcQryClientRatioInfoField{};
    config_section s("reqQryClientRatioInfo");
    if (!(open_with_account(s, field, index) && s.text("ExchangeID", field.ExchangeID, k_text, k_exchange_cut))) {
        return;
    }
    rule_line();
    TestLogOut("reqQryClientRatioInfo::AccountID:%s\n", field.AccountID);
    TestLogOut("reqQryClientRatioInfo::ExchangeID:%s\n", field.ExchangeID);
    rule_line();
}

void ReadConfigFile::GetReqQryRuleIntraVarParam(CQ5FtdcQryRuLeIntraVarInfoField& field, int index) {
    field = CQ5FtdcQryRuLeIntraVarInfoField{};
    config_section s("reqQryRuleIntraVarInfo");
    if (!(open_with_account(s, field, index) && s.text("ExchangeID", field.ExchangeID, k_text, k_exchange_cut) &&
          s.text("VarietyID", field.VarietyID, k_text))) {
        return;
    }
    rule_line();
    TestLogOut("reqQryRuleIntraVarInfo::AccountID:%s\n", field.AccountID);
    TestLogOut("reqQryRuleIntraVarInfo::ExchangeID:%s\n", field.ExchangeID);
    TestLogOut("reqQryRuleIntraVarInfo::VarietyID:%s\n", field.VarietyID);
    rule_line();
}

// Needs both legs and the group number; if GroupNo fails, the legs are already in the record but
// nothing is logged.
void ReadConfigFile::GetReqQryRuleInterVarParam(CQ5FtdcQryRuLeInterVarInfoField& field, int index) {
    field = CQ5FtdcQryRuLeInterVarInfoField{};
    config_section s("reqQryRuleInterVarInfo");
    if (!(open_with_account(s, field, index) && s.text("ExchangeID", field.ExchangeID, k_text, k_exchange_cut) &&
          s.text("VarietyIDLeg1", field.VarietyIDLeg1, k_text) &&
          s.text("VarietyIDLeg2", field.VarietyIDLeg2, k_text) && s.number<unsigned>("GroupNo", field.GroupNo))) {
        return;
    }
    rule_line();
    TestLogOut("reqQryRuleInterVarInfo::AccountID:%s\n", field.AccountID);
    TestLogOut("reqQryRuleInterVarInfo::ExchangeID:%s\n", field.ExchangeID);
    TestLogOut("reqQryRuleInterVarInfo::VarietyIDLeg1:%s\n", field.VarietyIDLeg1);
    TestLogOut("reqQryRuleInterVarInfo::VarietyIDLeg2:%s\n", field.VarietyIDLeg2);
    TestLogOut("reqQryRuleInterVarInfo::GroupNo:%u\n", field.GroupNo);
    rule_line();
}

// Unlike most of the query readers around it, this one logs nothing on success.
void ReadConfigFile::GetQryVarietyStatus(CQ5FtdcQryVarietyStatusField& field, int index) {
    field = CQ5FtdcQryVarietyStatusField{};
    config_section s("qryVarietyStatus");
    static_cast<void>(open_with_account(s, field, index) &&
                      s.text("ExchangeID", field.ExchangeID, k_text, k_exchange_cut) &&
                      s.text("VarietyID", field.VarietyID, k_always));
}

void ReadConfigFile::GetQryArbitrageInstrument(CQ5FtdcAbiInstrumentField& field, int index) {
    field = CQ5FtdcAbiInstrumentField{};
    config_section s("qryArbitrageInstrument");
    if (!(open_with_account(s, field, index) && s.text("ExchangeID", field.ExchangeID, k_always))) {
        return;
    }
    rule_line();
    TestLogOut("GetQryArbitrageInstrument::AccountID:%s\n", field.AccountID);
    TestLogOut("GetQryArbitrageInstrument::ExchangeID:%s\n", field.ExchangeID);
    rule_line();
}

// InstrumentType is read after ExchangeID and is the last condition for the log, so a logged block
// means all three fields were filled.
void ReadConfigFile::GetQryExchangeInstrument(CQ5FtdcQryExchangeInstrumentField& field, int index) {
    field = CQ5FtdcQryExchangeInstrumentField{};
    config_section s("qryExchangeInstrument");
    if (!(open_with_account(s, field, index) && s.text("ExchangeID", field.ExchangeID, k_always) &&
          s.number<unsigned>("InstrumentType", field.InstrumentType))) {
        return;
    }
    rule_line();
    TestLogOut("qryExchangeInstrument::AccountID:%s\n", field.AccountID);
    TestLogOut("qryExchangeInstrument::ExchangeID:%s\n", field.ExchangeID);
    TestLogOut("qryExchangeInstrument::InstrumentType:%d\n", field.InstrumentType);
    rule_line();
}

// The one request reader without an instance index: the record takes no account, so it works even
// while the account list is empty.
void ReadConfigFile::GetQryExchangeStatus(CQ5FtdcQryExchangeStatusField& field) {
    field = CQ5FtdcQryExchangeStatusField{};
    config_section s("qryExchangeInfo");
    if (!s.text("ExchangeID", field.ExchangeID, k_always)) {
        return;
    }
    rule_line();
    TestLogOut("GetQryExchangeInfoParam::ExchangeID:%s\n", field.ExchangeID);
    rule_line();
}

// The config holds these two as strings, which decimal converts. Both strings are fetched before
// either is converted, so a missing "sub_pf_no" leaves both outputs unchanged. If only its
// conversion fails, sub_type has already been replaced. There is no reset here, so callers should
// give both arguments a value beforehand.
void ReadConfigFile::get_sub_pf_para(int& sub_type, int& sub_pf_no) {
    config_section s("sub_private_flow");
    std::string type_text, no_text;
    if (!(s.string("sub_type", type_text) && s.string("sub_pf_no", no_text) &&
          decimal(s, "sub_type", type_text, sub_type) && decimal(s, "sub_pf_no", no_text, sub_pf_no))) {
        return;
    }
    rule_line();
    TestLogOut("get_sub_pf_para::json_sub_type:%s\n", type_text.c_str());
    TestLogOut("get_sub_pf_para::json_pf_no:%s\n", no_text.c_str());
    TestLogOut("get_sub_pf_para::sub_type:%d\n", sub_type);
    TestLogOut("get_sub_pf_para::pf_no:%d\n", sub_pf_no);
    rule_line();
}

// Neither argument is reset first. If "low" fails, "high" is not read and keeps the caller's
// value. No relation between the two is checked.
void ReadConfigFile::GetSetBusyPollingParam(unsigned int& low, unsigned int& high) {
    config_section s("setBusyPolling", "setBusyInfo is null\n");
    static_cast<void>(s.number<unsigned>("low", low) && s.number<unsigned>("high", high));
}

} // namespace orderprobe
