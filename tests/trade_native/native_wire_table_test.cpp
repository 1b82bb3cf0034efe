// Every package type the native layer registers, sent by the scripted front
// over each link at its minimum body, reaches the typed receive and its
// handler; a reopen that fails is logged and retried every tick.
//
// "Reached" is read off the typed receive's own line, written in the branch
// that calls the handler, so the test does not depend on what each handler does.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "native_fixture.h"
#include "pkg_catalogue.h"

using namespace native_test;
using korva_test::log_capture;
using korva_test::make_pkg;

namespace {

constexpr scripted_trade_front::link k_trade = scripted_trade_front::trade;
constexpr scripted_trade_front::link k_query = scripted_trade_front::query;

std::string dispatch_line(int type, std::uint32_t opcode, std::uint32_t len) {
    return "ep=" + std::to_string(type) + ",op=" + std::to_string(opcode) + ",len=" + std::to_string(len) + "\n";
}

std::vector<const ns_quarlo::pkg_desc*> answer_types() {
    std::vector<const ns_quarlo::pkg_desc*> out;
    for (const ns_quarlo::pkg_desc& d : ns_quarlo::pkg_catalogue) {
        if (!ns_quarlo::is_request(d.kind)) {
            out.push_back(&d);
        }
    }
    return out;
}

// Waits until every line is logged; names the first one missing.
::testing::AssertionResult all_logged(const std::vector<std::string>& lines, std::chrono::milliseconds d) {
    const auto end = std::chrono::steady_clock::now() + d;
    for (const auto& l : lines) {
        while (!log_capture().contains(l)) {
            if (std::chrono::steady_clock::now() > end) {
                return ::testing::AssertionFailure() << "never logged: " << l;
            }
            std::this_thread::sleep_for(2ms);
        }
    }
    return ::testing::AssertionSuccess();
}

TEST(native_wire_table, every_registered_type_reaches_its_handler_on_both_links) {
    native_on_front n;
    log_capture().clear();
    ASSERT_TRUE(n.front.ok());
    ASSERT_EQ(n.start(), 0);
    ASSERT_TRUE(n.wait_up(1));
    ASSERT_TRUE(n.wait_up(2));
    const auto types = answer_types();
    ASSERT_EQ(types.size(), 57u);

    std::vector<std::string> expected;
    for (int type : {1, 2}) {
        expected.push_back("ep=" + std::to_string(type) + ",op=" + std::to_string(nm_tarn_api::ZUB_OPCODE_CONNECTED) +
                           ",len=");
    }
    EXPECT_TRUE(all_logged(expected, 5s));

    // Trade whole, query in fragments: the typed receive sees each package once, whole.
    for (auto link : {k_trade, k_query}) {
        const int type = link == k_trade ? 1 : 2;
        std::string wire;
        for (const ns_quarlo::pkg_desc* d : types) {
            wire += make_pkg(d->opcode, std::string(d->body, '\0'));
            expected.push_back(dispatch_line(type, d->opcode, d->body));
        }
        ASSERT_TRUE(link == k_trade ? n.front.peer(link).send_bytes(wire)
                                    : n.front.peer(link).send_fragmented(wire, 15, 1400));
    }
    EXPECT_TRUE(all_logged(expected, 20s));
    EXPECT_FALSE(log_capture().contains("check err,type = "));
    EXPECT_EQ(n.spi.count("on_front_disconnected"), 0u);

    for (auto link : {k_trade, k_query}) {
        const int type = link == k_trade ? 1 : 2;
        n.front.peer(link).drop_connection();
        ASSERT_TRUE(n.wait_down(static_cast<uint16_t>(type)));
        EXPECT_TRUE(log_capture().contains("ep=" + std::to_string(type) +
                                           ",op=" + std::to_string(nm_tarn_api::ZUB_OPCODE_CLOSED) + ",len="));
    }
}

// The level callers test drops to WARN when a layer is made; the logger's own stays.
TEST(native_wire_table, a_new_layer_lets_warn_and_above_through) {
    auto* h = nm_tarn_api::singleton<nm_tarn_api::smart_log_handler, 0>::inst();
    h->set_log_level(LOG_LEVEL_DEBUG, LOG_LEVEL_CHECK);
    {
        q5_api::q5_trader_api_imp imp;
        EXPECT_EQ(h->get_level(), LOG_LEVEL_WARN);
        log_capture().clear();
        SMART_LOG(LOG_LEVEL_INFO, q5ftdcapi::k_trade_log_module, "info line\n");
        SMART_LOG(LOG_LEVEL_WARN, q5ftdcapi::k_trade_log_module, "warn line\n");
        EXPECT_FALSE(log_capture().contains("info line"));
        EXPECT_TRUE(log_capture().contains("warn line"));
        h->logger()->log(LOG_LEVEL_DEBUG, __FILE__, __LINE__, __func__, 0, "logger line\n");
        EXPECT_TRUE(log_capture().contains("logger line")); // the logger still writes DEBUG
    }
    h->set_log_level(LOG_LEVEL_DEBUG, LOG_LEVEL_CHECK);
}

// Holds every free descriptor below a lowered soft limit, so that a new socket
// cannot be made; gives them back and restores the limit when it goes.
class descriptor_squeeze {
public:
    descriptor_squeeze() {
        ::getrlimit(RLIMIT_NOFILE, &old_);
        int top = 0;
        for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
            top = std::max(top, std::atoi(e.path().filename().c_str()));
        }
        rlimit lowered = old_;
        lowered.rlim_cur = static_cast<rlim_t>(top) + 1;
        ok_ = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~descriptor_squeeze() {
        for (int fd : held_) {
            ::close(fd);
        }
        ::setrlimit(RLIMIT_NOFILE, &old_);
    }
    bool ok() const { return ok_; }
    // Takes whatever descriptor has come free since the last call.
    void grab() {
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) {
            held_.push_back(fd);
        }
    }

private:
    rlimit old_{};
    bool ok_ = false;
    std::vector<int> held_;
};

// A refused connect fails after the reopen, in its close notice; a reopen that
// cannot even make its socket is logged and tried again every tick.
TEST(native_wire_table, failed_reopen_is_logged_and_retried_every_tick) {
    native_on_front n;
    ASSERT_TRUE(n.front.ok());
    ASSERT_EQ(n.start(), 0);
    ASSERT_TRUE(n.wait_up(1));
    ASSERT_TRUE(n.wait_up(2));
    ASSERT_TRUE(n.front.peer(k_trade).refuse(true));
    n.front.peer(k_trade).drop_connection();
    ASSERT_TRUE(n.wait_down(1));
    const std::string line = "base_ep.on_timer reopen failed,result=";
    {
        descriptor_squeeze squeeze;
        ASSERT_TRUE(squeeze.ok());
        log_capture().clear();
        // A connect attempt in flight gives its descriptor back when it fails: take that one too.
        EXPECT_TRUE(wait_until(
            [&] {
                squeeze.grab();
                return log_capture().count(line) >= 5;
            },
            5s));
        EXPECT_TRUE(log_capture().contains(", type=1\n"));
        EXPECT_FALSE(log_capture().contains(", type=2\n")); // the query link is up
        EXPECT_EQ(n.spi.count("on_front_connected", 1), 1u);
    }
    ASSERT_TRUE(n.front.peer(k_trade).refuse(false));
    EXPECT_TRUE(n.wait_up(1, 2, 5s));
    EXPECT_EQ(n.spi.count("on_front_disconnected", 2), 0u);
}

} // namespace
