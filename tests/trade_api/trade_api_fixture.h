/*
 * Runs a trader Api object against a scripted front and lets a test wait for its callbacks and
 * inspect them. The fixture scripts both login answers first; init_connected() then connects and
 * login() sends a request and blocks until its callback is recorded. The recording Spi copies each
 * callback's data under a mutex and wakes waiters, so the test thread reads copies and not the
 * Api's pointers. Stub tools are put on PATH once for the whole program, and the collector's state
 * is static, so both are shared between tests. The last helpers pick apart packages as raw bytes.
 */
#pragma once
// A trade Api on a scripted trade front, with a Spi that records the session callbacks, stub
// host tools first on PATH and a replaceable terminal collector.

#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Q5FtdcTraderApiImp.h"
#include "log_capture.h"
#include "scripted_trade_front.h"
#include "trade_fixtures/wire_image.h"
#include "wait_until.h"

namespace trade_api_test {

using namespace std::chrono_literals;
using korva_test::scripted_trade_front;
using link_t = scripted_trade_front::link;
using namespace q5ftdcapi;

// The request and reply builders share these, so a login and its scripted answer name the same
// account. The two session numbers differ so that a test can tell which front answered.
constexpr const char* k_account = "ACC001";
constexpr const char* k_password = "123456";
constexpr uint32_t k_account_no = 1001;
constexpr uint32_t k_trade_session = 55;
constexpr uint32_t k_query_session = 66;

using korva_test::wait_until;
// Most waits here end on success: room for loaded machines.
inline bool wait_until(const std::function<bool()>& pred) {
    // Polling returns soon after the condition holds, so the long limit costs time only when a
    // wait fails.
    return korva_test::wait_until(pred, std::chrono::seconds(10));
}

// A non-"lo" interface with an address: the one the login takes its MAC from on loopback.
inline std::string first_named_interface() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return {};
    }
    std::string name;
    for (const ifaddrs* a = list; a != nullptr && name.empty(); a = a->ifa_next) {
        // getifaddrs can list an interface without an address, so the null test must come before
        // any use of ifa_addr.
        if (a->ifa_addr == nullptr || std::strcmp(a->ifa_name, "lo") == 0) {
            continue;
        }
        char host[NI_MAXHOST];
        // 16 and 28 are the sizes of the IPv4 and IPv6 socket addresses.
        const socklen_t size = a->ifa_addr->sa_family == AF_INET ? 16 : 28;
        // Serves as a filter: the host text is not used, but entries of other families, such as
        // Linux packet addresses, fail here and are passed over.
        if (getnameinfo(a->ifa_addr, size, host, sizeof(host), nullptr, 0, NI_NUMERICHOST) == 0) {
            name = a->ifa_name;
        }
    }
    // name owns its copy of the text, so it outlives the list.
    freeifaddrs(list);
    return name;
}

// The MAC of an interface as /sys gives it, without the colons.
inline std::string sys_mac(const std::string& ifname) {
    // If the file cannot be opened, the line stays empty and so does the result. Otherwise
    // "02:42:ac:11:00:02" becomes "0242ac110002", with the letter case kept.
    std::ifstream in("/sys/class/net/" + ifname + "/address");
    std::string text;
    std::getline(in, text);
    std::string out;
    for (char c : text) {
        if (c != ':') {
            out += c;
        }
    }
    return out;
}

// smartctl and dmidecode stubs first on PATH for the whole test program.
class stub_tools_env : public ::testing::Environment {
public:
    // googletest calls this before the first test, so the changed PATH is in place for every Api
    // object a test creates.
    void SetUp() override {
        dir_ = korva_test::make_temp_dir("trade_api_tools_");
        for (const char* tool : {"smartctl", "dmidecode"}) {
            const std::string path = dir_ + "/" + tool;
            // The temporary stream closes at the end of this statement, so the script is complete
            // before it is made executable. The stub prints nothing and succeeds.
            std::ofstream(path) << "#!/bin/sh\nexit 0\n";
            chmod(path.c_str(), 0755);
        }
        const char* old = getenv("PATH");
        // Putting the directory in front makes a lookup by name find the stubs first, while other
        // tools still resolve through the old PATH.
        setenv("PATH", (dir_ + ":" + (old != nullptr ? old : "/usr/bin:/bin")).c_str(), 1);
    }

private:
    std::string dir_;
};
// Being inline, the variable is initialized once even if several sources include the header.
// googletest takes ownership of the object, so nothing here may delete it.
inline ::testing::Environment* const g_stub_tools = ::testing::AddGlobalTestEnvironment(new stub_tools_env);

// Only the field matching name is filled in; the others keep their initial values. error means
// something only when has_error is true.
struct call {
    std::string name;
    uint16_t type = 0;
    bool has_error = false;
    CQ5FtdcRspErrorField error{};
    CQ5FtdcRspUserLoginField login{};
    CQ5FtdcRspUserLogoutInfoField logout{};
    CQ5FtdcRspResetPasswordField reset{};
};

// Records the session callbacks; hook, when set, runs inside each before it is recorded.
class recording_trader_spi : public CQ5FtdcTraderSpi {
public:
    // Runs without mu_ held, so it may call count() or last(), but the current call is not in the
    // list yet. Access to it is not synchronized: set it before callbacks can arrive.
    std::function<void(const std::string&)> hook;

    void OnFrontConnected(TQ5FtdcApiType t) override { add(make("connected", t)); }
    void OnFrontDisconnected(TQ5FtdcApiType t) override { add(make("disconnected", t)); }
    // r is read unconditionally and must not be null, whereas a null e is recorded as has_error ==
    // false.
    void OnRspUserLogin(CQ5FtdcRspUserLoginField* r, CQ5FtdcRspErrorField* e) override {
        call c = make("login", r->SessionType, e);
        c.login = *r;
        add(c);
    }
    void OnRspUserLogout(CQ5FtdcRspUserLogoutInfoField* r, CQ5FtdcRspErrorField* e) override {
        call c = make("logout", r->SessionType, e);
        c.logout = *r;
        add(c);
    }
    void OnRspResetPassword(CQ5FtdcRspResetPasswordField* r, CQ5FtdcRspErrorField* e) override {
        // This callback carries no session type, so 0 is stored; searches for resets should leave
        // type at its default, which matches any.
        call c = make("reset", 0, e);
        c.reset = *r;
        add(c);
    }

    size_t count(const std::string& name, uint16_t type = 0) {
        std::lock_guard<std::mutex> lk(mu_);
        size_t n = 0;
        for (const auto& c : calls_) {
            n += c.name == name && (type == 0 || c.type == type) ? 1 : 0;
        }
        return n;
    }
    // n is the total recorded since the start, not the number of new calls, so earlier calls can
    // satisfy it at once. To wait for a new one, take count() first and pass that plus one.
    // Returns false on time-out.
    bool wait(const std::string& name, size_t n = 1, uint16_t type = 0, std::chrono::milliseconds d = 10s) {
        std::unique_lock<std::mutex> lk(mu_);
        return cv_.wait_for(lk, d, [&] {
            size_t k = 0;
            for (const auto& c : calls_) {
                k += c.name == name && (type == 0 || c.type == type) ? 1 : 0;
            }
            return k >= n;
        });
    }
    // The latest call of that name (and type).
    call last(const std::string& name, uint16_t type = 0) {
        std::lock_guard<std::mutex> lk(mu_);
        for (auto it = calls_.rbegin(); it != calls_.rend(); ++it) {
            if (it->name == name && (type == 0 || it->type == type)) {
                return *it;
            }
        }
        // Without a match the result has an empty name, which tells it apart from a recorded call.
        return call{};
    }
    size_t total() {
        std::lock_guard<std::mutex> lk(mu_);
        return calls_.size();
    }

private:
    static call make(const char* name, uint16_t t, const CQ5FtdcRspErrorField* e = nullptr) {
        call c;
        c.name = name;
        c.type = t;
        c.has_error = e != nullptr;
        if (e != nullptr) {
            c.error = *e;
        }
        return c;
    }
    void add(const call& c) {
        if (hook) {
            hook(c.name);
        }
        {
            // The inner scope releases the mutex before the notification, so a woken waiter can
            // take it straight away.
            std::lock_guard<std::mutex> lk(mu_);
            calls_.push_back(c);
        }
        cv_.notify_all();
    }
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<call> calls_;
};

// A non-zero error still comes with the account and session filled in.
inline korva_test::login_reply reply(uint32_t session, uint16_t error = 0, uint8_t version = 3) {
    korva_test::login_reply r;
    r.error_id = error;
    r.account_id = k_account;
    r.account_no = k_account_no;
    r.session_id = session;
    r.server_version = version;
    return r;
}

inline CQ5FtdcReqUserLoginField login_field(uint16_t type, const char* account = k_account,
                                            const char* password = k_password) {
    CQ5FtdcReqUserLoginField f;
    // Clears the whole record, so fields not set below are zero and texts shorter than their field
    // end in a NUL.
    std::memset(&f, 0, sizeof(f));
    f.RequestID = 7;
    // The copy is capped at the field's size, so a text that fills the field is stored without a
    // terminating NUL.
    std::memcpy(f.AccountID, account, std::min(sizeof(f.AccountID), std::strlen(account)));
    std::memcpy(f.Password, password, std::min(sizeof(f.Password), std::strlen(password)));
    std::strcpy(f.AppID, "app1");
    std::strcpy(f.AuthCode, "ac");
    f.SessionType = type;
    return f;
}

inline CQ5FtdcReqUserLogoutField logout_field(uint16_t type) {
    CQ5FtdcReqUserLogoutField f;
    std::memset(&f, 0, sizeof(f));
    f.RequestID = 8;
    std::strcpy(f.AccountID, k_account);
    f.SessionType = type;
    return f;
}

// Terminal collector results the real one cannot give.
struct fake_collector {
    // collect() has no object to work on, so its inputs and its counter are static and carry over
    // from test to test: set them before each use. Only the counter is atomic.
    static inline std::atomic<int> calls{0};
    static inline int result = 0;
    static inline std::string text; // what it writes (already encrypted), its length reported
    static int collect(char* out, int* len, unsigned) {
        calls.fetch_add(1);
        // On entry *len is the room in out. A text of 400 bytes with room for 300 copies 300 and
        // still reports 400.
        std::memcpy(out, text.data(), std::min<size_t>(text.size(), static_cast<size_t>(*len)));
        *len = static_cast<int>(text.size());
        return result;
    }
};

// One Api object on its own scripted front; the front answers logins with sessions 55 and 66.
template <class Spi>
struct basic_api_on_front {
    basic_api_on_front() {
        api = static_cast<CQ5FtdcTraderApiImp*>(CQ5FtdcTraderApi::CreateCQ5FtdcTraderApi());
        // Both answers are scripted before init() can connect, so no login finds the front without
        // one.
        front.script_login(scripted_trade_front::trade, reply(k_trade_session));
        front.script_login(scripted_trade_front::query, reply(k_query_session));
    }
    // Releases the Api while spi and front still exist, since members are destroyed after this
    // body. A test that releases the Api itself must set api to null.
    ~basic_api_on_front() {
        if (api != nullptr) {
            api->Release();
        }
    }
    int init() {
        return api->Init(front.front(scripted_trade_front::trade).c_str(),
                         front.front(scripted_trade_front::query).c_str(), &spi, -1, -1);
    }
    // Short-circuits: if Init fails there is no waiting, otherwise both session types must report
    // connected.
    bool init_connected() { return init() == 0 && spi.wait("connected", 1, 1) && spi.wait("connected", 1, 2); }
    // Logs in on one front and waits for the answer.
    bool login(uint16_t type) {
        // Counting first keeps an earlier login of this type from ending the wait. True means that
        // an answer came, even one carrying an error; last("login", type) shows which.
        const size_t before = spi.count("login", type);
        auto f = login_field(type);
        return api->ReqUserLogin(&f) == 0 && spi.wait("login", before + 1, type);
    }
    bool login_both() { return login(1) && login(2); }

    scripted_trade_front front;
    Spi spi;
    CQ5FtdcTraderApiImp* api = nullptr;
};
using api_on_front = basic_api_on_front<recording_trader_spi>;

// Expects a whole package: substr throws if it is shorter than the header.
inline std::string body_of(const std::string& pkg) { return pkg.substr(trade_fixtures::hdr_size); }
// Also takes the whole package but counts off from the body, so off 4 reads at byte 48.
inline uint32_t body_u32(const std::string& pkg, size_t off) {
    return static_cast<uint32_t>(korva_test::get_le(pkg.data(), trade_fixtures::hdr_size + off, 4));
}
// The range excludes to, and an empty range counts as zeros. The caller keeps to within the body's
// size.
inline bool zeros(const std::string& body, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
        if (body[i] != '\0') {
            return false;
        }
    }
    return true;
}
// Takes the body without its header and stops at the first NUL or after width bytes, so a
// completely filled field is read correctly.
inline std::string text_at(const std::string& body, size_t off, size_t width) {
    return std::string(body.c_str() + off, ::strnlen(body.c_str() + off, width));
}

} // namespace trade_api_test
