/*
 * Query callbacks with different record types are reduced to one uniform value, so tests can hold
 * and compare them in a single list. The callbacks pass through one template that copies their
 * arguments, appends the copy under a lock and wakes waiters. A test then waits for a count, takes
 * a snapshot of the list and reads the bytes back as the type it expects. The login helper scripts
 * both login replies before the Api connects, since the front must know its replies by then, and
 * leaves the outcome in a flag to check before use. What the Api sent is read from the front, not
 * from the Spi.
 */
#pragma once
// A Spi that records every query answer (record bytes, error record, flag) besides the session
// callbacks, for the query tests, the fuzzer and the soak.

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "trade_api_fixture.h"

namespace trade_queries_test {

using namespace trade_api_test;

// One callback as plain values. The two has_ flags keep a null pointer apart from a zero-filled
// struct: with has_record false the bytes are empty, and with has_error false the error stays all
// zero.
struct answer_call {
    std::string name;
    bool has_record = false;
    std::string record; // its bytes
    bool has_error = false;
    CQ5FtdcRspErrorField error{};
    bool last = false;
    // Copying the bytes into a local T avoids reading the string's buffer through a pointer of
    // another type. The shorter of the two sizes is copied over a zeroed T, so an empty record
    // gives an all-zero T. The caller must name the type that belongs to the callback, as nothing
    // here checks it. T must be trivially copyable.
    template <class T>
    T as() const {
        T t;
        std::memset(&t, 0, sizeof(t));
        std::memcpy(&t, record.data(), std::min(sizeof(t), record.size()));
        return t;
    }
};

// The overrides differ only in record type and in the name they store, and that name is what tests
// compare. A new query callback needs its own override here, or its answers never reach the list.
class query_spi : public recording_trader_spi {
public:
    void OnRspQryOrderInfo(CQ5FtdcRspOrderField* r, CQ5FtdcRspErrorField* e, bool last) override {
        add("OnRspQryOrderInfo", r, e, last);
    }
    void OnRspQryOrderInfo_for_torvik(CQ5FtdcRspOrderField* r, CQ5FtdcRspErrorField* e, bool last) override {
        add("OnRspQryOrderInfo_for_torvik", r, e, last);
    }
    void OnRspQryMatchInfo(CQ5FtdcRspMatchField* r, CQ5FtdcRspErrorField* e, bool last) override {
        add("OnRspQryMatchInfo", r, e, last);
    }
    void OnRspQryPosition(CQ5FtdcRspPositionField* r, CQ5FtdcRspErrorField* e, bool last) override {
        add("OnRspQryPosition", r, e, last);
    }
    void OnRspCustomerCapital(CQ5FtdcRspCapitalField* r, CQ5FtdcRspErrorField* e, bool last) override {
        add("OnRspCustomerCapital", r, e, last);
    }
    void OnRspQryExchangeInstrument(CQ5FtdcRspExchangeInstrumentField* r, CQ5FtdcRspErrorField* e, bool last) override {
        add("OnRspQryExchangeInstrument", r, e, last);
    }
    void OnRspQrySpecifyInstrument(CQ5FtdcRspSpecificInstrumentField* r, CQ5FtdcRspErrorField* e, bool last) override {
        add("OnRspQrySpecifyInstrument", r, e, last);
    }
    void OnRspQryServerTime(CQ5FtdcRspServerTimeField* r, CQ5FtdcRspErrorField* e, bool last) override {
        add("OnRspQryServerTime", r, e, last);
    }
    void OnRspQryPositionDetail(CQ5FtdcRspPositionDetailField* r, CQ5FtdcRspErrorField* e, bool last) override {
        add("OnRspQryPositionDetail", r, e, last);
    }
    void OnRspQryForQuote(CQ5FtdcQryForQuoteRtnField* r, CQ5FtdcRspErrorField* e, bool last) override {
        add("OnRspQryForQuote", r, e, last);
    }
    void OnRspQryQuoteOrderInfo(CQ5FtdcQuoteOrderRtnField* r, CQ5FtdcRspErrorField* e, bool last) override {
        add("OnRspQryQuoteOrderInfo", r, e, last);
    }
    void OnRspQryQuoteNotice(CQ5FtdcQryQuoteNoticeRtnField* r, CQ5FtdcRspErrorField* e, bool last) override {
        add("OnRspQryQuoteNotice", r, e, last);
    }
    void OnRspArbitrageInstrument(CQ5FtdcAbiInstrumentRtnField* r, CQ5FtdcRspErrorField* e, bool last) override {
        add("OnRspArbitrageInstrument", r, e, last);
    }
    void OnRspQryArbitrageCombineDetail(CQ5FtdcArbitrageCombineDetailRtnField* r, CQ5FtdcRspErrorField* e,
                                        bool last) override {
        add("OnRspQryArbitrageCombineDetail", r, e, last);
    }
    void OnRspQryCombPosition(CQ5FtdcRspCombPositionField* r, CQ5FtdcRspErrorField* e, bool last) override {
        add("OnRspQryCombPosition", r, e, last);
    }
    void OnRspQryCombInstrument(CQ5FtdcRspCombInstrumentField* r, CQ5FtdcRspErrorField* e, bool last) override {
        add("OnRspQryCombInstrument", r, e, last);
    }
    void OnRspQryAutoExecAband(CQ5FtdcRspAutoExecAbandField* r, CQ5FtdcRspErrorField* e, bool last) override {
        add("OnRspQryAutoExecAband", r, e, last);
    }
    void OnRspQryOptExecAband(CQ5FtdcRspOptExecAbandField* r, CQ5FtdcRspErrorField* e, bool last) override {
        add("OnRspQryOptExecAband", r, e, last);
    }
    void OnRspQryExchangeStatus(CQ5FtdcRspExchangeStatusField* r, CQ5FtdcRspErrorField* e, bool last) override {
        add("OnRspQryExchangeStatus", r, e, last);
    }
    void OnRspQryMaxRiskInfo(CQ5FtdcRspMaxRiskInfoField* r, CQ5FtdcRspErrorField* e, bool last) override {
        add("OnRspQryMaxRiskInfo", r, e, last);
    }
    void OnRspQryRuLeInfo(CQ5FtdcRspRuLeInfoField* r, CQ5FtdcRspErrorField* e, bool last) override {
        add("OnRspQryRuLeInfo", r, e, last);
    }
    void OnRspQryRuLeInterVarInfo(CQ5FtdcRspRuLeInterVarInfoField* r, CQ5FtdcRspErrorField* e, bool last) override {
        add("OnRspQryRuLeInterVarInfo", r, e, last);
    }
    void OnRspQryRuLeIntraVarInfo(CQ5FtdcRspRuLeIntraVarInfoField* r, CQ5FtdcRspErrorField* e, bool last) override {
        add("OnRspQryRuLeIntraVarInfo", r, e, last);
    }
    void OnRspQryClientRatioInfo(CQ5FtdcRspClientRatioInfoField* r, CQ5FtdcRspErrorField* e, bool last) override {
        add("OnRspQryClientRatioInfo", r, e, last);
    }
    void OnRspQryRuLeVarietyMarginDetail(CQ5FtdcRspRuLeVarietyMarginDetailField* r, CQ5FtdcRspErrorField* e,
                                         bool last) override {
        add("OnRspQryRuLeVarietyMarginDetail", r, e, last);
    }
    void OnRspQryVarietyStatus(CQ5FtdcRspVarietyStatusField* r, CQ5FtdcRspErrorField* e, bool last) override {
        add("OnRspQryVarietyStatus", r, e, last);
    }
    // This callback has neither an error nor a flag parameter, so it is stored as an answer
    // without an error and as the last one.
    void OnRspTradingDay(CQ5FtdcTradingDayRtnField* r) override { add("OnRspTradingDay", r, nullptr, true); }

    // The list is returned by value under the lock, so a test can walk the snapshot while
    // callbacks go on appending.
    std::vector<answer_call> answers() {
        std::lock_guard<std::mutex> lk(amu_);
        return answers_;
    }
    size_t answer_count() {
        std::lock_guard<std::mutex> lk(amu_);
        return answers_.size();
    }
    // The count is of all answers since the last clear_answers(), not of new ones since this call.
    // The result is true as soon as there are at least n and false on timeout, so a test for an
    // exact number must also look at answer_count().
    bool wait_answers(size_t n, std::chrono::milliseconds d = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> lk(amu_);
        return acv_.wait_for(lk, d, [&] { return answers_.size() >= n; });
    }
    void clear_answers() {
        std::lock_guard<std::mutex> lk(amu_);
        answers_.clear();
    }

private:
    // T is deduced from the callback's record pointer, so sizeof(T) is the full length of the
    // public struct. Record and error are copied by value, so the stored call holds no pointer to
    // the callback's arguments.
    template <class T>
    void add(const char* name, const T* r, const CQ5FtdcRspErrorField* e, bool last) {
        answer_call c;
        c.name = name;
        c.has_record = r != nullptr;
        if (r != nullptr) {
            c.record.assign(reinterpret_cast<const char*>(r), sizeof(T));
        }
        c.has_error = e != nullptr;
        if (e != nullptr) {
            c.error = *e;
        }
        c.last = last;
        {
            // The entry is built before the lock is taken, so the lock covers just the append.
            // Waiters are notified after it is released and can take it at once.
            std::lock_guard<std::mutex> lk(amu_);
            answers_.push_back(std::move(c));
        }
        acv_.notify_all();
    }
    // Guards answers_. acv_ waits on it as well, so each change that could satisfy a waiter must
    // be made while holding it.
    std::mutex amu_;
    std::condition_variable acv_;
    std::vector<answer_call> answers_;
};

using query_api = basic_api_on_front<query_spi>;

// N is taken from the array itself. Shorter text is padded with zeros; text of N or more bytes is
// cut at N and leaves no terminating NUL, which lets a test fill a field completely.
template <std::size_t N>
inline void set(char (&dst)[N], const std::string& s) {
    std::memset(dst, 0, N);
    std::memcpy(dst, s.data(), std::min(N, s.size()));
}

// Packages of the query link other than heartbeats and logins.
inline std::vector<std::string> query_packages(scripted_trade_front& f) {
    std::vector<std::string> out;
    for (auto& p : f.peer(scripted_trade_front::query).packages()) {
        // The opcode is decoded from each package's header, and the packages that stay keep the
        // order in which the front holds them.
        const uint32_t op = korva_test::decode_hdr(p.data()).opcode;
        if (op != korva_test::k_op_hb && op != korva_test::k_op_login_req) {
            out.push_back(p);
        }
    }
    return out;
}

// A front and an Api brought up to the logged-in state for the Spi type a test needs. With
// trade_too false only the trade login is left out; its reply is scripted all the same.
template <class Spi>
struct logged_in_with {
    explicit logged_in_with(uint8_t version = 3, bool trade_too = true) {
        a.front.script_login(scripted_trade_front::trade, reply(k_trade_session, 0, version));
        a.front.script_login(scripted_trade_front::query, reply(k_query_session, 0, version));
        // The steps run from left to right and stop at the first failure, so ok is true only when
        // connecting and each requested login worked. Tests must check it before they use the Api.
        ok = a.init_connected() && (!trade_too || a.login(1)) && a.login(2);
    }
    // Waits for n query packages (and a little longer, so one too many shows).
    std::vector<std::string> wait_packages(size_t n) {
        // The result of the wait is not passed on: after 5 seconds the caller simply gets fewer
        // than n packages, so it must check the size before indexing.
        trade_api_test::wait_until([&] { return query_packages(a.front).size() >= n; }, 5s);
        std::this_thread::sleep_for(30ms);
        return query_packages(a.front);
    }
    basic_api_on_front<Spi> a;
    bool ok = false;
};
using logged_in = logged_in_with<query_spi>;

} // namespace trade_queries_test
