/*
 * Turns the trading API's callbacks into log lines and keeps the little state that the rest of the
 * program needs from them. Connection and login callbacks set atomic flags per session type; order
 * and quote returns are also copied into vectors under one mutex. The other callbacks print their
 * record and error through shared templates: order_answer for order responses, notice for pushed
 * returns, query_answer for query results. Field lists expanded by macros supply the lines for
 * these records, while the login, logout, match and exchange status callbacks write theirs by
 * hand. A query's last answer also triggers result() on its statistics sets before anything is
 * printed.
 */
#include "CQ5FtdcTraderSpiTmp.h"

#include <cstring>
#include <string>

#include "Common_Test.h"
#include "ReadConfigFile.h"
#include "trade_record_lines.h"

namespace orderprobe {

// Both maps hold raw pointers, so erasing an entry does not delete the object behind it.
// unordered_map does no locking of its own: an insert or erase that runs beside another thread's
// access needs outside synchronization.
std::unordered_map<int, CQ5FtdcTraderApi*> s_pApiMap;
std::unordered_map<int, CQ5FtdcTraderSpiTmp*> s_pSpiMap;

using probe_common::txt;

namespace {

// Selects how an error record is printed. The e forms go through TestLogOut as padded text, the v
// forms through TestValuePrintf as name and value; the digit is the number of fields printed. The
// order matters: print_error sends everything from k_v8 upwards to print_error_values, so a new
// text form must stand before k_v8 and a new value form after it.
enum err_form { k_e8, k_e5, k_e4, k_v8, k_v3, k_v2, k_v1 };

// Value lines carry the label inside literal double quotes, so OnRtnOrder becomes "OnRtnOrder"
// with the quotes included. The text error forms use the bare label instead.
std::string quoted(const char* label) { return std::string("\"") + label + "\""; }

} // namespace

// One value line per field of a list: the prefix, the pointer name, "->", the field.
#define OP_LINE(f)                                                  \
    {                                                               \
        const std::string n_ = p_ + #f;                             \
        TestValuePrintf(m_iInstance, pfx.c_str(), n_.c_str(), r.f); \
    }
// Expands to a lambda that prints one record. LIST applies OP_LINE to its fields, and OP_LINE
// relies on the names r, pfx, p_ and the captured this, so renaming one here breaks it. PTR must
// be a string literal, because it is joined to "->" at compile time: with "pTradingDayRtnData" the
// names start with "pTradingDayRtnData->". The generic parameter lets the same text serve
// different record types.
#define OP_LINES(LIST, PTR)                   \
    [this](auto& r, const std::string& pfx) { \
        const std::string p_ = PTR "->";      \
        LIST(OP_LINE)                         \
    }

// The request counter starts from the configured value as it stands at this moment, so the
// configuration has to be loaded before the object is built; a later change to s_iStartCount does
// not reach it.
CQ5FtdcTraderSpiTmp::CQ5FtdcTraderSpiTmp(CQ5FtdcTraderApi* api, int instance)
    : m_pApi(api), m_iInstance(instance), m_iRequestID(ReadConfigFile::s_iStartCount) {
    // Session types are 1 and 2 and index the arrays directly, which leaves slot 0 as padding. The
    // loop still gives it a defined value. Relaxed order is enough while the object is under
    // construction and not yet shared.
    for (int i = 0; i < 3; ++i) {
        m_bNetState[i].store(false, std::memory_order_relaxed);
        m_bLoginState[i].store(false, std::memory_order_relaxed);
    }
    // The flags are already false here; going through the setters adds the four log lines that
    // record the starting state.
    set_net_state(1, false);
    set_net_state(2, false);
    set_login_state(1, false);
    set_login_state(2, false);
}

CQ5FtdcTraderSpiTmp::~CQ5FtdcTraderSpiTmp() {
    // Whatever the output switch says: one line per deleted Spi.
    static const char k_line[] = "base destory\n";
    // sizeof counts the terminating zero, so one is subtracted: the array has 14 bytes and 13 are
    // written, ending with the newline.
    probe_common::console_write(k_line, sizeof k_line - 1, true);
}

// Types other than 1 and 2 are logged and dropped, which keeps the index inside the three-element
// array: 0 and 3 both return before the store. The state is logged before it is stored, so a
// thread that sees the new flag knows that the log call has already returned.
void CQ5FtdcTraderSpiTmp::set_net_state(std::uint16_t type, bool state) {
    if (type < 1 || type > 2) {
        TestLogOut(m_iInstance, "set_net_state type=%u is no session type, ignored\n", static_cast<unsigned>(type));
        return;
    }
    TestLogOut(m_iInstance, "set_net_state type=%u,state=%u\n", static_cast<unsigned>(type), state ? 1u : 0u);
    m_bNetState[type].store(state, std::memory_order_seq_cst);
}

// Follows the same range rule and log-then-store order as set_net_state, but on the login flags.
// The two arrays are independent: setting one never changes the other, so callers must update both
// where both are affected.
void CQ5FtdcTraderSpiTmp::set_login_state(std::uint16_t type, bool state) {
    if (type < 1 || type > 2) {
        TestLogOut(m_iInstance, "set_login_state type=%u is no session type, ignored\n", static_cast<unsigned>(type));
        return;
    }
    TestLogOut(m_iInstance, "set_login_state type=%u,state=%u\n", static_cast<unsigned>(type), state ? 1u : 0u);
    m_bLoginState[type].store(state, std::memory_order_seq_cst);
}

// The range test comes first and short-circuits, so an invalid type yields false without touching
// the array. The parameter is a signed int, hence negative values are turned away here too.
bool CQ5FtdcTraderSpiTmp::net_state(int type) const {
    return type >= 1 && type <= 2 && m_bNetState[type].load(std::memory_order_seq_cst);
}

// Answers false both for a session that is not logged in and for a type outside 1 to 2; a caller
// cannot tell the two apart from the result.
bool CQ5FtdcTraderSpiTmp::login_state(int type) const {
    return type >= 1 && type <= 2 && m_bLoginState[type].load(std::memory_order_seq_cst);
}

namespace {

// Opens a block with 16 dashes, the label and h more dashes. For OnRtnOrder with h = 29 that makes
// 16 + 10 + 29 = 55 characters. h must not be negative, since the cast to size_t would turn it
// into a huge length. The temporary strings live until the call ends, so their c_str() pointers
// stay valid for it.
void header(int inst, const char* label, int h) {
    TestLogOut(inst, "%s%s%s\n", std::string(16, '-').c_str(), label,
               std::string(static_cast<std::size_t>(h), '-').c_str());
}

// Closes a block in the same way with plus signs. The right side defaults to 30, so OnRtnOrder
// gives 16 + 10 + 30 = 56 characters, and the width does not depend on the one passed to header.
void trailer(int inst, const char* label, int n = 30) {
    TestLogOut(inst, "%s%s%s\n", std::string(16, '+').c_str(), label,
               std::string(static_cast<std::size_t>(n), '+').c_str());
}

} // namespace

// Writes the text forms and hands the value forms on. k_e8 prints all eight fields; k_e5 leaves
// out SessionID, Q5OrderID and LocalOrderID; k_e4 drops InstrumentID as well. The casts make the
// arguments match %ld and %d, because a variadic call does no conversion to the type that the
// format names.
void CQ5FtdcTraderSpiTmp::print_error(const char* label, const CQ5FtdcRspErrorField& e, int form) {
    if (form >= k_v8) {
        print_error_values(label, e, form);
        return;
    }
    const int i = m_iInstance;
    TestLogOut(i, "%s RequestID    %ld\n", label, static_cast<long>(e.RequestID));
    if (form == k_e8) {
        TestLogOut(i, "%s SessionID    %ld\n", label, static_cast<long>(e.SessionID));
    }
    TestLogOut(i, "%s AccountID    %s\n", label, txt(e.AccountID).c_str());
    TestLogOut(i, "%s ErrorID      %d\n", label, static_cast<int>(e.ErrorID));
    if (form == k_e8) {
        TestLogOut(i, "%s Q5OrderID    %ld\n", label, static_cast<long>(e.Q5OrderID));
        TestLogOut(i, "%s LocalOrderID %ld\n", label, static_cast<long>(e.LocalOrderID));
    }
    TestLogOut(i, "%s ErrorMsg     %s\n", label, txt(e.ErrorMsg).c_str());
    if (form != k_e4) {
        TestLogOut(i, "%s InstrumentID %s\n", label, txt(e.InstrumentID).c_str());
    }
}

// Prints the value forms by elimination: ErrorID appears in all four, k_v2 adds RequestID, k_v3
// adds ErrorMsg to that, and k_v8 adds the remaining five. The fields are passed from a local
// copy, which is not const, so the caller's record stays as it was.
void CQ5FtdcTraderSpiTmp::print_error_values(const char* label, const CQ5FtdcRspErrorField& src, int form) {
    CQ5FtdcRspErrorField e = src;
    const std::string pfx = quoted(label);
    const char* p = pfx.c_str();
    const int i = m_iInstance;
    if (form != k_v1) {
        TestValuePrintf(i, p, "pErrorInfo->RequestID", e.RequestID);
    }
    if (form == k_v8) {
        TestValuePrintf(i, p, "pErrorInfo->SessionID", e.SessionID);
        TestValuePrintf(i, p, "pErrorInfo->AccountID", e.AccountID);
    }
    TestValuePrintf(i, p, "pErrorInfo->ErrorID", e.ErrorID);
    if (form == k_v8) {
        TestValuePrintf(i, p, "pErrorInfo->Q5OrderID", e.Q5OrderID);
        TestValuePrintf(i, p, "pErrorInfo->LocalOrderID", e.LocalOrderID);
    }
    if (form == k_v8 || form == k_v3) {
        TestValuePrintf(i, p, "pErrorInfo->ErrorMsg", e.ErrorMsg);
    }
    if (form == k_v8) {
        TestValuePrintf(i, p, "pErrorInfo->InstrumentID", e.InstrumentID);
    }
}

// Runs in list order, so a request set listed first reports before its response set. The pointers
// are used unchecked and must not be null; an empty list does nothing.
void CQ5FtdcTraderSpiTmp::stats(std::initializer_list<etm_static*> sets) {
    for (etm_static* s : sets) {
        s->result();
    }
}

// Prints a response to an order operation. The error and record parts are independent: both are
// printed when both pointers are set, a null one gets its own "empty" line, and the trailer
// follows in every case. This differs from query_answer, where an error ends the output. lines is
// a callable that takes the record and the quoted label, normally built by OP_LINES.
template <class Rec, class Lines>
void CQ5FtdcTraderSpiTmp::order_answer(const char* label, int h, const char* err_intro, int form, const char* rec_intro,
                                       const char* rec_empty, Rec* rsp, CQ5FtdcRspErrorField* err, Lines lines) {
    header(m_iInstance, label, h);
    if (err != nullptr) {
        TestLogOut(m_iInstance, "%s", err_intro);
        print_error(label, *err, form);
    } else {
        // The label decides the wording: OnRspCancelOrder gets the line without the leading
        // newline and space, the others get them. The comparison is by text, so changing that
        // label in its caller also changes this line.
        TestLogOut(
            m_iInstance, "%s",
            std::strcmp(label, "OnRspCancelOrder") == 0 ? "error info is empty.\n" : "\n error info is empty.\n");
    }
    if (rsp != nullptr) {
        TestLogOut(m_iInstance, "%s", rec_intro);
        lines(*rsp, quoted(label));
    } else {
        TestLogOut(m_iInstance, "%s", rec_empty);
    }
    trailer(m_iInstance, label);
}

// Prints the header and the record of a pushed return, but not the trailer. Callers add it
// themselves, which lets OnRtnOrder and OnRtnQuoteInsert store the record inside the block. A null
// intro or empty text suppresses that line, and the intro appears only when there is a record.
template <class Rec, class Lines>
void CQ5FtdcTraderSpiTmp::notice(const char* label, int h, const char* intro, const char* empty, Rec* rtn,
                                 Lines lines) {
    header(m_iInstance, label, h);
    if (rtn != nullptr) {
        if (intro != nullptr) {
            TestLogOut(m_iInstance, "%s", intro);
        }
        lines(*rtn, quoted(label));
    } else if (empty != nullptr) {
        TestLogOut(m_iInstance, "%s", empty);
    }
}

// Handles one answer of a query that may arrive in several calls. An error ends the block at once:
// neither the record nor the trailer is printed. with_trailer and last_line switch off the closing
// line and the bIsLast line for callbacks that do without them.
template <class Rec, class Lines>
void CQ5FtdcTraderSpiTmp::query_answer(const char* label, const char* intro, int form, Rec* rsp,
                                       CQ5FtdcRspErrorField* err, bool last, std::initializer_list<etm_static*> sets,
                                       Lines lines, bool with_trailer, bool last_line) {
    // This stands before the error check so that the statistics are also reported when the final
    // answer carries an error. Moved below the early return, they would be lost in that case.
    if (last) {
        stats(sets);
    }
    header(m_iInstance, label, 27);
    TestLogOut(m_iInstance, "%s\n", label);
    if (err != nullptr) {
        TestLogOut(m_iInstance, "%s", intro);
        print_error(label, *err, form);
        return;
    }
    const std::string pfx = quoted(label);
    if (rsp != nullptr) {
        lines(*rsp, pfx);
        // bIsLast belongs to the record, so a final answer without a record, such as an empty
        // result, prints no bIsLast line even though last is true.
        if (last_line) {
            TestValuePrintf(m_iInstance, pfx.c_str(), "bIsLast", last);
        }
    }
    if (with_trailer) {
        trailer(m_iInstance, label);
    }
}

// Marks the connection for this session type and leaves the login flag alone, since a connected
// session is logged in only after a successful OnRspUserLogin.
void CQ5FtdcTraderSpiTmp::OnFrontConnected(TQ5FtdcApiType type) {
    TestLogOut(m_iInstance, "--------------------OnFrontConnected-------------------------\n");
    TestLogOut(m_iInstance, "OnFrontConnected\n");
    set_net_state(type, true);
    TestLogOut(m_iInstance, "++++++++++++++++++++OnFrontConnected++++++++++++++++++++++++++\n");
}

void CQ5FtdcTraderSpiTmp::OnFrontDisconnected(TQ5FtdcApiType type) {
    TestLogOut(m_iInstance, "-----------------OnFrontDisconnected----------------------------\n");
    TestLogOut(m_iInstance, "OnFrontDisconnected SessionType %d\n", static_cast<int>(type));
    // Both flags are cleared, because a login does not outlast its connection; without the second
    // call login_state would stay true after the drop. They are two separate stores, so another
    // thread can briefly see the connection down and the login still set.
    set_net_state(type, false);
    set_login_state(type, false);
    TestLogOut(m_iInstance, "+++++++++++++++++OnFrontDisconnected+++++++++++++++++++++++++++++\n");
}

// Prints the error, if there is one, and goes on to the login record. The login flag depends on
// the record alone, not on err. With no record the method returns early, before the trailer and
// without changing a flag.
void CQ5FtdcTraderSpiTmp::OnRspUserLogin(CQ5FtdcRspUserLoginField* rsp, CQ5FtdcRspErrorField* err) {
    const char* const l = "OnRspUserLogin";
    const int i = m_iInstance;
    header(i, l, 29);
    if (err != nullptr) {
        TestLogOut(i, "OnRspUserLogin error info:\n");
        print_error(l, *err, k_e8);
    } else {
        TestLogOut(i, "error info is empty.\n");
    }
    if (rsp == nullptr) {
        TestLogOut(i, "login rtn info is empty. \n");
        return;
    }
    const CQ5FtdcRspUserLoginField& r = *rsp;
    TestLogOut(i, "\nlogin result info:\n");
    // %-18s pads the field name to 18 columns so that the values line up: RequestID has 9
    // characters and gets 9 spaces, InitLocalOrderID has 16 and gets 2.
    TestLogOut(i, "%s %-18s%ld\n", l, "RequestID", static_cast<long>(r.RequestID));
    TestLogOut(i, "%s %-18s%s\n", l, "AccountID", txt(r.AccountID).c_str());
    TestLogOut(i, "%s %-18s%d\n", l, "LoginResult", static_cast<int>(r.LoginResult));
    TestLogOut(i, "%s %-18s%ld\n", l, "InitLocalOrderID", static_cast<long>(r.InitLocalOrderID));
    TestLogOut(i, "%s %-18s%ld\n", l, "SessionID", static_cast<long>(r.SessionID));
    TestLogOut(i, "%s %-18s%d\n", l, "ErrorID", static_cast<int>(r.ErrorID));
    TestLogOut(i, "%s %-18s%s\n", l, "ErrorMsg", txt(r.ErrorMsg).c_str());
    TestLogOut(i, "%s %-18s%s\n", l, "DCEtime", txt(r.DCEtime).c_str());
    TestLogOut(i, "%s %-18s%s\n", l, "SHFETime", txt(r.SHFETime).c_str());
    TestLogOut(i, "%s %-18s%s\n", l, "CFFEXTime", txt(r.CFFEXTime).c_str());
    TestLogOut(i, "%s %-18s%s\n", l, "CZCETime", txt(r.CZCETime).c_str());
    TestLogOut(i, "%s %-18s%s\n", l, "INETime", txt(r.INETime).c_str());
    TestLogOut(i, "%s %-18s%d\n", l, "SessionType", static_cast<int>(r.SessionType));
    // Zero is the success code. The flag to set comes from the record's own SessionType, so
    // logging in on one session leaves the other unchanged, and set_login_state ignores a type
    // other than 1 or 2.
    if (r.LoginResult == 0) {
        TestLogOut(i, "OnRspUserLogin success\n");
        set_login_state(static_cast<std::uint16_t>(r.SessionType), true);
    }
    trailer(i, l);
}

// Unlike the login callback, a missing record does not end the method early: the "empty" line is
// printed, then the trailer. The login flag then keeps its value, because the session type is
// known only from the record.
void CQ5FtdcTraderSpiTmp::OnRspUserLogout(CQ5FtdcRspUserLogoutInfoField* rsp, CQ5FtdcRspErrorField* err) {
    const char* const l = "OnRspUserLogout";
    const int i = m_iInstance;
    header(i, l, 29);
    if (err != nullptr) {
        TestLogOut(i, "\nerror info:\n");
        print_error(l, *err, k_e8);
    } else {
        TestLogOut(i, "\n error info is empty.\n");
    }
    if (rsp != nullptr) {
        const CQ5FtdcRspUserLogoutInfoField& r = *rsp;
        TestLogOut(i, "\nlogout result info:\n");
        TestLogOut(i, "%s %-18s%ld\n", l, "RequestID", static_cast<long>(r.RequestID));
        TestLogOut(i, "%s %-18s%s\n", l, "AccountID", txt(r.AccountID).c_str());
        TestLogOut(i, "%s %-18s%d\n", l, "LogoutResult", static_cast<int>(r.LogoutResult));
        TestLogOut(i, "%s %-18s%d\n", l, "ErrorID", static_cast<int>(r.ErrorID));
        TestLogOut(i, "%s %-18s%s.\n", l, "ErrorMsg", txt(r.ErrorMsg).c_str());
        // Clears the login flag for the record's session type without looking at LogoutResult. The
        // connection flag is not touched; that is left to OnFrontDisconnected.
        set_login_state(static_cast<std::uint16_t>(r.SessionType), false);
    } else {
        TestLogOut(i, "logout result info is empty. \n");
    }
    trailer(i, l);
}

// The order responses from here to OnRspCombPosi differ in their texts, field list and pointer
// name; the flow is in order_answer. The pointer name is just text for the log and need not match
// a variable.
void CQ5FtdcTraderSpiTmp::OnRspInsertOrder(CQ5FtdcRspOperOrderField* rsp, CQ5FtdcRspErrorField* err) {
    order_answer("OnRspInsertOrder", 29, "\n error info :\n", k_e8, "\n order rsp info : \n",
                 "\n order rsp info is empty.\n", rsp, err, OP_LINES(OP_FIELDS_OperOrder, "pOrderRtn"));
}

// The label passed here is the one that order_answer compares against to choose its "error info is
// empty" wording.
void CQ5FtdcTraderSpiTmp::OnRspCancelOrder(CQ5FtdcRspOperOrderField* rsp, CQ5FtdcRspErrorField* err) {
    order_answer("OnRspCancelOrder", 27, "OnRspCancelOrder error\n", k_e8, "\n rsp info :\n",
                 "\n rsp info is empty. \n", rsp, err, OP_LINES(OP_FIELDS_OperOrder, "pCancelRsp"));
}

void CQ5FtdcTraderSpiTmp::OnRspQuoteInsert(CQ5FtdcQuoteRspField* rsp, CQ5FtdcRspErrorField* err) {
    order_answer("OnRspQuoteInsert", 29, "\n error info :\n", k_e8, "\n quote order rsp info : \n",
                 "\n quote order rsp info is empty.\n", rsp, err, OP_LINES(OP_FIELDS_QuoteRsp, "pRspQuoteData"));
}

void CQ5FtdcTraderSpiTmp::OnRspQuoteCancel(CQ5FtdcQuoteRspField* rsp, CQ5FtdcRspErrorField* err) {
    order_answer("OnRspQuoteCancel", 29, "\n error info :\n", k_e8, "\n quote cancel order rsp info : \n",
                 "\n quote cancel order rsp info is empty.\n", rsp, err,
                 OP_LINES(OP_FIELDS_QuoteRsp, "pRspQuoteCanceledData"));
}

// Uses k_e4, the one text form without InstrumentID; the other order responses print all eight
// error fields.
void CQ5FtdcTraderSpiTmp::OnRspCancelAllOrder(CQ5FtdcCancelAllOrderRspField* rsp, CQ5FtdcRspErrorField* err) {
    order_answer("OnRspCancelAllOrder", 29, "\n error info :\n", k_e4, "\n quote all order rsp info : \n",
                 "\n cancel all order rsp info is empty.\n", rsp, err,
                 OP_LINES(OP_FIELDS_CancelAllRsp, "pRspCancelAllOrderData"));
}

void CQ5FtdcTraderSpiTmp::OnRspOptExecAband(CQ5FtdcRspOptExecOrAbandField* rsp, CQ5FtdcRspErrorField* err) {
    order_answer("OnRspOptExecAband", 29, "\n error info :\n", k_e8, "\n order rsp info : \n",
                 "\n order rsp info is empty.\n", rsp, err, OP_LINES(OP_FIELDS_RspOptExec, "pRspOptExecAband"));
}

void CQ5FtdcTraderSpiTmp::OnRspCancelOptExecAband(CQ5FtdcRspCancelOptExecAbandField* rsp, CQ5FtdcRspErrorField* err) {
    order_answer("OnRspCancelOptExecAband", 29, "\n error info :\n", k_e8, "\n order rsp info : \n",
                 "\n order rsp info is empty.\n", rsp, err,
                 OP_LINES(OP_FIELDS_RspCancelOptExec, "pRspCancelOptExecAband"));
}

void CQ5FtdcTraderSpiTmp::OnRspCombPosi(CQ5FtdcRspCombPosiField* rsp, CQ5FtdcRspErrorField* err) {
    order_answer("OnRspCombPosi", 29, "\n error info :\n", k_e8, "\n order rsp info : \n",
                 "\n comb_posi rsp info is empty.\n", rsp, err, OP_LINES(OP_FIELDS_RspCombPosi, "pCombPosiRtn"));
}

// The error record is the whole message here. When it is present the method ends after printing
// it, so the trailer closes the block only if the pointer is null.
void CQ5FtdcTraderSpiTmp::OnRtnErrorMsg(CQ5FtdcRspErrorField* err) {
    header(m_iInstance, "OnRtnErrorMsg", 27);
    TestLogOut(m_iInstance, "OnRtnErrorMsg\n");
    if (err != nullptr) {
        TestLogOut(m_iInstance, "OnRtnErrorMsg error\n");
        print_error("OnRtnErrorMsg", *err, k_e8);
        return;
    }
    trailer(m_iInstance, "OnRtnErrorMsg");
}

// Written by hand as padded text instead of through OP_LINES. The four small lambdas fix the
// conversion by type: ld for long, d for int, lf for double, s for strings. A field added with the
// wrong one would be converted to that type before printing. A null record still gives the header
// and trailer.
void CQ5FtdcTraderSpiTmp::OnRtnMatchedInfo(CQ5FtdcRspPriMatchInfoField* rtn) {
    const char* const l = "OnRtnMatchedInfo";
    const int i = m_iInstance;
    header(i, l, 29);
    if (rtn != nullptr) {
        const CQ5FtdcRspPriMatchInfoField& r = *rtn;
        auto ld = [&](const char* n, long v) { TestLogOut(i, "%s %-16s%ld\n", l, n, v); };
        auto d = [&](const char* n, int v) { TestLogOut(i, "%s %-16s%d\n", l, n, v); };
        auto lf = [&](const char* n, double v) { TestLogOut(i, "%s %-16s%lf\n", l, n, v); };
        auto s = [&](const char* n, const std::string& v) { TestLogOut(i, "%s %-16s%s\n", l, n, v.c_str()); };
        ld("LocalOrderID", static_cast<long>(r.LocalOrderID));
        s("OrderSysID", txt(r.OrderSysID));
        s("MatchID", txt(r.MatchID));
        s("InstrumentID", txt(r.InstrumentID));
        d("BuySellType", static_cast<int>(r.BuySellType));
        d("OpenCloseType", static_cast<int>(r.OpenCloseType));
        lf("MatchedPrice", r.MatchedPrice);
        ld("OrderAmount", static_cast<long>(r.OrderAmount));
        ld("MatchedAmount", static_cast<long>(r.MatchedAmount));
        s("MatchedTime", txt(r.MatchedTime));
        lf("InsertPrice", r.InsertPrice);
        ld("Q5OrderID", static_cast<long>(r.Q5OrderID));
        ld("MatchType", static_cast<long>(r.MatchType));
        d("Speculator", static_cast<int>(r.Speculator));
        s("ExchangeID", txt(r.ExchangeID));
        lf("Fee", r.Fee);
        ld("SessionID", static_cast<long>(r.SessionID));
        d("InstrumentType", static_cast<int>(r.InstrumentType));
        s("AccountID", txt(r.AccountID));
        d("OrderStatus", static_cast<int>(r.OrderStatus));
        lf("Margin", r.Margin);
        lf("FrozenCapita", r.FrozenCapita);
        s("AdjustmentInfo", txt(r.AdjustmentInfo));
        s("CustomCategory", txt(r.CustomCategory));
        lf("Turnover", r.Turnover);
        d("OrderType", static_cast<int>(r.OrderType));
        d("InsertType", static_cast<int>(r.InsertType));
        s("ClientID", txt(r.ClientID));
        ld("PriFlowNo", static_cast<long>(r.PriFlowNo));
    }
    trailer(i, l);
}

void CQ5FtdcTraderSpiTmp::OnRtnExchangeStatus(CQ5FtdcExchangeStatusRtnField* rtn) {
    const char* const l = "OnRtnExchangeStatus";
    header(m_iInstance, l, 29);
    if (rtn != nullptr) {
        TestLogOut(m_iInstance, "%s %-16s%s\n", l, "ExchangeID", txt(rtn->ExchangeID).c_str());
        TestLogOut(m_iInstance, "%s %-16s%s\n", l, "VarietyID", txt(rtn->VarietyID).c_str());
        TestLogOut(m_iInstance, "%s %-16s%d\n", l, "ExchangeStatus", static_cast<int>(rtn->ExchangeStatus));
    }
    // Passes 29 in place of the default 30, so this closing line has the same length as its
    // header.
    trailer(m_iInstance, l, 29);
}

void CQ5FtdcTraderSpiTmp::OnRtnOrder(CQ5FtdcRspPriOrderField* rtn) {
    notice("OnRtnOrder", 29, "order rtn info: \n", "order rtn info is empty \n", rtn,
           OP_LINES(OP_FIELDS_RtnOrder, "pRtnOrderData"));
    if (rtn != nullptr) {
        // The lock covers just the push_back, with the printing done before and after it, so slow
        // output does not hold up other users of the vector. push_back stores a copy of the
        // record, in order of arrival. Code that reads m_vecOrderRtn while callbacks can run must
        // hold m_rtn_lock.
        std::lock_guard<std::mutex> lk(m_rtn_lock);
        m_vecOrderRtn.push_back(*rtn);
    }
    trailer(m_iInstance, "OnRtnOrder");
}

void CQ5FtdcTraderSpiTmp::OnRtnQuoteInsert(CQ5FtdcQuoteRtnField* rtn) {
    notice("OnRtnQuoteInsert", 29, "quote order rtn info: \n", "quote order rtn info is empty \n", rtn,
           OP_LINES(OP_FIELDS_RtnQuote, "pRtnQuoteData"));
    if (rtn != nullptr) {
        // The same mutex as for the order returns guards the quote vector, so the two callbacks
        // wait for each other while appending.
        std::lock_guard<std::mutex> lk(m_rtn_lock);
        m_vecQuoteRtn.push_back(*rtn);
    }
    trailer(m_iInstance, "OnRtnQuoteInsert");
}

// With both texts null, a missing record produces nothing between header and trailer.
// OnRtnQuoteCancel, OnRtnQuoteMatchedInfo and OnRtnForQuoteRsp work the same way.
void CQ5FtdcTraderSpiTmp::OnRtnCancelOrder(CQ5FtdcRspPriCancelOrderField* rtn) {
    notice("OnRtnCancelOrder", 27, nullptr, nullptr, rtn, OP_LINES(OP_FIELDS_RtnCancelOrder, "pCancelRtn"));
    trailer(m_iInstance, "OnRtnCancelOrder");
}

void CQ5FtdcTraderSpiTmp::OnRtnQuoteCancel(CQ5FtdcQuoteCanceledRtnField* rtn) {
    notice("OnRtnQuoteCancel", 27, nullptr, nullptr, rtn, OP_LINES(OP_FIELDS_RtnQuoteCancel, "pRtnQuoteCanceledData"));
    trailer(m_iInstance, "OnRtnQuoteCancel");
}

void CQ5FtdcTraderSpiTmp::OnRtnQuoteMatchedInfo(CQ5FtdcQuoteMatchRtnField* rtn) {
    notice("OnRtnQuoteMatchedInfo", 29, nullptr, nullptr, rtn,
           OP_LINES(OP_FIELDS_RtnQuoteMatch, "pRtnQuoteMatchedData"));
    trailer(m_iInstance, "OnRtnQuoteMatchedInfo");
}

void CQ5FtdcTraderSpiTmp::OnRtnOptExecAband(CQ5FtdcRtnOptExecOrAbandField* rtn) {
    notice("OnRtnOptExecAband", 29, "order rtn info: \n", "OnRtnOptExecAband info is empty \n", rtn,
           OP_LINES(OP_FIELDS_RtnOptExec, "pRtnOptExecAband"));
    trailer(m_iInstance, "OnRtnOptExecAband");
}

void CQ5FtdcTraderSpiTmp::OnRtnCancelOptExecAband(CQ5FtdcRtnCancelOptExecAbandField* rtn) {
    notice("OnRtnCancelOptExecAband", 29, "OnRtnCancelOptExecAband info: \n",
           "OnRtnCancelOptExecAband info is empty \n", rtn,
           OP_LINES(OP_FIELDS_RtnCancelOptExec, "pRtnCancelOptExecAband"));
    trailer(m_iInstance, "OnRtnCancelOptExecAband");
}

void CQ5FtdcTraderSpiTmp::OnRtnCombPosi(CQ5FtdcRtnCombPosiField* rtn) {
    notice("OnRtnCombPosi", 29, "order rtn info: \n", "\n comb_posi order rtn info is empty \n", rtn,
           OP_LINES(OP_FIELDS_RtnCombPosi, "pRtnCombPosi"));
    trailer(m_iInstance, "OnRtnCombPosi");
}

void CQ5FtdcTraderSpiTmp::OnRtnForQuote(CQ5FtdcForQuoteRtnField* rtn) {
    // This return has no separate error pointer; a nonzero ErrorID inside the record selects the
    // error wording. The null test must come first, as it protects the field access. For a null
    // record the chosen text goes unused, since notice prints an intro only together with a
    // record.
    const char* intro = rtn != nullptr && rtn->ErrorID != 0 ? "OnRtnForQuote error\n" : "OnRtnForQuote\n";
    notice("OnRtnForQuote", 27, intro, nullptr, rtn, OP_LINES(OP_FIELDS_RtnForQuote, "pRtnForQuoteData"));
    trailer(m_iInstance, "OnRtnForQuote");
}

void CQ5FtdcTraderSpiTmp::OnRtnForQuoteRsp(CQ5FtdcQuoteSubscribeRtnField* rtn) {
    notice("OnRtnForQuoteRsp", 27, nullptr, nullptr, rtn, OP_LINES(OP_FIELDS_RtnForQuoteRsp, "pForQuoteRspData"));
    trailer(m_iInstance, "OnRtnForQuoteRsp");
}

// The query callbacks from here on supply a label, an error form, the statistics sets to report on
// the last answer and the field list. Here the request set is listed before the response set, and
// query_answer reports them in that order.
void CQ5FtdcTraderSpiTmp::OnRspQryOrderInfo(CQ5FtdcRspOrderField* rsp, CQ5FtdcRspErrorField* err, bool last) {
    query_answer("OnRspQryOrderInfo", "OnRspQryOrderInfo error", k_v8, rsp, err, last,
                 {&m_EmQryOrderInfo_req, &m_EmQryOrderInfo_rsp}, OP_LINES(OP_FIELDS_QryOrder, "pRtnOrderData"));
}

void CQ5FtdcTraderSpiTmp::OnRspQryMatchInfo(CQ5FtdcRspMatchField* rsp, CQ5FtdcRspErrorField* err, bool last) {
    query_answer("OnRspQryMatchInfo", "OnRspQryMatchInfo error\n", k_v8, rsp, err, last,
                 {&m_EmQryMatchInfo_req, &m_EmQryMatchInfo_rsp}, OP_LINES(OP_FIELDS_QryMatch, "pRtnMatchData"));
}

void CQ5FtdcTraderSpiTmp::OnRspQryPosition(CQ5FtdcRspPositionField* rsp, CQ5FtdcRspErrorField* err, bool last) {
    query_answer("OnRspQryPosition", "OnRspQryPosition error\n", k_e5, rsp, err, last,
                 {&m_EmQryPosition_req, &m_EmQryPosition_rsp}, OP_LINES(OP_FIELDS_QryPosition, "pPositionInfoRtn"));
}

// The two trailing flags keep the trailer and drop the bIsLast line, so the log does not show from
// the record whether this was the final answer. last still triggers the statistics.
void CQ5FtdcTraderSpiTmp::OnRspCustomerCapital(CQ5FtdcRspCapitalField* rsp, CQ5FtdcRspErrorField* err, bool last) {
    query_answer("OnRspCustomerCapital", "OnRspCustomerCapital error\n", k_e8, rsp, err, last,
                 {&m_EmQryCustomer_req, &m_EmQryCustomer_rsp}, OP_LINES(OP_FIELDS_Capital, "pCapitalInfoRtn"), true,
                 false);
}

void CQ5FtdcTraderSpiTmp::OnRspQryExchangeInstrument(CQ5FtdcRspExchangeInstrumentField* rsp, CQ5FtdcRspErrorField* err,
                                                     bool last) {
    query_answer("OnRspQryExchangeInstrument", "OnRspQryExchangeInstrument error\n", k_v8, rsp, err, last,
                 {&m_EmQryExchangeInstrument_req, &m_EmQryExchangeInstrument_rsp},
                 OP_LINES(OP_FIELDS_ExchangeInstrument, "pInstrumentData"));
}

void CQ5FtdcTraderSpiTmp::OnRspQrySpecifyInstrument(CQ5FtdcRspSpecificInstrumentField* rsp, CQ5FtdcRspErrorField* err,
                                                    bool last) {
    query_answer("OnRspQrySpecifyInstrument", "OnRspQrySpecifyInstrument error\n", k_v8, rsp, err, last,
                 {&m_EmQrySpecifyInstrument_req, &m_EmQrySpecifyInstrument_rsp},
                 OP_LINES(OP_FIELDS_SpecificInstrument, "pInstrument"));
}

// The empty list means that no statistics are reported for this query, even on the last answer.
// k_v3 limits the error to RequestID, ErrorID and ErrorMsg.
void CQ5FtdcTraderSpiTmp::OnRspQryServerTime(CQ5FtdcRspServerTimeField* rsp, CQ5FtdcRspErrorField* err, bool last) {
    query_answer("OnRspQryServerTime", "OnRspQryServerTime error\n", k_v3, rsp, err, last, {},
                 OP_LINES(OP_FIELDS_ServerTime, "pServerTime"));
}

void CQ5FtdcTraderSpiTmp::OnRspQryPositionDetail(CQ5FtdcRspPositionDetailField* rsp, CQ5FtdcRspErrorField* err,
                                                 bool last) {
    query_answer("OnRspQryPositionDetail", "OnRspQryPositionDetail error\n", k_e5, rsp, err, last,
                 {&m_EmQryPositionDetail_req, &m_EmQryPositionDetail_rsp},
                 OP_LINES(OP_FIELDS_PositionDetail, "pPositionDetailInfoRtn"));
}

void CQ5FtdcTraderSpiTmp::OnRspQryForQuote(CQ5FtdcQryForQuoteRtnField* rsp, CQ5FtdcRspErrorField* err, bool last) {
    query_answer("OnRspQryForQuote", "OnRspQryForQuote error\n", k_e5, rsp, err, last, {},
                 OP_LINES(OP_FIELDS_QryForQuote, "pRtnQryForQuoteData"));
}

// Passes false for with_trailer, so the block has no closing line; the bIsLast line is not
// affected by that flag.
void CQ5FtdcTraderSpiTmp::OnRspQryQuoteOrderInfo(CQ5FtdcQuoteOrderRtnField* rsp, CQ5FtdcRspErrorField* err, bool last) {
    query_answer("OnRspQryQuoteOrderInfo", "OnRspQryQuoteOrderInfo error\n", k_e5, rsp, err, last, {},
                 OP_LINES(OP_FIELDS_QuoteOrder, "pRtnQuoteOrderData"), false);
}

void CQ5FtdcTraderSpiTmp::OnRspQryQuoteNotice(CQ5FtdcQryQuoteNoticeRtnField* rsp, CQ5FtdcRspErrorField* err,
                                              bool last) {
    query_answer("OnRspQryQuoteNotice", "OnRspQryQuoteNotice error\n", k_e5, rsp, err, last, {},
                 OP_LINES(OP_FIELDS_QuoteNotice, "pRtnQryQuoteNoticeData"));
}

void CQ5FtdcTraderSpiTmp::OnRspArbitrageInstrument(CQ5FtdcAbiInstrumentRtnField* rsp, CQ5FtdcRspErrorField* err,
                                                   bool last) {
    query_answer("OnRspArbitrageInstrument", "OnRspArbitrageInstrument error\n", k_v8, rsp, err, last,
                 {&m_EmQryArbitrageInstrument_req, &m_EmQryArbitrageInstrument_rsp},
                 OP_LINES(OP_FIELDS_AbiInstrument, "pAbiInstrumentData"));
}

// Reports a response set alone, without a request set beside it.
void CQ5FtdcTraderSpiTmp::OnRspQryArbitrageCombineDetail(CQ5FtdcArbitrageCombineDetailRtnField* rsp,
                                                         CQ5FtdcRspErrorField* err, bool last) {
    query_answer("OnRspQryArbitrageCombineDetail", "OnRspQryArbitrageCombineDetail error\n", k_e5, rsp, err, last,
                 {&m_EmQryArbiPositionDetail_rsp}, OP_LINES(OP_FIELDS_ArbiCombineDetail, "pPositionDetail"));
}

void CQ5FtdcTraderSpiTmp::OnRspQryCombPosition(CQ5FtdcRspCombPositionField* rsp, CQ5FtdcRspErrorField* err, bool last) {
    query_answer("OnRspQryCombPosition", "OnRspQryCombPosition error\n", k_v8, rsp, err, last, {},
                 OP_LINES(OP_FIELDS_CombPosition, "pQryCombPosiRtn"));
}

void CQ5FtdcTraderSpiTmp::OnRspQryCombInstrument(CQ5FtdcRspCombInstrumentField* rsp, CQ5FtdcRspErrorField* err,
                                                 bool last) {
    query_answer("OnRspQryCombInstrument", "OnRspQryCombInstrument error\n", k_v8, rsp, err, last, {},
                 OP_LINES(OP_FIELDS_CombInstrument, "pQryCombInstrumentRtn"));
}

void CQ5FtdcTraderSpiTmp::OnRspQryAutoExecAband(CQ5FtdcRspAutoExecAbandField* rsp, CQ5FtdcRspErrorField* err,
                                                bool last) {
    query_answer("OnRspQryAutoExecAband", "OnRspQryAutoExecAband error\n", k_v8, rsp, err, last, {},
                 OP_LINES(OP_FIELDS_AutoExecAband, "pRtnAutoExecAband"));
}

void CQ5FtdcTraderSpiTmp::OnRspQryOptExecAband(CQ5FtdcRspOptExecAbandField* rsp, CQ5FtdcRspErrorField* err, bool last) {
    query_answer("OnRspQryOptExecAband", "OnRspQryOptExecAband error\n", k_v8, rsp, err, last, {},
                 OP_LINES(OP_FIELDS_OptExecAband, "pRtnOptExecAband"));
}

// The label in the log is OnRspQryExchangeInfo, not the method's name, so search for that text.
// k_v1 prints nothing of the error but ErrorID. The pointer name equals the one in
// OnRspArbitrageInstrument; the quoted label is what tells the two outputs apart.
void CQ5FtdcTraderSpiTmp::OnRspQryExchangeStatus(CQ5FtdcRspExchangeStatusField* rsp, CQ5FtdcRspErrorField* err,
                                                 bool last) {
    query_answer("OnRspQryExchangeInfo", "OnRspQryExchangeInfo error\n", k_v1, rsp, err, last, {},
                 OP_LINES(OP_FIELDS_ExchangeStatus, "pAbiInstrumentData"));
}

void CQ5FtdcTraderSpiTmp::OnRspQryMaxRiskInfo(CQ5FtdcRspMaxRiskInfoField* rsp, CQ5FtdcRspErrorField* err, bool last) {
    query_answer("OnRspQryMaxRiskInfo", "OnRspQryMaxRiskInfo error", k_v8, rsp, err, last, {&m_EmQryMaxRiskInfo_rsp},
                 OP_LINES(OP_FIELDS_MaxRisk, "pMaxRiskInfo"));
}

// The label is spelled OnRspQryRuleInfo, unlike the method. The pointer name pRspRuleInfo also
// appears in the inter-variety, intra-variety and client ratio callbacks below, so a log line is
// identified by its label and not by that name.
void CQ5FtdcTraderSpiTmp::OnRspQryRuLeInfo(CQ5FtdcRspRuLeInfoField* rsp, CQ5FtdcRspErrorField* err, bool last) {
    query_answer("OnRspQryRuleInfo", "OnRspQryRuleInfo error", k_v8, rsp, err, last, {},
                 OP_LINES(OP_FIELDS_RuleInfo, "pRspRuleInfo"));
}

void CQ5FtdcTraderSpiTmp::OnRspQryRuLeInterVarInfo(CQ5FtdcRspRuLeInterVarInfoField* rsp, CQ5FtdcRspErrorField* err,
                                                   bool last) {
    query_answer("OnRspQryRuLeInterVarInfo", "OnRspQryRuLeInterVarInfo error", k_v8, rsp, err, last, {},
                 OP_LINES(OP_FIELDS_RuleInterVar, "pRspRuleInfo"));
}

void CQ5FtdcTraderSpiTmp::OnRspQryRuLeIntraVarInfo(CQ5FtdcRspRuLeIntraVarInfoField* rsp, CQ5FtdcRspErrorField* err,
                                                   bool last) {
    query_answer("OnRspQryRuLeIntraVarInfo", "OnRspQryRuLeIntraVarInfo error", k_v8, rsp, err, last, {},
                 OP_LINES(OP_FIELDS_RuleIntraVar, "pRspRuleInfo"));
}

void CQ5FtdcTraderSpiTmp::OnRspQryClientRatioInfo(CQ5FtdcRspClientRatioInfoField* rsp, CQ5FtdcRspErrorField* err,
                                                  bool last) {
    query_answer("OnRspQryClientRatioInfo", "OnRspQryClientRatioInfo error", k_v8, rsp, err, last, {},
                 OP_LINES(OP_FIELDS_ClientRatio, "pRspRuleInfo"));
}

void CQ5FtdcTraderSpiTmp::OnRspQryRuLeVarietyMarginDetail(CQ5FtdcRspRuLeVarietyMarginDetailField* rsp,
                                                          CQ5FtdcRspErrorField* err, bool last) {
    // Each field's prefix is its description, not the label.
#define OP_MARGIN_LINE(f, desc) TestValuePrintf(m_iInstance, "\"" desc "\"", "pRspRuLeVarMarginVarInfo->" #f, r.f);
    // The lambda receives the quoted label but leaves it unnamed, because OP_MARGIN_LINE builds
    // its own prefix. desc must be a string literal to be joined with the quotes. The error fields
    // and the bIsLast line come from query_answer and still carry the label. The macro is removed
    // after the call, so it stays local to this method.
    query_answer("OnRspQryRuLeVarietyMarginDetail", "OnRspQryRuLeVarietyMarginDetail error", k_v8, rsp, err, last, {},
                 [this](CQ5FtdcRspRuLeVarietyMarginDetailField& r, const std::string&) {
                     OP_FIELDS_MarginDetail(OP_MARGIN_LINE)
                 });
#undef OP_MARGIN_LINE
}

// k_v2 reduces the error output to RequestID and ErrorID, without the message text.
void CQ5FtdcTraderSpiTmp::OnRspQryVarietyStatus(CQ5FtdcRspVarietyStatusField* rsp, CQ5FtdcRspErrorField* err,
                                                bool last) {
    query_answer("OnRspQryVarietyStatus", "OnRspQryVarietyStatus error", k_v2, rsp, err, last, {},
                 OP_LINES(OP_FIELDS_VarietyStatus, "pRspQryVarietyStatusData"));
}

void CQ5FtdcTraderSpiTmp::OnRspTradingDay(CQ5FtdcTradingDayRtnField* rsp) {
    header(m_iInstance, "OnRspTradingDay", 27);
    TestLogOut(m_iInstance, "OnRspTradingDay\n");
    if (rsp != nullptr) {
        // The lambda from OP_LINES is called on the spot. The string returned by quoted is bound
        // to its const reference parameter and lives until the call is over.
        OP_LINES(OP_FIELDS_TradingDay, "pTradingDayRtnData")(*rsp, quoted("OnRspTradingDay"));
    }
    trailer(m_iInstance, "OnRspTradingDay");
}

// Follows the flow of query_answer without the last flag and the statistics: an error is printed
// and ends the block before the trailer, otherwise the record, if there is one, and the trailer
// follow.
void CQ5FtdcTraderSpiTmp::OnRspForQuote(CQ5FtdcForQuoteRspField* rsp, CQ5FtdcRspErrorField* err) {
    const char* const l = "OnRspForQuote";
    header(m_iInstance, l, 27);
    TestLogOut(m_iInstance, "%s\n", l);
    if (err != nullptr) {
        TestLogOut(m_iInstance, "OnRspForQuote error\n");
        print_error(l, *err, k_v8);
        return;
    }
    if (rsp != nullptr) {
        OP_LINES(OP_FIELDS_ForQuoteRsp, "pRspForQuoteData")(*rsp, quoted(l));
    }
    trailer(m_iInstance, l);
}

void CQ5FtdcTraderSpiTmp::OnRspResetPassword(CQ5FtdcRspResetPasswordField* rsp, CQ5FtdcRspErrorField* err) {
    // The shorter spelling OnRspResetPasswd is what appears in the header, the trailer and the
    // value prefixes. Otherwise the flow equals OnRspForQuote, including the early return after an
    // error.
    const char* const l = "OnRspResetPasswd";
    header(m_iInstance, l, 27);
    TestLogOut(m_iInstance, "%s\n", l);
    if (err != nullptr) {
        TestLogOut(m_iInstance, "OnRspResetPasswd error\n");
        print_error(l, *err, k_v8);
        return;
    }
    if (rsp != nullptr) {
        OP_LINES(OP_FIELDS_ResetPassword, "pRspResetPassword")(*rsp, quoted(l));
    }
    trailer(m_iInstance, l);
}

} // namespace orderprobe
