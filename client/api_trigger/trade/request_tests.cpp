// orderprobe's request tests: one row per test (tag, frames, "do Test" line,
// session, NAME) and one fill, print and send step each.
#include <sys/select.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "CQ5FtdcTraderSpiTmp.h"
#include "Common_Test.h"
#include "ReadConfigFile.h"
#include "config_json.h"

namespace orderprobe {

using probe_common::config_section;
using probe_common::read_fault;
using probe_common::text_rule;

// Constant description of one request test. request() reads it for the log frames, the session
// check and the result line, while the record type and the fill, print and send steps come in as
// separate arguments. The rows are static const locals beside their test, built on first use and
// shared by all later calls, so nothing that changes per call may go in here.
struct CQ5FtdcTraderSpiTmp::request_row {
    const char* tag;
    int h1, h2, t1, t2;
    const char* do_line; // nullptr: none
    // Handed to net_state() and login_state(), so a query row can go out while the trade session
    // is down, and the other way round.
    int session;         // 1 trade, 2 query
    // Text for the result line after "pApi->" and nothing more. The send lambda decides which API
    // method runs, so changing this alters the log alone. Several rows put the test's own tag
    // here.
    const char* name;
    // Takes effect just for the record types listed in request(). For another type the flag
    // compiles but changes nothing until the type is added to that list.
    bool local_order; // LocalOrderID takes the request number too
};

namespace {

// A configured text into a record field, cut to the field and NUL-ended.
template <std::size_t N>
void put_text(char (&dst)[N], const char* src) {
    // Reads at most N - 1 bytes of src, which leaves room for the terminator. A 10-character text
    // into a char[8] gives 7 characters plus the NUL, with no sign to the caller that it was cut.
    // Bytes behind the NUL are left as they were, which for the zeroed records used here means
    // zero.
    const std::size_t n = strnlen(src, N - 1);
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

// Session numbers as net_state() and login_state() take them. They are also the values stored in
// request_row::session, so the two constants and the rows have to change together.
constexpr int k_trade = 1;
constexpr int k_query = 2;
// Shared by the ExchangeID reads that the tests below make through s.text(), so a change here
// reaches all of those requests at once.
constexpr std::size_t k_exchange_cut = 7;
// Used for ComInstrumentID in the combined position order (choice 24). doTest_ReqQryCombPosition()
// reads a key of the same name without this limit.
constexpr std::size_t k_com_instrument_cut = 64;
constexpr useconds_t k_edge_pause_us = 10000;

// Waits the configured number of microseconds between two sends: 500000 is half a second. Zero or
// a negative value means no wait at all, and the test before the cast keeps a negative number from
// turning into a huge unsigned sleep.
void pause_between() {
    if (ReadConfigFile::s_iTimerval_us > 0) {
        ::usleep(static_cast<useconds_t>(ReadConfigFile::s_iTimerval_us));
    }
}

// Builds a run of n equal characters for the log frames; 0 gives an empty string. A negative n
// would become an enormous size_t and make the string constructor throw.
std::string dashes(int n, char c) { return std::string(static_cast<std::size_t>(n), c); }

// The parentheses matter: they select the (count, character) constructor. With braces the same
// arguments would be taken as a list of two characters.
const std::string k_dollars_65(65, '$');

// A fault inside a present section (not a missing file or section) stops the send.
bool faulty_section() {
    // Looks at the result of the latest configuration read, so it has to be called right after the
    // fill step and before anything else reads the configuration. With none, no_file or
    // null_section the request still goes out, and fields the fill did not reach keep their zeros.
    const read_fault f = probe_common::last_read_fault();
    return f != read_fault::none && f != read_fault::no_file && f != read_fault::null_section;
}

template <class Record>
bool open_account(config_section& s, Record& r, int index) {
    // First link of the fill chains below. If the section did not open, the account is not copied
    // and the && chain ends there. The index is the instance number, so each instance takes its
    // own account while the other keys come from the shared section.
    return s.ok() && ReadConfigFile::CopyAccount(r.AccountID, index);
}

// One getter-block line per key (untagged, console only).
void getter_begin() { TestLogOut("%s\n", k_dollars_65.c_str()); }

} // namespace

// Value lines: the label "<prefix><field> : " in quotes and the name tmp.<field>.
#define VL(PFX, f) TestValuePrintf(m_iInstance, "\"" PFX #f " : \"", "tmp." #f, tmp.f)
// Colon lines: "<prefix>::<field>" in quotes.
#define CL(PFX, f) TestValuePrintf(m_iInstance, "\"" PFX "::" #f "\"", "tmp." #f, tmp.f)
// Bare lines: the prefix alone as the label.
#define BL(PFX, f) TestValuePrintf(m_iInstance, PFX, "tmp." #f, tmp.f)
// Makes a terminated copy of a character field for %s, since a field filled to its last byte has
// no NUL. The argument must be a real array, because sizeof on a pointer would give the pointer's
// size. The string is a temporary that dies at the end of the full expression, so use the result
// inside the same call and do not store it.
#define TXT(f) std::string(f, strnlen(f, sizeof f)).c_str()

// Gate that request() passes before it builds a record. Returns true, after logging the reason,
// when the request must not go out. Just the row's own session is looked at.
bool CQ5FtdcTraderSpiTmp::refused(const request_row& row) {
    const char* why = nullptr;
    // The order fixes which reason is logged, as the first match wins: a session that is neither
    // connected nor logged in reports "not connect!" alone. The API pointer comes first, so
    // without an API object the session states are not consulted.
    if (m_pApi == nullptr) {
        why = "can not do!";
    } else if (!net_state(row.session)) {
        why = "not connect!";
    } else if (!login_state(row.session)) {
        why = "not login!";
    }
    if (why != nullptr) {
        TestLogOut(m_iInstance, "%s %s\n", row.tag, why);
    }
    return why != nullptr;
}

// Common path of the tests that need a logged-in session: frame, refusal check, fill, number,
// print, send, result. The caller names the record type, and the three callables each take that
// record by reference. Returns -1 when nothing was sent and 0 once the send was called, even if
// the API reported an error; the error appears in the log alone.
template <class Rec, class Fill, class Print, class Send>
int CQ5FtdcTraderSpiTmp::request(const request_row& row, Fill fill, Print print, Send send) {
    TestLogOut(m_iInstance, "%s%s%s\n", dashes(row.h1, '-').c_str(), row.tag, dashes(row.h2, '-').c_str());
    if (refused(row)) {
        return -1;
    }
    // A null pointer must not reach %s, so rows without such a line skip the call. The text goes
    // in as an argument rather than as the format and has to bring its own newline.
    if (row.do_line != nullptr) {
        TestLogOut(m_iInstance, "%s", row.do_line);
    }
    // The empty braces zero the record. Fill steps may stop halfway or leave fields alone, and
    // without this those fields would carry leftover stack bytes into the request and the log.
    Rec tmp{};
    // The fault is shared state that outlives a call. If it were not cleared here, a fault left by
    // an earlier test would stop this one too, even a test whose fill reads no configuration, such
    // as choice 38.
    probe_common::set_last_read_fault(read_fault::none);
    fill(tmp);
    // Tested before a number is taken, so an unsent request leaves no gap: if the last request was
    // 4 and this one stops here, the next one sent is still 5. The closing frame is not printed on
    // this path.
    if (faulty_section()) {
        TestLogOut(m_iInstance, "%s: the configured section is faulty, nothing sent\n", row.tag);
        return -1;
    }
    // Counted up first and stored afterwards, so the member holds the number of the latest
    // request. It is written after the fill step, which means a RequestID set by the fill would be
    // replaced. Login and logout draw from the same counter.
    ++m_iRequestID;
    tmp.RequestID = m_iRequestID;
    // The type test runs at compile time, so records without a LocalOrderID never see the
    // assignment. Some records outside this list do have the field, for example the cancel and
    // order query records, but there it comes from the fill step and has to stay as read.
    if constexpr (std::is_same_v<Rec, CQ5FtdcInsertOrderField> || std::is_same_v<Rec, CQ5FtdcQuoteInsertField> ||
                  std::is_same_v<Rec, CQ5FtdcCombPosiField> || std::is_same_v<Rec, CQ5FtdcOptExecOrAbandField>) {
        if (row.local_order) {
            tmp.LocalOrderID = m_iRequestID;
        }
    }
    // Printing comes before sending so that the log shows the record as it is handed over. The
    // password reset depends on this order as well, because its send step wipes fields of the
    // record before returning.
    print(tmp);
    const int ret = send(tmp);
    // Nonzero counts as an error from the API call itself. Zero says that the call took the
    // request, not that the other side answered it.
    if (ret != 0) {
        TestLogOut(m_iInstance, "pApi->%s error %d!\n", row.name, ret);
    } else {
        TestLogOut(m_iInstance, "pApi->%s success!\n", row.name);
    }
    TestLogOut(m_iInstance, "%s%s%s\n", dashes(row.t1, '+').c_str(), row.tag, dashes(row.t2, '+').c_str());
    return 0;
}

// Fills and sends the login record without going through request(), whose login check would turn
// away a first login. It needs nothing but the API pointer, and like request() it returns 0 once
// the call was made, whatever the API answered. The result only reaches the log.
int CQ5FtdcTraderSpiTmp::doTest_Login() {
    const int i = m_iInstance;
    TestLogOut(i, "-----------------doTest_Login--------------------------\n");
    if (m_pApi == nullptr) {
        TestLogOut(i, "doTest_Login can not do!\n");
        return -1;
    }
    CQ5FtdcReqUserLoginField tmp{};
    // Has to run before the copies from ReadConfigFile's static members below, so that the login
    // uses the values as they stand after this read. It is repeated on each login.
    ReadConfigFile::ReadDataFromFile();
    ++m_iRequestID;
    tmp.RequestID = m_iRequestID;
    // The result is dropped, so a failed copy does not stop the login: the record goes out with
    // what AccountID then holds.
    static_cast<void>(ReadConfigFile::CopyAccount(tmp.AccountID, i));
    put_text(tmp.Password, ReadConfigFile::s_pPassword);
    put_text(tmp.AppID, ReadConfigFile::s_pAppID);
    put_text(tmp.AuthCode, ReadConfigFile::s_pAuthCode);
    // The cast goes through decltype so that it follows the field's declared type. doTest_LogOut()
    // converts the same static member the same way, which keeps the pair on one session type.
    tmp.SessionType = static_cast<decltype(tmp.SessionType)>(ReadConfigFile::s_SessionType);
    // Printed in place of the password and the authentication code. The fixed six stars do not
    // show the real length either. AccountID and AppID are logged in clear.
    char masked[] = "******";
    TestValuePrintf(i, "\"doTest_Login AccountID : \"", "tmp.AccountID", tmp.AccountID);
    TestValuePrintf(i, "\"doTest_Login RequestID :\"", "tmp.RequestID", tmp.RequestID);
    TestValuePrintf(i, "\"doTest_Login Password :\"", "tmp.Password", masked);
    TestValuePrintf(i, "\"doTest_Login CompanyID :\"", "tmp.CompanyID", tmp.CompanyID);
    TestValuePrintf(i, "\"doTest_Login AppID :\"", "tmp.AppID", tmp.AppID);
    TestValuePrintf(i, "\"doTest_Login AuthCode :\"", "tmp.AuthCode", masked);
    TestValuePrintf(i, "\"doTest_Login SessionType :\"", "tmp.SessionType", tmp.SessionType);
    const int ret = m_pApi->ReqUserLogin(&tmp);
    // These two lines must stay behind ReqUserLogin(), which is given a pointer to this very
    // record; wiped any earlier, the login would carry empty fields. They touch the local copy,
    // not the texts held by ReadConfigFile.
    std::memset(tmp.Password, 0, sizeof tmp.Password);
    std::memset(tmp.AuthCode, 0, sizeof tmp.AuthCode);
    if (ret != 0) {
        TestLogOut(i, "doTest_Login pApi->ReqUserLogin error %d!\n", ret);
    } else {
        TestLogOut(i, "doTest_Login pApi->ReqUserLogin success!\n");
    }
    TestLogOut(i, "++++++++++++++++++doTest_Login++++++++++++++++++++++++++++\n");
    return 0;
}

// Sends the logout for this instance's account. Unlike request() it does not ask for the login
// state, so a logout can be tried on a connected session that is not logged in.
int CQ5FtdcTraderSpiTmp::doTest_LogOut() {
    const int i = m_iInstance;
    TestLogOut(i, "----------------doTest_LogOut---------------------------\n");
    if (m_pApi == nullptr) {
        TestLogOut(i, "doTest_LogOut can not do!\n");
        return -1;
    }
    // Both sessions have to be connected, whichever SessionType is configured below. One missing
    // connection is enough to return -1 before a request number is taken.
    if (!net_state(k_trade) || !net_state(k_query)) {
        TestLogOut(i, "doTest_LogOut not connect!\n");
        return -1;
    }
    CQ5FtdcReqUserLogoutField tmp{};
    ++m_iRequestID;
    tmp.RequestID = m_iRequestID;
    static_cast<void>(ReadConfigFile::CopyAccount(tmp.AccountID, i));
    // The braces above already zero the field; the assignment spells out that the logout carries
    // session 0 and not an identifier kept from the login.
    tmp.SessionID = 0;
    tmp.SessionType = static_cast<decltype(tmp.SessionType)>(ReadConfigFile::s_SessionType);
    TestValuePrintf(i, "\"doTest_LogOut AccountID : \"", "tmp.AccountID", tmp.AccountID);
    TestValuePrintf(i, "\"doTest_LogOut RequestID : \"", "tmp.RequestID", tmp.RequestID);
    TestValuePrintf(i, "\"doTest_LogOut SessionID : \"", "tmp.SessionID", tmp.SessionID);
    TestValuePrintf(i, "\"doTest_LogOut SessionType : \"", "tmp.SessionType", tmp.SessionType);
    const int ret = m_pApi->ReqUserLogout(&tmp);
    if (ret != 0) {
        TestLogOut(i, "doTest_LogOut pApi->ReqUserLogout error %d!\n", ret);
    } else {
        TestLogOut(i, "doTest_LogOut pApi->ReqUserLogout success!\n");
    }
    TestLogOut(i, "+++++++++++++++++doTest_LogOut+++++++++++++++++++++++++++++\n");
    return 0;
}

// Subscribes to the private topic with two configured numbers. Just the API pointer is checked,
// neither connection nor login, and no request number is used because the call takes plain
// arguments instead of a record.
int CQ5FtdcTraderSpiTmp::exec_cmd_sub_pf() {
    const int i = m_iInstance;
    TestLogOut(i, "------------------exec_cmd_sub_pf-------------------------\n");
    if (m_pApi == nullptr) {
        TestLogOut(i, "exec_cmd_sub_pf m_pApi null!\n");
        return -1;
    }
    TestLogOut(i, "exec_cmd_sub_pf start...\n");
    // Both start at 0 so that the call below gets defined values even if the reader leaves one of
    // them untouched.
    int sub_type = 0;
    int sub_pf_no = 0;
    ReadConfigFile::get_sub_pf_para(sub_type, sub_pf_no);
    TestLogOut(i, "exec_cmd_sub_pf sub_type<%d> sub_pf_no<%d>!\n", sub_type, sub_pf_no);
    // The second number is converted to unsigned, so a negative setting wraps: with a 32-bit int,
    // -1 becomes 4294967295. The log line above still shows the signed value. No result is read
    // from the call, so the message after it tells that it returned.
    m_pApi->SubscribePrivateTopic(sub_type, static_cast<unsigned int>(sub_pf_no));
    TestLogOut(i, "exec_cmd_sub_pf success!\n");
    return 0;
}

// Sends one configured order on the trade session. Its row sets the local order flag, so request()
// writes the request number into LocalOrderID after the fill: if the last request was 7, both
// RequestID and LocalOrderID go out as 8, and a LocalOrderID set by the fill is lost.
int CQ5FtdcTraderSpiTmp::doTest_InsertOrder() {
    static const request_row row{"doTest_InsertOrder", 17,  26, 17, 29, "do Test Insert Order\n", k_trade,
                                 "ReqInsertOrder",     true};
    return request<CQ5FtdcInsertOrderField>(
        row, [&](CQ5FtdcInsertOrderField& r) { ReadConfigFile::GetInsertOrderParam(r, m_iInstance); },
        [&](CQ5FtdcInsertOrderField& tmp) {
            // VL expands to tmp.<field>, so the lambda's parameter has to be called tmp. The
            // prefix must be a string literal, because it is joined to the field name at compile
            // time, and it has to end in a blank, as the macro adds none between the two.
            VL("doTest_InsertOrder ", AccountID);
            VL("doTest_InsertOrder ", LocalOrderID);
            VL("doTest_InsertOrder ", InstrumentID);
            VL("doTest_InsertOrder ", InsertPrice);
            VL("doTest_InsertOrder ", OrderAmount);
            VL("doTest_InsertOrder ", BuySellType);
            VL("doTest_InsertOrder ", OpenCloseType);
            VL("doTest_InsertOrder ", Speculator);
            VL("doTest_InsertOrder ", InsertType);
            VL("doTest_InsertOrder ", OrderType);
            VL("doTest_InsertOrder ", OrderProperty);
            VL("doTest_InsertOrder ", InstrumentType);
            VL("doTest_InsertOrder ", MinMatchAmount);
            VL("doTest_InsertOrder ", ReservedType2);
            VL("doTest_InsertOrder ", RequestID);
            VL("doTest_InsertOrder ", CustomCategory);
            VL("doTest_InsertOrder ", ProfitLossPrice);
            VL("doTest_InsertOrder ", SeatID);
        },
        [&](CQ5FtdcInsertOrderField& r) { return m_pApi->ReqInsertOrder(&r); });
}

// Sends one cancel on the trade session. LocalOrderID here belongs to the order to be cancelled
// and comes from the fill step, so the row leaves the local order flag off and request() sets
// nothing but the RequestID.
int CQ5FtdcTraderSpiTmp::doTest_CancelOrder() {
    static const request_row row{"doTest_CancelOrder", 18, 25, 16, 30, nullptr, k_trade, "ReqCancelOrder", false};
    return request<CQ5FtdcCancelOrderField>(
        row, [&](CQ5FtdcCancelOrderField& r) { ReadConfigFile::GetCancleOrderParam(r, m_iInstance); },
        [&](CQ5FtdcCancelOrderField& tmp) {
            VL("doTest_CancelOrder ", AccountID);
            VL("doTest_CancelOrder ", Q5OrderID);
            VL("doTest_CancelOrder ", LocalOrderID);
            VL("doTest_CancelOrder ", OrderSysID);
            VL("doTest_CancelOrder ", InstrumentID);
            VL("doTest_CancelOrder ", RequestID);
            VL("doTest_CancelOrder ", SessionID);
        },
        [&](CQ5FtdcCancelOrderField& r) { return m_pApi->ReqCancelOrder(&r); });
}

// Asks for the account's capital over the query session, so it works without a logged-in trade
// session. The log uses the customer name in the tag and the API's longer name in the result line.
int CQ5FtdcTraderSpiTmp::doTest_ReqQryCustomer() {
    static const request_row row{"doTest_ReqQryCustomer", 18,   25, 19, 27, "do Test Req Qry Customer\n", k_query,
                                 "ReqQryCustomerCapital", false};
    return request<CQ5FtdcQryCapitalField>(
        row, [&](CQ5FtdcQryCapitalField& r) { ReadConfigFile::GetQryCustomerParam(r, m_iInstance); },
        [&](CQ5FtdcQryCapitalField& tmp) {
            VL("doTest_ReqQryCustomer ", AccountID);
            VL("doTest_ReqQryCustomer ", RequestID);
        },
        [&](CQ5FtdcQryCapitalField& r) { return m_pApi->ReqQryCustomerCapital(&r); });
}

// Sends an order query whose filter fields are read here key by key, instead of through a
// ReadConfigFile getter as in the tests above.
int CQ5FtdcTraderSpiTmp::doTest_ReqQryOrderInfo() {
    static const request_row row{"doTest_ReqQryOrderInfo", 18,   25, 19, 27, nullptr, k_query,
                                 "doTest_ReqQryOrderInfo", false};
    return request<CQ5FtdcQryOrderField>(
        row,
        [&](CQ5FtdcQryOrderField& r) {
            // The && chain reads the keys in the order written and stops at the first one that
            // fails, leaving the fields after it at zero. If OrderStatus cannot be read, for
            // instance, OrderType, both order numbers and InstrumentID stay empty. The chain's own
            // result is dropped because request() decides through the recorded fault whether to
            // send.
            config_section s("qryOrderInfo");
            static_cast<void>(
                open_account(s, r, m_iInstance) && s.number<unsigned>("InstrumentType", r.InstrumentType) &&
                s.text("CustomCategory", r.CustomCategory) && s.number<unsigned>("OrderStatus", r.OrderStatus) &&
                s.number<unsigned>("OrderType", r.OrderType) && s.number<long long>("Q5OrderID", r.Q5OrderID) &&
                s.number<long long>("LocalOrderID", r.LocalOrderID) && s.text("InstrumentID", r.InstrumentID));
        },
        [&](CQ5FtdcQryOrderField& tmp) {
            // All of these lines carry the same label; the field name passed as the next argument
            // is what tells them apart in the log.
            BL("doTest_ReqQryOrderInfo", RequestID);
            BL("doTest_ReqQryOrderInfo", AccountID);
            BL("doTest_ReqQryOrderInfo", InstrumentType);
            BL("doTest_ReqQryOrderInfo", CustomCategory);
            BL("doTest_ReqQryOrderInfo", OrderStatus);
            BL("doTest_ReqQryOrderInfo", OrderType);
            BL("doTest_ReqQryOrderInfo", Q5OrderID);
            BL("doTest_ReqQryOrderInfo", LocalOrderID);
            BL("doTest_ReqQryOrderInfo", InstrumentID);
        },
        [&](CQ5FtdcQryOrderField& r) { return m_pApi->ReqQryOrderInfo(&r); });
}

namespace {

// The sections the request tests read themselves, through the reading core.
// Each returns whether the whole section was read (for its getter block).
template <class R>
bool read_position_like(const char* section, R& r, int index) {
    // Shared by the position, position detail and arbitrage position detail queries, so the record
    // type must have AccountID, InstrumentID and InstrumentType. A false result does not undo
    // anything: fields read before the failing key stay filled, which is why callers print their
    // getter block on true alone.
    config_section s(section);
    return open_account(s, r, index) && s.text("InstrumentID", r.InstrumentID) &&
           s.number<unsigned>("InstrumentType", r.InstrumentType);
}

} // namespace

// These three macros expect a record named r in scope. The prefix is passed through %s, so unlike
// VL it may be a variable, which the quote queries (choices 31 and 33) rely on. No instance number
// is given, so with several instances these lines do not show which one wrote them.
#define GETTER_S(PFX, f) TestLogOut("%s::%s:%s\n", PFX, #f, TXT(r.f))
#define GETTER_D(PFX, f) TestLogOut("%s::%s:%d\n", PFX, #f, static_cast<int>(r.f))
// For order numbers, which are read as long long and can exceed an int. On 64-bit Linux a long is
// 64 bits wide, so the value is printed whole.
#define GETTER_LD(PFX, f) TestLogOut("%s::%s:%ld\n", PFX, #f, static_cast<long>(r.f))

// Runs the test behind a menu number, count times, and then calls stats() for the objects named in
// that case. True means that the number is known, even if each send was refused or failed; false
// means that nothing was done. A count of zero or less still goes through the edge pauses and
// stats(), and choice 1 still logs in and out.
bool CQ5FtdcTraderSpiTmp::run_menu_test(int choice, int count) {
    const int i = m_iInstance;
    // The loop of a dispatcher row: 10 ms, count sends each followed by the pause.
    auto loop = [&](auto test, std::initializer_list<etm_static*> after, bool pause_after) {
        ::usleep(k_edge_pause_us);
        // With count 3 this makes three sends and three pauses, the last pause coming after the
        // last send. The test's result is dropped, so a refused send uses up one of the rounds and
        // the loop goes on.
        for (int n = 0; n < count; ++n) {
            static_cast<void>(test());
            pause_between();
        }
        // Gives replies to the last send another 10 ms before stats() runs. Choices 5, 6, 7, 12,
        // 13, 14, 16 and 17 go without it.
        if (pause_after) {
            ::usleep(k_edge_pause_us);
        }
        // Runs for an empty list too. The list's elements live until the caller's loop(...)
        // statement ends, so using them here is fine, but they must not be kept for later.
        stats(after);
    };
    using R = const request_row;
    switch (choice) {
        case 1:
            // Full round trip: one login, count rounds of insert, cancel and two queries, one
            // logout. With count 2 and nothing refused that takes 1 + 2 * 4 + 1 = 10 request
            // numbers. Nothing here waits for the login reply beyond the 10 ms pause; a test that
            // runs before login_state() turns true is refused, logged and not repeated.
            static_cast<void>(doTest_Login());
            ::usleep(k_edge_pause_us);
            for (int n = 0; n < count; ++n) {
                static_cast<void>(doTest_InsertOrder());
                pause_between();
                static_cast<void>(doTest_CancelOrder());
                pause_between();
                static_cast<void>(doTest_ReqQryCustomer());
                pause_between();
                static_cast<void>(doTest_ReqQryOrderInfo());
                pause_between();
            }
            static_cast<void>(doTest_LogOut());
            ::usleep(k_edge_pause_us);
            stats({&m_EmlogIn_req, &m_EmlogIn_rsp, &m_EmlogOut_req, &m_EmlogOut_rsp, &m_EmInsert_req, &m_EmInsert_rsp,
                   &m_EmInsert_rtn, &m_EmCancel_req, &m_EmCancel_rsp, &m_EmCancel_rtn, &m_EmQryCustomer_req,
                   &m_EmQryCustomer_rsp, &m_EmQryOrderInfo_req, &m_EmQryOrderInfo_rsp, &m_EmQryPosition_req,
                   &m_EmQryPosition_rsp});
            return true;
        case 2:
            // Login and logout in turn, with the configured pause as the time given to each. A
            // logout that comes while either session is still unconnected returns -1, and the next
            // round simply logs in again.
            for (int n = 0; n < count; ++n) {
                static_cast<void>(doTest_Login());
                pause_between();
                static_cast<void>(doTest_LogOut());
                pause_between();
            }
            stats({&m_EmlogIn_req, &m_EmlogIn_rsp, &m_EmlogOut_req, &m_EmlogOut_rsp});
            return true;
        case 3:
            // Choices 3 and 22 differ in the second argument alone: 22 sends warm-up calls first.
            // Start_InsertOrder() does its own pauses and stats(), so neither goes through loop.
            static_cast<void>(Start_InsertOrder(count, false));
            return true;
        case 22:
            static_cast<void>(Start_InsertOrder(count, true));
            return true;
        case 4:
            loop([&] { return doTest_CancelOrder(); }, {&m_EmCancel_req, &m_EmCancel_rsp, &m_EmCancel_rtn}, true);
            return true;
        case 5:
            loop([&] { return doTest_ReqQryCustomer(); }, {}, false);
            return true;
        case 6:
            loop([&] { return doTest_ReqQryOrderInfo(); }, {}, false);
            return true;
        case 7:
            loop(
                [&] {
                    // The row is static inside the lambda, so it is built on the first round and
                    // reused in later ones. The same pattern repeats in the cases below; R is the
                    // const row type, which keeps the shared object from being changed.
                    static R row{"doTest_ReqQryPosition", 18,   25, 19, 27, "do Test Req Qry Position\n", k_query,
                                 "ReqQryPosition",        false};
                    return request<CQ5FtdcQryPositionField>(
                        row,
                        [&](CQ5FtdcQryPositionField& r) {
                            // The getter block is console output framed by two lines of 65 dollar
                            // signs, and it appears when the whole section was read. The tagged
                            // lines of the print step come later and also show the RequestID,
                            // which is not set yet at this point.
                            if (read_position_like("qryPosition", r, i)) {
                                getter_begin();
                                GETTER_S("GetQryPositionParam", AccountID);
                                GETTER_S("GetQryPositionParam", InstrumentID);
                                getter_begin();
                            }
                        },
                        [&](CQ5FtdcQryPositionField& r) {
                            // The account and instrument fields go through TXT because %s would
                            // run past a field that has no terminator. The numbers are cast to int
                            // to match %d whatever type the record declares.
                            TestLogOut(i, "doTest_ReqQryPosition AccountID:%s\n", TXT(r.AccountID));
                            TestLogOut(i, "doTest_ReqQryPosition InstrumentID:%s\n", TXT(r.InstrumentID));
                            TestLogOut(i, "doTest_ReqQryPosition RequestID:%d\n", static_cast<int>(r.RequestID));
                            TestLogOut(i, "doTest_ReqQryPosition InstrumentType:%d\n",
                                       static_cast<int>(r.InstrumentType));
                        },
                        [&](CQ5FtdcQryPositionField& r) { return m_pApi->ReqQryPosition(&r); });
                },
                {}, false);
            return true;
        case 12:
            loop(
                [&] {
                    static R row{"doTest_ReqQryExchangeInstrument",
                                 18,
                                 25,
                                 19,
                                 27,
                                 "do Test doTest_ReqQryExchangeInstrument\n",
                                 k_query,
                                 "ReqQryExchangeInstrument",
                                 false};
                    // The print step is empty because request() needs a callable there in any
                    // case; the log of this test has frames and result but no field lines. The
                    // auto& parameters become the record type named in the template argument.
                    return request<CQ5FtdcQryExchangeInstrumentField>(
                        row, [&](auto& r) { ReadConfigFile::GetQryExchangeInstrument(r, i); }, [](auto&) {},
                        [&](auto& r) { return m_pApi->ReqQryExchangeInstrument(&r); });
                },
                {}, false);
            return true;
        case 13:
            loop(
                [&] {
                    static R row{"doTest_ReqQryArbitrageInstrument",
                                 18,
                                 25,
                                 19,
                                 27,
                                 "do Test doTest_ReqQryArbitrageInstrument\n",
                                 k_query,
                                 "doTest_ReqQryArbitrageInstrument",
                                 false};
                    // Same shape as the exchange instrument query: a ReadConfigFile getter fills
                    // the record with this instance's account index, and nothing is printed from
                    // the record.
                    return request<CQ5FtdcAbiInstrumentField>(
                        row, [&](auto& r) { ReadConfigFile::GetQryArbitrageInstrument(r, i); }, [](auto&) {},
                        [&](auto& r) { return m_pApi->ReqQryArbitrageInstrument(&r); });
                },
                {}, false);
            return true;
        case 14:
            loop(
                [&] {
                    static R row{"doTest_ReqQrySpecifyInstrument",
                                 18,
                                 25,
                                 19,
                                 27,
                                 "do Test doTest_ReqQrySpecifyInstrument\n",
                                 k_query,
                                 "doTest_ReqQrySpecifyInstrument",
                                 false};
                    return request<CQ5FtdcQrySpecificInstrumentField>(
                        row,
                        [&](CQ5FtdcQrySpecificInstrumentField& r) {
                            // Reads the keys in the order account, instrument, exchange, type. The
                            // getter block is this test's sole listing of the fields, as the print
                            // step is empty, so after a read that stopped halfway the log shows no
                            // field values at all.
                            config_section s("qrySpecifyInstrument");
                            if (open_account(s, r, i) && s.text("InstrumentID", r.InstrumentID) &&
                                s.text("ExchangeID", r.ExchangeID, text_rule::non_empty, k_exchange_cut) &&
                                s.number<unsigned>("InstrumentType", r.InstrumentType)) {
                                getter_begin();
                                GETTER_S("GetQrySpecifyInstrument", AccountID);
                                GETTER_S("GetQrySpecifyInstrument", InstrumentID);
                                GETTER_S("GetQrySpecifyInstrument", ExchangeID);
                                GETTER_D("GetQrySpecifyInstrument", InstrumentType);
                                getter_begin();
                            }
                        },
                        [](auto&) {}, [&](auto& r) { return m_pApi->ReqQrySpecifyInstrument(&r); });
                },
                {}, false);
            return true;
        case 15:
            loop(
                [&] {
                    static R row{"doTest_ReqQryExchangeStatus",
                                 18,
                                 25,
                                 19,
                                 27,
                                 "do Test doTest_ReqQryExchangeStatus\n",
                                 k_query,
                                 "doTest_ReqQryExchangeStatus",
                                 false};
                    // This getter takes the record without the instance index, unlike the other
                    // ReadConfigFile getters that fill request records here. Instances therefore
                    // cannot pick different accounts through this call.
                    return request<CQ5FtdcQryExchangeStatusField>(
                        row, [&](auto& r) { ReadConfigFile::GetQryExchangeStatus(r); }, [](auto&) {},
                        [&](auto& r) { return m_pApi->ReqQryExchangeStatus(&r); });
                },
                {&m_EmQryExchangeStatus_req, &m_EmQryExchangeStatus_rsp}, true);
            return true;
        case 16:
            loop(
                [&] {
                    static R row{
                        "doTest_ReqQryPositionDetail", 18,   25, 19, 27, "do Test Req Qry Position Detail\n", k_query,
                        "ReqQryPositionDetail",        false};
                    return request<CQ5FtdcQryPositionDetailField>(
                        row,
                        [&](CQ5FtdcQryPositionDetailField& r) {
                            // Same reading helper as the position query but another section, so
                            // the two queries can ask for different instruments.
                            if (read_position_like("qryPositionDetail", r, i)) {
                                getter_begin();
                                GETTER_S("GetQryPositionDetailParam", AccountID);
                                GETTER_S("GetQryPositionDetailParam", InstrumentID);
                                getter_begin();
                            }
                        },
                        [&](CQ5FtdcQryPositionDetailField& r) {
                            TestLogOut(i, "doTest_ReqQryPositionDetail AccountID:%s\n", TXT(r.AccountID));
                            TestLogOut(i, "doTest_ReqQryPositionDetail InstrumentID:%s\n", TXT(r.InstrumentID));
                            TestLogOut(i, "doTest_ReqQryPositionDetail RequestID:%d\n", static_cast<int>(r.RequestID));
                            TestLogOut(i, "doTest_ReqQryPositionDetail InstrumentType:%d\n",
                                       static_cast<int>(r.InstrumentType));
                        },
                        [&](auto& r) { return m_pApi->ReqQryPositionDetail(&r); });
                },
                {}, false);
            return true;
        case 17:
            loop(
                [&] {
                    static R row{
                        "doTest_ReqQryMatchInfo", 18,   25, 19, 27, "do Test doTest_ReqQryMatchInfo\n", k_query,
                        "doTest_ReqQryMatchInfo", false};
                    return request<CQ5FtdcQryMatchField>(
                        row,
                        [&](CQ5FtdcQryMatchField& r) {
                            // Order of reading: account, type, category, order type, order number,
                            // instrument. A key that fails ends the chain, so InstrumentID, being
                            // last, is filled when all the others were read.
                            config_section s("qryMatchInfo");
                            static_cast<void>(open_account(s, r, i) &&
                                              s.number<unsigned>("InstrumentType", r.InstrumentType) &&
                                              s.text("CustomCategory", r.CustomCategory) &&
                                              s.number<unsigned>("OrderType", r.OrderType) &&
                                              s.number<long long>("Q5OrderID", r.Q5OrderID) &&
                                              s.text("InstrumentID", r.InstrumentID));
                        },
                        [&](CQ5FtdcQryMatchField& tmp) {
                            // Written with the instance number, unlike getter_begin(), so this
                            // frame sits in the same tagged output as the field lines it encloses.
                            TestLogOut(i, "%s\n", k_dollars_65.c_str());
                            CL("doTest_ReqQryMatchInfo", RequestID);
                            CL("doTest_ReqQryMatchInfo", AccountID);
                            CL("doTest_ReqQryMatchInfo", InstrumentType);
                            CL("doTest_ReqQryMatchInfo", CustomCategory);
                            CL("doTest_ReqQryMatchInfo", OrderType);
                            CL("doTest_ReqQryMatchInfo", Q5OrderID);
                            CL("doTest_ReqQryMatchInfo", InstrumentID);
                            TestLogOut(i, "%s\n", k_dollars_65.c_str());
                        },
                        [&](auto& r) { return m_pApi->ReqQryMatchInfo(&r); });
                },
                {}, false);
            return true;
        case 19:
            loop(
                [&] {
                    static R row{"doTest_ReqQryArbiPositionDetail",
                                 18,
                                 25,
                                 19,
                                 27,
                                 "do Test Req Qry Arbi Position Detail\n",
                                 k_query,
                                 "doTest_ReqQryArbiPositionDetail",
                                 false};
                    return request<CQ5FtdcArbitrageCombineDetailField>(
                        row,
                        [&](CQ5FtdcArbitrageCombineDetailField& r) {
                            // The result is dropped since there is no getter block here; the print
                            // step below shows the same fields in tagged form, also after an
                            // incomplete read.
                            static_cast<void>(read_position_like("qryArbiPositionDetail", r, i));
                        },
                        [&](CQ5FtdcArbitrageCombineDetailField& r) {
                            TestLogOut(i, "doTest_ReqQryArbiPositionDetail AccountID:%s\n", TXT(r.AccountID));
                            TestLogOut(i, "doTest_ReqQryArbiPositionDetail InstrumentID:%s\n", TXT(r.InstrumentID));
                            TestLogOut(i, "doTest_ReqQryArbiPositionDetail RequestID:%d\n",
                                       static_cast<int>(r.RequestID));
                            TestLogOut(i, "doTest_ReqQryArbiPositionDetail InstrumentType:%d\n",
                                       static_cast<int>(r.InstrumentType));
                        },
                        [&](auto& r) { return m_pApi->ReqQryArbitrageCombineDetail(&r); });
                },
                {&m_EmQryArbiPositionDetail_req}, true);
            return true;
        case 23:
            loop(
                [&] {
                    static R row{"doTest_ReqResetPasswd", 18,   25, 19, 27, "do Test doTest_ReqResetPasswd\n", k_trade,
                                 "doTest_ReqResetPasswd", false};
                    return request<CQ5FtdcReqResetPasswordField>(
                        row,
                        [&](CQ5FtdcReqResetPasswordField& r) {
                            // Both passwords are read anew for each send into a fresh record, so
                            // the wiping after a send does not empty the next round. If the old
                            // one cannot be read, the new one is not looked up.
                            config_section s("resetpasswd");
                            static_cast<void>(open_account(s, r, i) && s.text("OldPassword", r.OldPassword) &&
                                              s.text("NewPassword", r.NewPassword));
                        },
                        [&](CQ5FtdcReqResetPasswordField& tmp) {
                            // Stand in for the two fields in the log, with the same length
                            // whatever the real passwords are. CL would print the record's own
                            // values, which is why these two lines call TestValuePrintf()
                            // directly.
                            char OldPassword[] = "******";
                            char NewPassword[] = "******";
                            TestLogOut(i, "%s\n", k_dollars_65.c_str());
                            CL("doTest_ReqResetPasswd", RequestID);
                            CL("doTest_ReqResetPasswd", AccountID);
                            TestValuePrintf(i, "\"doTest_ReqResetPasswd::OldPassword\"", "tmp.OldPassword",
                                            OldPassword);
                            TestValuePrintf(i, "\"doTest_ReqResetPasswd::NewPassword\"", "tmp.NewPassword",
                                            NewPassword);
                            TestLogOut(i, "%s\n", k_dollars_65.c_str());
                        },
                        [&](CQ5FtdcReqResetPasswordField& r) {
                            // The result is kept first, then the fields are cleared, then
                            // request() gets the result for its log line. Clearing before the call
                            // would send empty passwords, as the API is handed this same record.
                            const int ret = m_pApi->ReqResetPassword(&r);
                            std::memset(r.OldPassword, 0, sizeof r.OldPassword);
                            std::memset(r.NewPassword, 0, sizeof r.NewPassword);
                            return ret;
                        });
                },
                {}, true);
            return true;
        case 24:
            loop(
                [&] {
                    // A trade request with the local order flag set; its record type is in
                    // request()'s list, so LocalOrderID is the request number and needs no key in
                    // the section.
                    static R row{"doTest_ReqCombPosiOrder", 17,  26, 17, 29, "do Test CombPosi Order\n", k_trade,
                                 "ReqCombPosiOrder",        true};
                    return request<CQ5FtdcCombPosiField>(
                        row,
                        [&](CQ5FtdcCombPosiField& r) {
                            // The two text keys carry a rule and a limit of their own, the four
                            // numbers follow. ComInstrumentID is read first, so if it fails
                            // neither the exchange nor any amount is filled in.
                            config_section s("combposiOrder");
                            static_cast<void>(
                                open_account(s, r, i) &&
                                s.text("ComInstrumentID", r.ComInstrumentID, text_rule::non_empty,
                                       k_com_instrument_cut) &&
                                s.text("ExchangeID", r.ExchangeID, text_rule::non_empty, k_exchange_cut) &&
                                s.number<unsigned>("Speculator", r.Speculator) &&
                                s.number<unsigned>("ComSpeculator", r.ComSpeculator) &&
                                s.number<unsigned>("ComAmount", r.ComAmount) &&
                                s.number<unsigned>("ComStatus", r.ComStatus));
                        },
                        [&](CQ5FtdcCombPosiField& tmp) {
                            VL("doTest_ReqCombPosiOrder ", AccountID);
                            VL("doTest_ReqCombPosiOrder ", LocalOrderID);
                            VL("doTest_ReqCombPosiOrder ", ExchangeID);
                            VL("doTest_ReqCombPosiOrder ", ComInstrumentID);
                            VL("doTest_ReqCombPosiOrder ", ComSpeculator);
                            VL("doTest_ReqCombPosiOrder ", ComStatus);
                            VL("doTest_ReqCombPosiOrder ", ComAmount);
                            VL("doTest_ReqCombPosiOrder ", Speculator);
                            VL("doTest_ReqCombPosiOrder ", RequestID);
                        },
                        [&](auto& r) { return m_pApi->ReqCombPosi(&r); });
                },
                {}, true);
            return true;
        case 25:
            loop(
                [&] {
                    static R row{
                        "doTest_ReqQryCombInstrument", 17,   26, 19, 27, "do Test ReqQryCombInstrument\n", k_query,
                        "ReqQryCombInstrument",        false};
                    return request<CQ5FtdcQryCombInstrumentField>(
                        row,
                        [&](CQ5FtdcQryCombInstrumentField& r) {
                            config_section s("reqQryCombInstrument");
                            // The getter block shows the three values as read; the print step then
                            // repeats them with the RequestID, under a different prefix and with
                            // the instance number.
                            if (open_account(s, r, i) &&
                                s.text("ExchangeID", r.ExchangeID, text_rule::non_empty, k_exchange_cut) &&
                                s.text("InstrumentID", r.InstrumentID)) {
                                getter_begin();
                                GETTER_S("reqQryCombInstrument", AccountID);
                                GETTER_S("reqQryCombInstrument", ExchangeID);
                                GETTER_S("reqQryCombInstrument", InstrumentID);
                                getter_begin();
                            }
                        },
                        [&](CQ5FtdcQryCombInstrumentField& tmp) {
                            VL("doTest_ReqQryCombInstrument ", AccountID);
                            VL("doTest_ReqQryCombInstrument ", ExchangeID);
                            VL("doTest_ReqQryCombInstrument ", RequestID);
                            VL("doTest_ReqQryCombInstrument ", InstrumentID);
                        },
                        [&](auto& r) { return m_pApi->ReqQryCombInstrument(&r); });
                },
                {}, true);
            return true;
        case 26:
            // The test is a method of its own rather than a lambda row here, but it goes through
            // request() in the same way and takes its section, row and labels with it.
            loop([&] { return doTest_ReqQryCombPosition(); }, {}, true);
            return true;
        case 27: {
            ::usleep(k_edge_pause_us);
            for (int n = 0; n < count; ++n) {
                static_cast<void>(doTest_QuoteInsertOrder());
                // In 100 ms slices, then the remainder.
                const unsigned total = ReadConfigFile::s_iTimerval_us;
                // A setting of 250000 gives two slices of 100000 and a remainder of 50000. No
                // single sleep reaches one second, a length that usleep() may reject on some
                // systems. With 0 there are no slices and the remaining sleep is 0.
                for (unsigned s = 0; s < total / 100000u; ++s) {
                    ::usleep(100000);
                }
                ::usleep(static_cast<useconds_t>(total % 100000u));
            }
            ::usleep(k_edge_pause_us);
            // The same insert objects as for normal orders, since this case does not go through
            // loop and has to call stats() itself.
            stats({&m_EmInsert_req, &m_EmInsert_rsp, &m_EmInsert_rtn});
            return true;
        }
        case 28:
            loop(
                [&] {
                    static R row{"doTest_QuoteCancelOrder", 18,   25, 16, 30, nullptr, k_trade,
                                 "ReqQuoteCancelOrder",     false};
                    // Quote cancels use the same record type as doTest_CancelOrder(), but another
                    // getter and another API call. LocalOrderID comes from the getter here as
                    // well, and request() does not replace it.
                    return request<CQ5FtdcCancelOrderField>(
                        row, [&](auto& r) { ReadConfigFile::GetQuoteCancleOrderParam(r, i); },
                        [&](CQ5FtdcCancelOrderField& tmp) {
                            VL("doTest_QuoteCancelOrder ", AccountID);
                            VL("doTest_QuoteCancelOrder ", Q5OrderID);
                            VL("doTest_QuoteCancelOrder ", LocalOrderID);
                            VL("doTest_QuoteCancelOrder ", OrderSysID);
                            VL("doTest_QuoteCancelOrder ", InstrumentID);
                            VL("doTest_QuoteCancelOrder ", RequestID);
                            VL("doTest_QuoteCancelOrder ", SessionID);
                        },
                        [&](auto& r) { return m_pApi->ReqQuoteCancel(&r); });
                },
                {&m_EmCancel_req, &m_EmCancel_rsp, &m_EmCancel_rtn}, true);
            return true;
        case 29:
            loop(
                [&] {
                    static R row{"doTest_CancelAllOrder", 18, 25, 16, 30, nullptr, k_trade, "ReqCancelAllOrder", false};
                    // The account is the one field printed, though the record also carries the
                    // RequestID that request() has just set.
                    return request<CQ5FtdcCancelAllOrderField>(
                        row, [&](auto& r) { ReadConfigFile::GetCancelAllOrderParam(r, i); },
                        [&](CQ5FtdcCancelAllOrderField& tmp) { VL("doTest_CancelAllOrder ", AccountID); },
                        [&](auto& r) { return m_pApi->ReqCancelAllOrder(&r); });
                },
                {&m_EmCancel_req, &m_EmCancel_rsp, &m_EmCancel_rtn}, true);
            return true;
        case 30:
            loop(
                [&] {
                    static R row{"doTest_ReqForQuote", 18, 25, 16, 30, nullptr, k_trade, "doTest_ReqForQuote", false};
                    return request<CQ5FtdcForQuoteField>(
                        row,
                        [&](CQ5FtdcForQuoteField& r) {
                            // Two keys are enough for this request: the account by instance and
                            // the instrument. If the instrument cannot be read, the account is
                            // still in the record, and the recorded fault decides about the send.
                            config_section s("forQuote");
                            static_cast<void>(open_account(s, r, i) && s.text("InstrumentID", r.InstrumentID));
                        },
                        [&](CQ5FtdcForQuoteField& tmp) {
                            VL("doTest_ReqForQuote ", RequestID);
                            VL("doTest_ReqForQuote ", AccountID);
                            VL("doTest_ReqForQuote ", InstrumentID);
                        },
                        [&](auto& r) { return m_pApi->ReqForQuote(&r); });
                },
                {&m_EmCancel_req, &m_EmCancel_rsp, &m_EmCancel_rtn}, true);
            return true;
        case 31:
        case 33: {
            // The two quote queries share one body and differ in section, row, record type and API
            // call. The flag is fixed before the loop starts, so all rounds of a run send the same
            // kind of query.
            const bool rtn = choice == 31;
            loop(
                [&] {
                    static R rtn_row{"doTest_ReqQryQuoteRtn", 18,   25, 19, 27, "do Test Req Qry QuoteRtn\n", k_query,
                                     "ReqQryForQuote",        false};
                    static R nty_row{"doTest_ReqQryQuoteNty", 18,   25, 19, 27, "do Test Req Qry QuoteNty\n", k_query,
                                     "ReqQryQuoteNotice",     false};
                    // Generic over the record, because the two types are distinct but have the
                    // same field names. The getter name arrives as an ordinary pointer, which
                    // works since GETTER_S prints it through %s; VL could not take it.
                    auto fill = [&](auto& r, const char* section, const char* getter) {
                        config_section s(section);
                        if (open_account(s, r, i) &&
                            s.text("ExchangeID", r.ExchangeID, text_rule::non_empty, k_exchange_cut) &&
                            s.text("InstrumentID", r.InstrumentID)) {
                            getter_begin();
                            GETTER_S(getter, AccountID);
                            GETTER_S(getter, InstrumentID);
                            GETTER_S(getter, ExchangeID);
                            getter_begin();
                        }
                    };
                    auto print = [&](auto& r, const char* tag) {
                        TestLogOut(i, "%s AccountID:%s\n", tag, TXT(r.AccountID));
                        TestLogOut(i, "%s InstrumentID:%s\n", tag, TXT(r.InstrumentID));
                        TestLogOut(i, "%s RequestID:%d\n", tag, static_cast<int>(r.RequestID));
                    };
                    // An ordinary if, so both branches are compiled for their own record type
                    // whichever is chosen. Both return int, which gives the enclosing lambda a
                    // single return type.
                    if (rtn) {
                        return request<CQ5FtdcQryForQuoteField>(
                            rtn_row, [&](auto& r) { fill(r, "qryQuoteRtn", "GetQryForQuoteRtn"); },
                            [&](auto& r) { print(r, "doTest_ReqQryQuoteRtn"); },
                            [&](auto& r) { return m_pApi->ReqQryForQuote(&r); });
                    }
                    return request<CQ5FtdcQryQuoteNoticeField>(
                        nty_row, [&](auto& r) { fill(r, "qryQuoteNty", "GetQryForQuoteNty"); },
                        [&](auto& r) { print(r, "doTest_ReqQryQuoteNty"); },
                        [&](auto& r) { return m_pApi->ReqQryQuoteNotice(&r); });
                },
                {&m_EmQryOrderInfo_req, &m_EmQryOrderInfo_rsp}, true);
            return true;
        }
        case 32:
            loop(
                [&] {
                    static R row{"doTest_ReqQryQuoteOrder", 18,   25, 19, 27, "do Test Req Qry QuoteOrder\n", k_query,
                                 "ReqQryQuoteOrder",        false};
                    return request<CQ5FtdcQuoteOrderField>(
                        row,
                        [&](CQ5FtdcQuoteOrderField& r) {
                            config_section s("qryQuoteOrder");
                            // Six values have to be read before the getter block is printed. The
                            // two order numbers are read as long long and shown through GETTER_LD,
                            // the status through GETTER_D.
                            if (open_account(s, r, i) &&
                                s.text("ExchangeID", r.ExchangeID, text_rule::non_empty, k_exchange_cut) &&
                                s.text("InstrumentID", r.InstrumentID) &&
                                s.number<long long>("LocalOrderID", r.LocalOrderID) &&
                                s.number<long long>("Q5OrderID", r.Q5OrderID) &&
                                s.number<unsigned>("OrderStatus", r.OrderStatus)) {
                                getter_begin();
                                GETTER_S("qryQuoteOrder", AccountID);
                                GETTER_S("qryQuoteOrder", InstrumentID);
                                GETTER_S("qryQuoteOrder", ExchangeID);
                                GETTER_LD("qryQuoteOrder", LocalOrderID);
                                GETTER_LD("qryQuoteOrder", Q5OrderID);
                                GETTER_D("qryQuoteOrder", OrderStatus);
                                getter_begin();
                            }
                        },
                        [&](CQ5FtdcQuoteOrderField& r) {
                            // Tagged counterpart of the getter block, with the RequestID added.
                            // Since it is a separate step it also runs after a read that stopped
                            // early, and then shows zeros or empty text for the missing fields.
                            TestLogOut(i, "doTest_ReqQryQuoteOrder AccountID:%s\n", TXT(r.AccountID));
                            TestLogOut(i, "doTest_ReqQryQuoteOrder InstrumentID:%s\n", TXT(r.InstrumentID));
                            TestLogOut(i, "doTest_ReqQryQuoteOrder RequestID:%d\n", static_cast<int>(r.RequestID));
                            TestLogOut(i, "doTest_ReqQryQuoteOrder LocalOrderID:%d\n",
                                       static_cast<int>(r.LocalOrderID));
                            TestLogOut(i, "doTest_ReqQryQuoteOrder Q5OrderID:%ld\n", static_cast<long>(r.Q5OrderID));
                            TestLogOut(i, "doTest_ReqQryQuoteOrder OrderStatus:%ld\n",
                                       static_cast<long>(r.OrderStatus));
                        },
                        [&](auto& r) { return m_pApi->ReqQryQuoteOrderInfo(&r); });
                },
                {&m_EmQryOrderInfo_req, &m_EmQryOrderInfo_rsp}, true);
            return true;
        case 36:
            loop(
                [&] {
                    static R row{"doTest_ReqQryMaxRiskInfo", 17,   26, 19, 27, "do Test ReqQryMaxRiskInfo\n", k_query,
                                 "ReqQryMaxRiskInfo",        false};
                    return request<CQ5FtdcQryMaxRiskInfoField>(
                        row,
                        [&](CQ5FtdcQryMaxRiskInfoField& r) {
                            config_section s("reqQryMaxRiskInfo");
                            // InstrumentType is read before InstrumentID here, so an unreadable
                            // type leaves the instrument empty. In the position queries it is the
                            // other way round.
                            if (open_account(s, r, i) &&
                                s.text("ExchangeID", r.ExchangeID, text_rule::non_empty, k_exchange_cut) &&
                                s.number<unsigned>("InstrumentType", r.InstrumentType) &&
                                s.text("InstrumentID", r.InstrumentID)) {
                                getter_begin();
                                GETTER_S("reqQryMaxRiskInfo", AccountID);
                                GETTER_S("reqQryMaxRiskInfo", ExchangeID);
                                GETTER_D("reqQryMaxRiskInfo", InstrumentType);
                                GETTER_S("reqQryMaxRiskInfo", InstrumentID);
                                getter_begin();
                            }
                        },
                        [&](CQ5FtdcQryMaxRiskInfoField& tmp) {
                            // The labels use a getter-style prefix instead of the row's tag, so a
                            // search of the log for doTest_ReqQryMaxRiskInfo finds the frames and
                            // not these lines. Several of the later queries do the same.
                            VL("GetReqQryMaxRiskInfoParam ", AccountID);
                            VL("GetReqQryMaxRiskInfoParam ", ExchangeID);
                            VL("GetReqQryMaxRiskInfoParam ", RequestID);
                            VL("GetReqQryMaxRiskInfoParam ", InstrumentType);
                            VL("GetReqQryMaxRiskInfoParam ", InstrumentID);
                        },
                        [&](auto& r) { return m_pApi->ReqQryMaxRiskInfo(&r); });
                },
                {&m_EmQryMaxRiskInfo_req}, true);
            return true;
        case 37:
            loop(
                [&] {
                    static R row{
                        "doTest_ReqQryServerTime", 17,   26, 19, 27, "do Test doTest_ReqQryServerTime\n", k_query,
                        "ReqQryServerTime",        false};
                    // The request has a getter of its own, but the RequestID from request() is the
                    // one value logged, which is enough to match a reply to it.
                    return request<CQ5FtdcQryServerTimeField>(
                        row, [&](auto& r) { ReadConfigFile::GetReqQryServerTimeParam(r, i); },
                        [&](CQ5FtdcQryServerTimeField& tmp) { VL("GetReqQryServerTimeParam ", RequestID); },
                        [&](auto& r) { return m_pApi->ReqQryServerTime(&r); });
                },
                {}, true);
            return true;
        case 38:
            loop(
                [&] {
                    static R row{"doTest_ReqQryTradeDay", 17,   26, 19, 27, "do Test doTest_ReqQryTradeDay\n", k_query,
                                 "ReqTradingDay",         false};
                    // The fill step is empty: no section is read and no account is set, so the
                    // record goes out zeroed except for the RequestID. It is not held back by a
                    // configuration fault, because request() clears the old one first.
                    return request<CQ5FtdcTradingDayField>(
                        row, [](auto&) {}, [&](CQ5FtdcTradingDayField& tmp) { VL("GetTradingDayParam ", RequestID); },
                        [&](auto& r) { return m_pApi->ReqTradingDay(&r); });
                },
                {}, true);
            return true;
        case 39:
            loop(
                [&] {
                    // Needs the trade session and uses the request number as LocalOrderID, like
                    // the order inserts; the section therefore has no LocalOrderID key.
                    static R row{"doTest_ReqOptExecOrAband", 17,  26, 17, 29, "do Test ReqOptExecOrAband\n", k_trade,
                                 "ReqOptExecOrAband",        true};
                    return request<CQ5FtdcOptExecOrAbandField>(
                        row,
                        [&](CQ5FtdcOptExecOrAbandField& r) {
                            // The section is opened with a second text argument, which the cancel
                            // test below passes in the same wording. The last two keys are read as
                            // unsigned short, the other numbers as unsigned.
                            config_section s("OptExecAband", "opt_exec_aband is null\n");
                            static_cast<void>(open_account(s, r, i) && s.text("InstrumentID", r.InstrumentID) &&
                                              s.number<unsigned>("OrderAmount", r.OrderAmount) &&
                                              s.number<unsigned>("OpenCloseType", r.OpenCloseType) &&
                                              s.number<unsigned>("OptExecAbandType", r.OptExecAbandType) &&
                                              s.number<unsigned>("Speculator", r.Speculator) &&
                                              s.number<unsigned>("InstrumentType", r.InstrumentType) &&
                                              s.number<unsigned short>("SeatID", r.SeatID) &&
                                              s.number<unsigned short>("OffsetFlag", r.OffsetFlag));
                        },
                        [&](CQ5FtdcOptExecOrAbandField& tmp) {
                            VL("doTest_ReqOptExecOrAband ", RequestID);
                            VL("doTest_ReqOptExecOrAband ", AccountID);
                            VL("doTest_ReqOptExecOrAband ", LocalOrderID);
                            VL("doTest_ReqOptExecOrAband ", InstrumentID);
                            VL("doTest_ReqOptExecOrAband ", OrderAmount);
                            VL("doTest_ReqOptExecOrAband ", OpenCloseType);
                            VL("doTest_ReqOptExecOrAband ", OptExecAbandType);
                            VL("doTest_ReqOptExecOrAband ", Speculator);
                            VL("doTest_ReqOptExecOrAband ", InstrumentType);
                            VL("doTest_ReqOptExecOrAband ", SeatID);
                        },
                        [&](auto& r) { return m_pApi->ReqOptExecOrAband(&r); });
                },
                {}, true);
            return true;
        case 40:
            loop(
                [&] {
                    static R row{"doTest_ReqCancelOptExecOrAband",
                                 17,
                                 26,
                                 17,
                                 29,
                                 "do Test ReqCancelOptExecOrAband\n",
                                 k_trade,
                                 "ReqCancelOptExecOrAband",
                                 false};
                    // Cancels by the Q5OrderID and OrderSysID taken from the section. The row
                    // leaves the local order flag off, because the request refers to an existing
                    // order and does not open a new one.
                    return request<CQ5FtdcCancelOptExecAbandField>(
                        row,
                        [&](CQ5FtdcCancelOptExecAbandField& r) {
                            config_section s("CancelOptExecAband", "opt_exec_aband is null\n");
                            static_cast<void>(open_account(s, r, i) && s.text("InstrumentID", r.InstrumentID) &&
                                              s.number<long long>("Q5OrderID", r.Q5OrderID) &&
                                              s.text("OrderSysID", r.OrderSysID));
                        },
                        [&](CQ5FtdcCancelOptExecAbandField& tmp) {
                            VL("doTest_ReqCancelOptExecOrAband ", RequestID);
                            VL("doTest_ReqCancelOptExecOrAband ", AccountID);
                            VL("doTest_ReqCancelOptExecOrAband ", InstrumentID);
                            VL("doTest_ReqCancelOptExecOrAband ", Q5OrderID);
                            VL("doTest_ReqCancelOptExecOrAband ", OrderSysID);
                        },
                        [&](auto& r) { return m_pApi->ReqCancelOptExecOrAband(&r); });
                },
                {}, true);
            return true;
        case 41:
            loop(
                [&] {
                    static R row{
                        "doTest_ReqQryOptExecAband", 17,   26, 19, 27, "do Test doTest_ReqQryOptExecAband\n", k_query,
                        "ReqQryOptExecAband",        false};
                    return request<CQ5FtdcQryOptExecAbandField>(
                        row,
                        [&](CQ5FtdcQryOptExecAbandField& r) {
                            // LocalOrderID comes first in this chain, so a section without a
                            // readable value for it leaves the instrument, exchange and type
                            // filters empty as well. In this query it is a filter from the
                            // configuration, not the request number.
                            config_section s("qryOptExecAband");
                            static_cast<void>(
                                open_account(s, r, i) && s.number<long long>("LocalOrderID", r.LocalOrderID) &&
                                s.text("InstrumentID", r.InstrumentID) &&
                                s.text("ExchangeID", r.ExchangeID, text_rule::non_empty, k_exchange_cut) &&
                                s.number<unsigned>("OptExecAbandType", r.OptExecAbandType) &&
                                s.number<unsigned>("OpenCloseType", r.OpenCloseType) &&
                                s.number<unsigned>("Q5OrderID", r.Q5OrderID));
                        },
                        [&](CQ5FtdcQryOptExecAbandField& tmp) { VL("doTest_ReqQryOptExecAband ", RequestID); },
                        [&](auto& r) { return m_pApi->ReqQryOptExecAband(&r); });
                },
                {}, true);
            return true;
        case 42:
            loop(
                [&] {
                    static R row{
                        "doTest_ReqQryAutoExecAband", 17,   26, 19, 27, "do Test doTest_ReqQryAutoExecAband\n", k_query,
                        "ReqQryAutoExecAband",        false};
                    return request<CQ5FtdcQryAutoExecAbandField>(
                        row,
                        [&](CQ5FtdcQryAutoExecAbandField& r) {
                            config_section s("qryAutoExecAband");
                            // Instrument first, then LocalOrderID as a filter. As the print step
                            // logs the RequestID alone, the values read here do not show up in the
                            // log.
                            static_cast<void>(open_account(s, r, i) && s.text("InstrumentID", r.InstrumentID) &&
                                              s.number<long long>("LocalOrderID", r.LocalOrderID));
                        },
                        [&](CQ5FtdcQryAutoExecAbandField& tmp) { VL("doTest_ReqQryAutoExecAband ", RequestID); },
                        [&](auto& r) { return m_pApi->ReqQryAutoExecAband(&r); });
                },
                {}, true);
            return true;
        case 44:
            loop(
                [&] {
                    static R row{"doTest_ReqQryRuleInfo", 17,   26, 19, 27, "do Test ReqQryRuleInfo\n", k_query,
                                 "doTest_ReqQryRuleInfo", false};
                    return request<CQ5FtdcQryRuLeInfoField>(
                        row,
                        [&](CQ5FtdcQryRuLeInfoField& r) {
                            config_section s("reqQryRuleInfo");
                            // Exchange and instrument both have to be read for the getter block to
                            // appear. The tagged lines below come in either case and add the
                            // RequestID.
                            if (open_account(s, r, i) &&
                                s.text("ExchangeID", r.ExchangeID, text_rule::non_empty, k_exchange_cut) &&
                                s.text("InstrumentID", r.InstrumentID)) {
                                getter_begin();
                                GETTER_S("reqQryRuleInfo", AccountID);
                                GETTER_S("reqQryRuleInfo", ExchangeID);
                                GETTER_S("reqQryRuleInfo", InstrumentID);
                                getter_begin();
                            }
                        },
                        [&](CQ5FtdcQryRuLeInfoField& tmp) {
                            VL("GetReqRuleInfoParam ", AccountID);
                            VL("GetReqRuleInfoParam ", ExchangeID);
                            VL("GetReqRuleInfoParam ", RequestID);
                            VL("GetReqRuleInfoParam ", InstrumentID);
                        },
                        [&](auto& r) { return m_pApi->ReqQryRuLeInfo(&r); });
                },
                {}, true);
            return true;
        case 45:
            loop(
                [&] {
                    static R row{
                        "doTest_ReqQryVarietyStatus", 17,   26, 19, 27, "do Test doTest_ReqQryVarietyStatus\n", k_query,
                        "ReqQryVarietyStatus",        false};
                    // Filled by a ReadConfigFile getter that takes the instance index. The log
                    // shows the RequestID alone, under the getter's name.
                    return request<CQ5FtdcQryVarietyStatusField>(
                        row, [&](auto& r) { ReadConfigFile::GetQryVarietyStatus(r, i); },
                        [&](CQ5FtdcQryVarietyStatusField& tmp) { VL("GetQryVarietyStatus ", RequestID); },
                        [&](auto& r) { return m_pApi->ReqQryVarietyStatus(&r); });
                },
                {}, true);
            return true;
        case 46:
            loop(
                [&] {
                    static R row{
                        "doTest_ReqQryRuleInterVarInfo", 17,   26, 19, 27, "do Test ReqQryRuleInterVarInfo\n", k_query,
                        "doTest_ReqQryRuleInterVarInfo", false};
                    // Filled and checked like the others: a getter that runs into a faulty section
                    // does not need to report it here, since request() looks at the recorded fault
                    // after the fill.
                    return request<CQ5FtdcQryRuLeInterVarInfoField>(
                        row, [&](auto& r) { ReadConfigFile::GetReqQryRuleInterVarParam(r, i); },
                        [&](CQ5FtdcQryRuLeInterVarInfoField& tmp) {
                            VL("GetReqQryRuleInterVarParam ", AccountID);
                            VL("GetReqQryRuleInterVarParam ", ExchangeID);
                            VL("GetReqQryRuleInterVarParam ", RequestID);
                            VL("GetReqQryRuleInterVarParam ", VarietyIDLeg1);
                            VL("GetReqQryRuleInterVarParam ", VarietyIDLeg2);
                            VL("GetReqQryRuleInterVarParam ", GroupNo);
                        },
                        [&](auto& r) { return m_pApi->ReqQryRuLeInterVarInfo(&r); });
                },
                {}, true);
            return true;
        case 47:
            loop(
                [&] {
                    static R row{
                        "doTest_ReqQryRuleIntraVarInfo", 17,   26, 19, 27, "do Test ReqQryRuleIntraVarInfo\n", k_query,
                        "doTest_ReqQryRuleIntraVarInfo", false};
                    // Takes a single variety where the query before it takes a pair of legs and a
                    // group number; otherwise the steps are the same.
                    return request<CQ5FtdcQryRuLeIntraVarInfoField>(
                        row, [&](auto& r) { ReadConfigFile::GetReqQryRuleIntraVarParam(r, i); },
                        [&](CQ5FtdcQryRuLeIntraVarInfoField& tmp) {
                            VL("GetReqQryRuleIntraVarParam ", AccountID);
                            VL("GetReqQryRuleIntraVarParam ", ExchangeID);
                            VL("GetReqQryRuleIntraVarParam ", RequestID);
                            VL("GetReqQryRuleIntraVarParam ", VarietyID);
                        },
                        [&](auto& r) { return m_pApi->ReqQryRuLeIntraVarInfo(&r); });
                },
                {}, true);
            return true;
        case 48:
            loop(
                [&] {
                    static R row{
                        "doTest_ReqQryClientRatioInfo", 17,   26, 19, 27, "do Test ReqQryClientRatioInfo\n", k_query,
                        "doTest_ReqQryClientRatioInfo", false};
                    // The shortest of the rule queries: besides the account, the exchange is the
                    // one request field shown in the log.
                    return request<CQ5FtdcQryClientRatioInfoField>(
                        row, [&](auto& r) { ReadConfigFile::GetReqQryClientRatioParam(r, i); },
                        [&](CQ5FtdcQryClientRatioInfoField& tmp) {
                            VL("GetReqQryClientRatioParam ", AccountID);
                            VL("GetReqQryClientRatioParam ", ExchangeID);
                            VL("GetReqQryClientRatioParam ", RequestID);
                        },
                        [&](auto& r) { return m_pApi->ReqQryClientRatioInfo(&r); });
                },
                {}, true);
            return true;
        case 49:
            loop(
                [&] {
                    static R row{"doTest_ReqQryRuleVarMarginDetail",
                                 17,
                                 26,
                                 19,
                                 27,
                                 "do Test ReqQryRuleVarMarginDetail\n",
                                 k_query,
                                 "doTest_ReqQryRuleVarMarginDetail",
                                 false};
                    // Prints the variety before the RequestID, and under a getter-style prefix, so
                    // these lines need their own search text in the log.
                    return request<CQ5FtdcQryRuLeVarietyMarginDetailField>(
                        row, [&](auto& r) { ReadConfigFile::GetReqQryRuLeVarMarginDetailParam(r, i); },
                        [&](CQ5FtdcQryRuLeVarietyMarginDetailField& tmp) {
                            VL("GetReqQryRuleVarMarginDetailParam ", AccountID);
                            VL("GetReqQryRuleVarMarginDetailParam ", ExchangeID);
                            VL("GetReqQryRuleVarMarginDetailParam ", VarietyID);
                            VL("GetReqQryRuleVarMarginDetailParam ", RequestID);
                        },
                        [&](auto& r) { return m_pApi->ReqQryRuLeVarietyMarginDetail(&r); });
                },
                {}, true);
            return true;
        // Numbers without a test, such as 8 to 11, 18, 20, 21, 34, 35 and 43, end here with no
        // pause, no send and no stats().
        default:
            return false;
    }
}

// Sends count configured orders, with a warm-up phase first if asked, and then calls stats() for
// the insert objects. It returns 0 in all cases, so refused or failed orders can be seen in the
// log but not by the caller.
int CQ5FtdcTraderSpiTmp::Start_InsertOrder(int count, bool warm) {
    ::usleep(k_edge_pause_us);
    if (warm) {
        // 20 calls, each followed by 100 ms, so the first order goes out at least 2 seconds later
        // than without the warm-up. The pointer is tested in each round because
        // doTest_InsertOrder() does its own check later; with a null pointer the waits still take
        // place. These calls use no request numbers.
        for (int n = 0; n < 20; ++n) {
            if (m_pApi != nullptr) {
                static_cast<void>(m_pApi->ReqWarmInsertOrder());
            }
            ::usleep(100000);
        }
    }
    // Each round fills a new record through doTest_InsertOrder(), so the configured values repeat
    // while RequestID and LocalOrderID move on by one per sent order.
    for (int n = 0; n < count; ++n) {
        static_cast<void>(doTest_InsertOrder());
        pause_between();
    }
    ::usleep(k_edge_pause_us);
    stats({&m_EmInsert_req, &m_EmInsert_rsp, &m_EmInsert_rtn});
    return 0;
}

// Query for a combined position, run by menu choice 26. Being a method, it takes the instance
// number from the member instead of the dispatcher's local.
int CQ5FtdcTraderSpiTmp::doTest_ReqQryCombPosition() {
    static const request_row row{"doTest_ReqQryCombPosition", 17,   26, 19, 27, "do Test ReqQryCombPosition\n", k_query,
                                 "ReqQryCombPosition",        false};
    const int i = m_iInstance;
    return request<CQ5FtdcQryCombPositionField>(
        row,
        [&](CQ5FtdcQryCombPositionField& r) {
            // Five values are read in a fixed order, with InstrumentID last. One unreadable key
            // before it therefore leaves InstrumentID empty and keeps the getter block from being
            // printed.
            config_section s("reqQryCombPosition");
            if (open_account(s, r, i) && s.text("ExchangeID", r.ExchangeID, text_rule::non_empty, k_exchange_cut) &&
                s.text("ComInstrumentID", r.ComInstrumentID) && s.number<unsigned>("ComSpeculator", r.ComSpeculator) &&
                s.text("InstrumentID", r.InstrumentID)) {
                getter_begin();
                GETTER_S("reqQryCombPosition", AccountID);
                GETTER_S("reqQryCombPosition", ExchangeID);
                GETTER_S("reqQryCombPosition", ComInstrumentID);
                GETTER_D("reqQryCombPosition", ComSpeculator);
                GETTER_S("reqQryCombPosition", InstrumentID);
                getter_begin();
            }
        },
        [&](CQ5FtdcQryCombPositionField& tmp) {
            // These lines follow an order of their own, with the RequestID in the middle, so they
            // do not line up one to one with the getter block above them.
            VL("GetReqQryCombPositionParam ", AccountID);
            VL("GetReqQryCombPositionParam ", ExchangeID);
            VL("GetReqQryCombPositionParam ", RequestID);
            VL("GetReqQryCombPositionParam ", InstrumentID);
            VL("GetReqQryCombPositionParam ", ComSpeculator);
            VL("GetReqQryCombPositionParam ", ComInstrumentID);
        },
        [&](auto& r) { return m_pApi->ReqQryCombPosition(&r); });
}

// Sends a two-sided quote on the trade session, with amount, price, open/close and speculator
// fields for the buy and the sell side. The local order flag makes request() put the request
// number into LocalOrderID after the getter has run.
int CQ5FtdcTraderSpiTmp::doTest_QuoteInsertOrder() {
    static const request_row row{"doTest_QuoteInsertOrder", 17,  26, 17, 29, "do Test Quote Insert Order\n", k_trade,
                                 "ReqQuoteInsertOrder",     true};
    const int i = m_iInstance;
    return request<CQ5FtdcQuoteInsertField>(
        row, [&](CQ5FtdcQuoteInsertField& r) { ReadConfigFile::GetQuoteInsertOrderParam(r, i); },
        [&](CQ5FtdcQuoteInsertField& tmp) {
            // Labels padded with blanks to 45 characters inside the quote marks.
            auto padded = [](const char* field) {
                // The fixed part is 24 characters and " : " is 3, so AccountID with 9 gives 36 and
                // gets 9 blanks. The longest name used, SellOpenCloseType with 17, gives 44 and
                // gets one. A name of 18 or more would be left as it is and stick out of the
                // column, never cut.
                std::string l = std::string("doTest_QuoteInsertOrder ") + field + " : ";
                if (l.size() < 45) {
                    l.append(45 - l.size(), ' ');
                }
                return "\"" + l + "\"";
            };
// Stands in for VL here because the padded label is built at run time. The temporary string
// returned by padded() lives until the call has finished, so its c_str() is valid for exactly that
// long. The macro is undefined again after the list, as it depends on the local names i, padded
// and tmp.
#define QL(f) TestValuePrintf(i, padded(#f).c_str(), "tmp." #f, tmp.f)
            QL(AccountID);
            QL(LocalOrderID);
            QL(InsertType);
            QL(InstrumentID);
            QL(QuoteID);
            QL(InstrumentType);
            QL(BuyOrderAmount);
            QL(SellOrderAmount);
            QL(BuyInsertPrice);
            QL(SellInsertPrice);
            QL(BuyOpenCloseType);
            QL(SellOpenCloseType);
            QL(BuySpeculator);
            QL(SellSpeculator);
            QL(StayTime);
            QL(CustomCategory);
            QL(OrderProperty);
            QL(SeatID);
#undef QL
        },
        [&](auto& r) { return m_pApi->ReqQuoteInsert(&r); });
}

} // namespace orderprobe
