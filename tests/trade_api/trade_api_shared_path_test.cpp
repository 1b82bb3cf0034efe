// The shared request path through its internal entry, and logins racing on two threads.
#include <string>
#include <thread>
#include <vector>

#include "BaseEncrypt.h"
#include "korva_keys.h"
#include "trade_api_fixture.h"

namespace trade_api_test {
namespace {

using korva_test::log_capture;
using body_t = ns_quarlo::pkg_logout_req; // a 17-byte body either endpoint takes

constexpr uint32_t k_op = body_t::pkg_opcode;

// Each test starts with both links connected but nobody logged in, so a test that needs a login
// asks for it itself.
class SharedPath : public ::testing::Test {
protected:
    void SetUp() override {
        if (first_named_interface().empty()) {
            GTEST_SKIP() << "no interface other than lo has an address: the login has no MAC to send";
        }
        ASSERT_TRUE(a.init_connected());
    }
    // Sends one request whose id sits at body offset 0, where the ordering test reads it back. The
    // account is copied without its NUL, so the terminator comes from the body being zeroed before
    // the callback runs. Returning 0 from the callback lets the request go out.
    int send(uint8_t ep, const char* account, uint32_t request_id) {
        return a.api->send_request<body_t>(ep, account, [&](body_t& b) {
            b.request_id_ = request_id;
            std::memcpy(b.account_id_, account, std::strlen(account));
            return 0;
        });
    }
    // Another thread takes and frees the endpoint's lock within a second.
    bool lock_is_free(uint8_t ep) {
        std::atomic<bool> done{false};
        // The lock is tried on a second thread because a blocked lock call cannot be given up,
        // while this thread can stop waiting after a second and report the failure.
        std::thread t([&] {
            auto* n = native();
            ep == 1 ? n->lock_trade() : n->lock_query();
            ep == 1 ? n->unlock_trade() : n->unlock_query();
            done = true;
        });
        const bool ok = wait_until([&] { return done.load(); }, 1s);
        if (!ok) {
            t.detach(); // a held lock is the failure; the thread cannot end
        } else {
            t.join();
        }
        return ok;
    }
    q5_api::q5_trader_api_imp* native() { return a.api->native(); }
    api_on_front a;
};

TEST_F(SharedPath, ChecksRunInOrderWithoutALock) {
    log_capture().clear();
    // Nobody is logged in yet, so even the right account gets 33.
    EXPECT_EQ(send(1, k_account, 1), 33);
    EXPECT_TRUE(log_capture().contains("check_input_param failed,tde_ret<33>\n"));
    ASSERT_TRUE(a.login(2));
    // Only the query front is logged in: a query passes, a trade request does not.
    EXPECT_EQ(send(2, k_account, 2), 0);
    EXPECT_EQ(send(1, k_account, 3), 33);
    log_capture().clear();
    // A well-formed account other than the one logged in gives 1, while the lower-case spelling of
    // the right one passes below: the comparison ignores case.
    EXPECT_EQ(send(2, "ACC002", 4), 1);
    EXPECT_TRUE(log_capture().contains("check_input_param failed,qry_ret<1>\n"));
    EXPECT_EQ(send(2, "acc001", 5), 0);
    // Thirteen characters, one over the limit of 12 that the log line names.
    EXPECT_EQ(send(2, "ACC0010000000", 6), 1);
    EXPECT_TRUE(log_capture().contains("[CheckAccount] ns_quarlo::TS_RET_USER_INVALID,len<12>\n"));
    ASSERT_TRUE(a.front.wait_count(link_t::query, k_op, 2, 10s));
    // The two accepted sends, ids 2 and 5, are already in. The pause gives a wrongly posted
    // refusal time to arrive before the exact counts are taken.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(a.front.count(link_t::query, k_op), 2u);
    EXPECT_EQ(a.front.count(link_t::trade, k_op), 0u);
}

TEST_F(SharedPath, ARefusalWhileFillingSendsNothingAndFreesTheLock) {
    ASSERT_TRUE(a.login_both());
    for (uint8_t ep : {1, 2}) {
        const int r = a.api->send_request<body_t>(ep, k_account, [](body_t& b) {
            // Dirties the whole body before refusing, so that bytes left behind in the buffer
            // would show up in the next request.
            std::memset(&b, 0x5a, sizeof(b));
            return 62;
        });
        // The callback's own code comes back to the caller unchanged.
        EXPECT_EQ(r, 62);
        EXPECT_TRUE(lock_is_free(ep));
        EXPECT_TRUE(a.api->send_request<body_t>(ep, k_account, [](body_t&) { return 0; }) == 0);
        const link_t l = ep == 1 ? link_t::trade : link_t::query;
        ASSERT_TRUE(a.front.wait_count(l, k_op, 1, 10s));
        // Index 0 is the first package of this opcode the front received on the link. Had the
        // refused one gone out, it would be found here, full of 0x5a instead of zeros.
        const std::string b = body_of(a.front.of(l, k_op)[0]);
        EXPECT_TRUE(zeros(b, 0, 17)) << "the next request goes out zeroed";
    }
}

// Four threads post 40,000 requests through one endpoint. The front must see an unbroken sequence
// overall and each thread's own requests in the order that thread sent them.
TEST_F(SharedPath, FourThreadsPostInOneOrder) {
    ASSERT_TRUE(a.login(1));
    constexpr int k_threads = 4;
    constexpr uint32_t k_each = 10000;
    std::vector<std::thread> ts;
    std::atomic<int> failed{0};
    for (int t = 0; t < k_threads; ++t) {
        ts.emplace_back([&, t] {
            for (uint32_t i = 0; i < k_each; ++i) {
                int r;
                // The id carries the thread in its top byte and the counter in the low 24 bits:
                // thread 3 at i = 9999 sends 0x0300270F. A result of 6 is retried with the same
                // id, so waiting for room leaves no gap in the numbering.
                while ((r = send(1, k_account, static_cast<uint32_t>(t) << 24 | i)) == 6) {
                    std::this_thread::yield(); // ring full: the engine drains it
                }
                failed += r != 0 ? 1 : 0;
            }
        });
    }
    for (auto& t : ts) {
        t.join();
    }
    EXPECT_EQ(failed.load(), 0);
    EXPECT_TRUE(lock_is_free(1));
    ASSERT_TRUE(a.front.wait_count(link_t::trade, k_op, k_threads * k_each, 60s));
    const auto pkgs = a.front.of(link_t::trade, k_op);
    // Holds the counter expected next from each thread.
    std::vector<uint32_t> next(k_threads, 0);
    uint64_t seq_base = 0;
    bool in_order = true;
    for (size_t i = 0; i < pkgs.size(); ++i) {
        const uint64_t seq = korva_test::get_le(pkgs[i].data(), 24, 8);
        if (i == 0) {
            seq_base = seq;
        }
        // The first package sets the base, so the check does not depend on how many packages the
        // login used up. A lost, repeated or swapped package breaks the equality.
        in_order = in_order && seq == seq_base + i;
        const uint32_t id = body_u32(pkgs[i], 0);
        const uint32_t t = id >> 24;
        // The order of the conditions matters: t is checked against k_threads before it indexes
        // next, and the counter advances only while everything so far was in order.
        in_order = in_order && t < k_threads && (id & 0xffffff) == next[t]++;
    }
    EXPECT_TRUE(in_order) << "each thread's requests in its order, the sequence unbroken";
}

TEST(TradeApiLogins, TwoLoginsAtOnceRememberOneAccount) {
    if (first_named_interface().empty()) {
        GTEST_SKIP() << "no interface other than lo has an address: the login has no MAC to send";
    }
    // Which thread gets in first differs from run to run, so the race is repeated on a fresh api
    // each time.
    for (int round = 0; round < 5; ++round) {
        api_on_front a;
        ASSERT_TRUE(a.init_connected());
        // Starts at -1 so that a result that was not stored cannot pass for the success code 0.
        std::atomic<int> r1{-1};
        std::atomic<int> r2{-1};
        std::thread t1([&] {
            auto f = login_field(1, "ACC001");
            r1 = a.api->ReqUserLogin(&f);
        });
        std::thread t2([&] {
            auto f = login_field(2, "ACC777");
            r2 = a.api->ReqUserLogin(&f);
        });
        t1.join();
        t2.join();
        // Either both were the first (one remembered, the other compared) or one came later.
        EXPECT_TRUE((r1 == 0) != (r2 == 0)) << r1 << " " << r2;
        // Room for 12 characters and the NUL.
        char remembered[13];
        a.api->copy_account_id(remembered);
        EXPECT_STREQ(remembered, r1 == 0 ? "ACC001" : "ACC777");
    }
}

TEST(TradeApiLogins, LoginAndLogoutAgainstAFrontThatAnswersAtOnce) {
    if (first_named_interface().empty()) {
        GTEST_SKIP() << "no interface other than lo has an address: the login has no MAC to send";
    }
    api_on_front a;
    // Answers each logout request 1003 with a 1004 that carries back the first four body bytes of
    // the request.
    a.front.script_answer(link_t::query, 1003, [](const std::string& pkg) {
        trade_fixtures::package_image p(1004, 23);
        p.u32(0, body_u32(pkg, 0));
        return std::string(p.bytes().begin(), p.bytes().end());
    });
    ASSERT_TRUE(a.init_connected());
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(a.login(2)) << i;
        // The status is polled, since the login callback and the status change need not be seen at
        // the same moment. It reads 3 once logged in and 1 again after the logout.
        ASSERT_TRUE(wait_until([&] { return a.api->qry_login_status() == 3; }, 5s)) << i;
        auto o = logout_field(2);
        ASSERT_EQ(a.api->ReqUserLogout(&o), 0);
        // Asking for i + 1 callbacks demands a new one in each round; those of earlier rounds
        // cannot satisfy the wait.
        ASSERT_TRUE(a.spi.wait("logout", static_cast<size_t>(i) + 1, 2)) << i;
        ASSERT_TRUE(wait_until([&] { return a.api->qry_login_status() == 1; }, 5s)) << i;
    }
}

TEST(TradeApiLogins, InjectedCollectorResults) {
    if (first_named_interface().empty()) {
        GTEST_SKIP() << "no interface other than lo has an address: the login has no MAC to send";
    }
    // The collector's outer form: SM4-CBC and Base64 of the text with its NUL.
    const auto seal = [](const std::string& text) {
        std::vector<uint8_t> in(text.begin(), text.end());
        in.push_back(0);
        std::vector<uint8_t> out(4096);
        // Passes the buffer's capacity in and gets the encoded length back.
        int len = static_cast<int>(out.size());
        EXPECT_EQ(korvaEncrypt::CBaseEncrypt::EncryptWithBase64(ENCRYPT_TYPE_OPENSSL_SM4_CBC, ENCRYPT_KEY, in.data(),
                                                                static_cast<int>(in.size()), out.data(), &len),
                  0);
        return std::string(reinterpret_cast<char*>(out.data()), static_cast<size_t>(len));
    };
    const std::string long_item(600, 'x');
    // For each case: what the collector returns, the text it hands over, the login's expected
    // code, the item expected in the package and the length sent with it. The long text has 2 +
    // 600 + 3 = 605 characters; the package carries the first 512 but still reports 605. The text
    // with two separators instead of three is refused with 152, and a collector result of -6 does
    // not stop the login.
    struct {
        int result;
        std::string text;
        int code;
        std::string sent;
        uint32_t len;
    } const cases[] = {
        {0, "not base64 at all!", 151, "", 0},
        {0, seal("1@abc@0"), 152, "", 0},
        {-6, seal("1@abc@3@probe failed"), 0, "1@abc@3@probe failed", 20},
        {0, seal("1@" + long_item + "@0@"), 0, ("1@" + long_item + "@0@").substr(0, 512), 605},
        {0, "", 0, "", 0},
    };
    for (const auto& c : cases) {
        api_on_front a;
        a.api->set_system_info_collector(&fake_collector::collect);
        // These are static members shared by all cases, so both are set anew before each login.
        fake_collector::result = c.result;
        fake_collector::text = c.text;
        ASSERT_TRUE(a.init_connected());
        auto f = login_field(1);
        ASSERT_EQ(a.api->ReqUserLogin(&f), c.code) << c.text;
        // A refused collector text fails the login before it counts as started: the status stays
        // at 1.
        if (c.code != 0) {
            EXPECT_EQ(a.api->trade_login_status(), 1);
            continue;
        }
        ASSERT_TRUE(a.front.wait_count(link_t::trade, 1001, 1, 10s));
        const std::string pkg = a.front.of(link_t::trade, 1001)[0];
        // The item takes 512 bytes from offset 269, so its terminator is at 269 + 512 = 781. The
        // untruncated length follows at 847.
        EXPECT_EQ(text_at(body_of(pkg), 269, 512), c.sent);
        EXPECT_EQ(body_of(pkg)[781], 0);
        EXPECT_EQ(body_u32(pkg, 847), c.len);
    }
}

} // namespace
} // namespace trade_api_test
