/*
 * Records what the api reports and scripts what the front answers, so that a test can drive a real
 * api object over a real connection. Callbacks arrive on the api's engine thread and are appended
 * to a list under a mutex; the test thread reads copies of that list or polls it with
 * wait_count(). api_on_front ties one api to one front and one recorder, and a test calls start(),
 * up() and login() on it in that order. The encoders build answer packages field by field, and a
 * test hands them to the front as the reply to a request type.
 */
#pragma once
// A recording public Spi, the quote Api started on its own scripted quote
// front with a short tick, and byte-offset encoders of the answers the tests
// script.

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "KORVAMdApiImp.h"
#include "log_capture.h"
#include "proc_stats.h"
#include "quote_front.h"
#include "quote_requests.h"
#include "wait_until.h"

namespace quot_api_test {

using namespace std::chrono_literals;
namespace qw = korva_test::quot_wire;
namespace qr = korva_test::quot_req;
using KORVATORVIKMDAPI::KORVAMdApi;
using KORVATORVIKMDAPI::KORVAMdApiImp;
using KORVATORVIKMDAPI::KORVAMdSpi;

// 40 ms, given to the native layer before Init.
constexpr uint32_t k_tick_us = 40000;

// One callback with copies of what it carried.
struct md_event {
    std::string name;
    long tid = 0;
    int reason = 0;
    // Set when the callback got a non-null error pointer, which tells "no error passed" from an
    // error record full of zeros.
    bool has_err = false;
    KORVAErrorRtnField err{};
    KORVAUserLoginInfoRtnField login{};
    KORVAUserLogoutInfoRtnField logout{};
    KORVASpecificInstrumentField instr{};
    KORVADepthMarketDataField md{};
    bool last = false;
    KORVATradingDayRtnField td{};
    // The q_ fields are filled by quot() alone and keep these defaults for other callbacks.
    int64_t q_request = 0;
    std::string q_account, q_exchange, q_sub, q_msg;
    int q_subtype = 0;
    int q_err = 0;
};

// Each override copies the record it is given, because the test looks at it later and from another
// thread. The record pointer must not be null; the error pointer may be.
class recording_md_spi : public KORVAMdSpi {
public:
    void OnFrontConnected() override { add(ev("OnFrontConnected")); }
    void OnFrontDisconnected(int r) override {
        md_event e = ev("OnFrontDisconnected");
        e.reason = r;
        add(std::move(e));
    }
    void OnRspUserLogin(KORVAUserLoginInfoRtnField* rec, KORVAErrorRtnField* err) override {
        md_event e = ev("OnRspUserLogin", err);
        e.login = *rec;
        add(std::move(e));
    }
    void OnRspUserLogout(KORVAUserLogoutInfoRtnField* rec, KORVAErrorRtnField* err) override {
        md_event e = ev("OnRspUserLogout", err);
        e.logout = *rec;
        add(std::move(e));
    }
    void OnRspError(KORVAErrorRtnField* err) override { add(ev("OnRspError", err)); }
    void OnRspSubMarketData(KORVASpecificInstrumentField* r, KORVAErrorRtnField* err) override {
        add(instr("OnRspSubMarketData", r, err));
    }
    void OnRspUnSubMarketData(KORVASpecificInstrumentField* r, KORVAErrorRtnField* err) override {
        add(instr("OnRspUnSubMarketData", r, err));
    }
    void OnRspSubQuotData(KORVAQuotRspField& r, KORVAQuotErrField& e) override { add(quot("OnRspSubQuotData", r, e)); }
    void OnRspUnSubQuotData(KORVAQuotRspField& r, KORVAQuotErrField& e) override {
        add(quot("OnRspUnSubQuotData", r, e));
    }
    void OnMarketData(KORVADepthMarketDataField* md) override {
        md_event e = ev("OnMarketData");
        e.md = *md;
        add(std::move(e));
    }
    void OnMarketSnapShotData(KORVADepthMarketDataField* md, bool last) override {
        md_event e = ev("OnMarketSnapShotData");
        e.md = *md;
        e.last = last;
        add(std::move(e));
    }
    void OnRspMarketSnapShotData(KORVASpecificInstrumentField* r, KORVAErrorRtnField* err) override {
        add(instr("OnRspMarketSnapShotData", r, err));
    }
    void OnRspTradingDay(KORVATradingDayRtnField* td) override {
        md_event e = ev("OnRspTradingDay");
        e.td = *td;
        add(std::move(e));
    }

    // Runs on the engine thread inside the named callback, after it is recorded.
    void set_hook(const std::string& name, std::function<void()> fn) {
        // Name and function change together under the lock, as add() reads both on the engine
        // thread. A hook that add() has already copied may still run after this returns.
        std::lock_guard<std::mutex> lk(mu_);
        hook_name_ = name;
        hook_ = std::move(fn);
    }
    std::vector<md_event> events() {
        std::lock_guard<std::mutex> lk(mu_);
        return events_;
    }
    // Keeps arrival order, so index 0 is the first callback of that name. The vector is a fresh
    // copy: a reference into it lasts to the end of the expression, so store the result to look at
    // it longer.
    std::vector<md_event> of(const std::string& name) {
        std::vector<md_event> out;
        for (auto& e : events()) {
            if (e.name == name) {
                out.push_back(e);
            }
        }
        return out;
    }
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (auto& e : events()) {
            out.push_back(e.name);
        }
        return out;
    }
    size_t count(const std::string& name) { return of(name).size(); }
    // Waits for at least n, counted from the start or the last clear(). A test that needs the
    // exact number has to compare count() afterwards.
    bool wait_count(const std::string& name, size_t n, std::chrono::milliseconds d = 5s) {
        return korva_test::wait_until([&] { return count(name) >= n; }, d);
    }
    void clear() {
        // Empties the record but leaves a hook in place.
        std::lock_guard<std::mutex> lk(mu_);
        events_.clear();
    }

private:
    static md_event ev(const char* name, const KORVAErrorRtnField* err = nullptr) {
        md_event e;
        e.name = name;
        // Taken inside the callback, so it names the thread that delivered the event.
        e.tid = static_cast<long>(::syscall(SYS_gettid));
        if (err != nullptr) {
            e.has_err = true;
            e.err = *err;
        }
        return e;
    }
    static md_event instr(const char* name, const KORVASpecificInstrumentField* r, const KORVAErrorRtnField* err) {
        md_event e = ev(name, err);
        e.instr = *r;
        return e;
    }
    static md_event quot(const char* name, const KORVAQuotRspField& r, const KORVAQuotErrField& q) {
        md_event e = ev(name);
        e.q_request = r.requestID;
        e.q_account = r.accountID;
        e.q_exchange = r.exchangeName;
        e.q_subtype = static_cast<int>(r.subType);
        e.q_sub = q.subData;
        e.q_err = q.errorID;
        e.q_msg = q.errorMsg;
        return e;
    }
    void add(md_event e) {
        std::function<void()> hook;
        {
            std::lock_guard<std::mutex> lk(mu_);
            // Compared before the move below, after which e.name can no longer be relied on.
            if (hook_ && hook_name_ == e.name) {
                hook = hook_;
            }
            events_.push_back(std::move(e));
        }
        // Called with mu_ free: a hook may use this recorder itself, and locking the same
        // non-recursive mutex again would hang the engine thread.
        if (hook) {
            hook();
        }
    }
    std::mutex mu_;
    std::vector<md_event> events_;
    std::string hook_name_;
    std::function<void()> hook_;
};

// Answer encoders by byte offset.
// mkt_contract_rsp, 149: error i32 @0, exchange name @4 (8), contract @12 (136).
struct contract_result {
    int32_t error_id;
    std::string contract;
    std::string exchange = "";
};
// 2053/2062: request id @0, count @12, results from @16; 2085: count @13, results from @17.
inline std::string contracts_rsp(uint32_t tid, uint32_t request_id, const std::vector<contract_result>& rs,
                                 uint32_t count_override = 0xFFFFFFFFu) {
    const size_t head = tid == 2085 ? 17 : 16;
    // Sized by the results really given: two of them in a 2053 make 16 + 2 * 149 = 314 bytes.
    qw::body b(head + 149 * rs.size());
    // The count sits in the last four bytes of the head in both layouts: 16 - 4 = 12 and 17 - 4 =
    // 13. count_override announces a number other than the results sent; its default, all ones,
    // means the real number.
    b.u32(0, request_id).u32(head - 4, count_override != 0xFFFFFFFFu ? count_override : rs.size());
    for (size_t i = 0; i < rs.size(); ++i) {
        const size_t at = head + 149 * i;
        b.u32(at, static_cast<uint32_t>(rs[i].error_id)).text(at + 4, rs[i].exchange).text(at + 12, rs[i].contract);
    }
    return b.pkg(tid);
}
// 2071, 24: request id @4, trading day @8 (13).
inline std::string tradingday_rsp(uint32_t request_id, const std::string& day) {
    return qw::body(24).u32(4, request_id).text(8, day).pkg(2071);
}
// 2091/2092: request id @0, exchange @8, sub type @9, list len @10, error len @14, num @18, texts from @22.
inline std::string sub_list_rsp(uint32_t tid, uint32_t request_id, uint8_t exchange, uint8_t sub_type,
                                const std::string& list, const std::string& err, uint32_t num) {
    // The two texts follow each other without a terminator, so the lengths at 10 and 14 are what
    // separates them. A list of 4 and an error of 3 characters give 29 bytes, with the error at
    // 26.
    qw::body b(22 + list.size() + err.size());
    b.u32(0, request_id)
        .u8(8, exchange)
        .u8(9, sub_type)
        .u32(10, list.size())
        .u32(14, err.size())
        .u32(18, num)
        .text(22, list)
        .text(22 + list.size(), err);
    return b.pkg(tid);
}

// Copies at most N - 1 bytes and writes no terminator, so dst must be zeroed beforehand. With N =
// 13, a text of 20 characters is cut to 12.
template <size_t N>
void put_text(char (&dst)[N], const std::string& t) {
    std::memcpy(dst, t.data(), t.size() < N - 1 ? t.size() : N - 1);
}

// An unchecked downcast, valid for objects made by CreateKORVAMdApi. It gives tests the native
// layer, which the public interface does not offer.
inline KORVAMdApiImp* imp_of(KORVAMdApi* api) { return static_cast<KORVAMdApiImp*>(api); }

inline KORVAUserLoginField login_field(const std::string& account, const std::string& pw, int64_t rid = 1) {
    KORVAUserLoginField f;
    // Supplies the terminators that put_text leaves out.
    std::memset(&f, 0, sizeof f);
    f.lRequestID = rid;
    put_text(f.accountID, account);
    put_text(f.passwd, pw);
    return f;
}
inline KORVAUserLogoutField logout_field(const std::string& account, int64_t rid = 2) {
    KORVAUserLogoutField f;
    std::memset(&f, 0, sizeof f);
    f.lRequestID = rid;
    put_text(f.accountID, account);
    return f;
}

// The Api on its own front; Release at the end unless a test did.
struct api_on_front {
    api_on_front() {
        api = KORVAMdApi::CreateKORVAMdApi();
        api->SetLogLevel(LOG_LEVEL_WARN, LOG_LEVEL_CHECK);
        imp_of(api)->native_layer()->set_tick_us(k_tick_us);
    }
    // The destructor body runs before the members go, so the api is released while the front and
    // the recorder still exist.
    ~api_on_front() { release(); }
    // May be called twice, as the pointer marks what is done. A test that calls api->Release()
    // itself must null api as well.
    void release() {
        if (api != nullptr) {
            api->Release();
            api = nullptr;
        }
    }
    // A 0 means that Init took the address, not that the link is up; wait with up() before relying
    // on it.
    int start() { return api->Init(front.front().c_str(), &spi, -1, -1); }
    // n counts all connects so far, so up(2) waits for the first reconnect.
    bool up(size_t n = 1) { return spi.wait_count("OnFrontConnected", n); }
    // Scripts the front before sending and waits for one answer more than there were, so it also
    // works for a later login. False means refused or unanswered in time; an answer that carries
    // an error still counts as true.
    bool login(const qw::login_answer& a = qw::login_answer{}, const std::string& account = "q01") {
        front.auto_login(a);
        const size_t before = spi.count("OnRspUserLogin");
        KORVAUserLoginField f = login_field(account, "123456");
        return api->ReqUserLogin(&f) == 0 && spi.wait_count("OnRspUserLogin", before + 1);
    }
    // Every request package of a tid the front received so far.
    std::vector<std::string> sent(uint32_t tid) {
        std::vector<std::string> out;
        for (auto& r : front.of(tid)) {
            // Sequence gaps are the front's view after a clear or a refused post.
            EXPECT_EQ(std::string::npos, r.fault.find("length")) << tid;
            EXPECT_EQ(std::string::npos, r.fault.find("header")) << tid;
            out.push_back(r.bytes);
        }
        return out;
    }
    korva_test::quote_front front;
    recording_md_spi spi;
    KORVAMdApi* api = nullptr;
};

} // namespace quot_api_test
