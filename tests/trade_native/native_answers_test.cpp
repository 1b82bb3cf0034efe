// The native trade layer's answers end to end on a scripted trade front: login
// answers and the private-flow file, refusals, subscriptions, kicks, the
// private flow across logins and link losses, and the UDP order path.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "native_fixture.h"
#include "scripted_flow_store.h"

using namespace native_test;
using korva_test::get_le;
using korva_test::log_capture;
using korva_test::login_reply;
using korva_test::scripted_flow_store;
using korva_test::zero_pkg;

namespace {

constexpr scripted_trade_front::link k_trade = scripted_trade_front::trade;
constexpr scripted_trade_front::link k_query = scripted_trade_front::query;
const std::string k_account = "8001";
// A relative name, so the file appears in the directory the test runs in. The middle part is the
// account.
const std::string k_file = "private_flow_8001.dat";

// A missing file reads as an empty string, which file_no depends on.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
// The last delivered number is kept in the first four bytes, low byte first. A missing or short
// file gives 0xFFFFFFFF, which no test here expects as a number.
uint32_t file_no(const std::string& path = k_file) {
    const std::string b = read_file(path);
    return b.size() >= 4 ? static_cast<uint32_t>(get_le(b.data(), 0, 4)) : 0xFFFFFFFFu;
}
// Overwrites the number in place through a descriptor of its own, without truncating, so the
// mapping the api holds stays valid and shows the new value. The file must exist already: a
// successful login has to come first.
void set_file_no(uint32_t n, const std::string& path = k_file) {
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, &n, sizeof(n), 0), 4);
    ::close(fd);
}
// Counts the lines of the process's memory map that name the file, which shows whether repeated
// logins pile up mappings.
size_t mappings_of(const std::string& name) {
    std::ifstream in("/proc/self/maps");
    std::string line;
    size_t n = 0;
    while (std::getline(in, line)) {
        n += line.find(name) != std::string::npos ? 1 : 0;
    }
    return n;
}
login_reply reply(uint16_t err = 0, const std::string& date = "20261215") {
    login_reply r;
    r.error_id = err;
    r.account_no = 8001;
    r.trading_date = date;
    return r;
}

class answers : public ::testing::Test {
protected:
    void SetUp() override {
        // A file left by an earlier run would bring its old number and date into this test.
        std::remove(k_file.c_str());
        ASSERT_TRUE(n.front.ok());
        ASSERT_EQ(n.start(), 0);
        ASSERT_TRUE(n.wait_up(1));
        ASSERT_TRUE(n.wait_up(2));
    }
    void TearDown() override {
        // The api is joined before the file goes, so nothing still running works on it during the
        // cleanup.
        n.imp->join();
        std::remove(k_file.c_str());
    }
    // Returns once the whole answer has been handled, not only its callback.
    bool login(uint16_t type, const login_reply& r = reply(), const std::string& acct = k_account) {
        // The callback can be seen while the rest of the answer is still being handled, for
        // example the file update, so a sync on the same link follows.
        return n.login(type, r, acct) && sync(type == 1 ? k_trade : k_query);
    }
    // Everything the link sent before this has been handled once its answer is seen.
    bool sync(scripted_trade_front::link l) {
        // Sends a zeroed 1543 and waits for one more callback than before. A link is handled in
        // order, so this covers what was sent earlier on the same link but says nothing about the
        // other one.
        const size_t before = n.spi.count("on_rsp_server_time");
        return n.front.send(l, zero_pkg(1543, ns_quarlo::find_pkg(1543)->body)) &&
               n.spi.wait_count("on_rsp_server_time", before + 1, 5s);
    }
    // Both links logged in, a replay from the start asked for.
    bool replaying_from_start() {
        // Subscribing before the login makes the query login's answer trigger the replay request.
        n.imp->subscribe_private_topic(2, 0);
        return login(1) && login(2) && n.front.wait_count(k_query, 1038, 1, 5s);
    }
    std::vector<std::string> pf_reqs() {
        std::vector<std::string> out;
        for (const auto& p : n.front.of(k_query, 1038)) {
            // Drops the 44-byte header, so the offsets used on these strings count from the start
            // of the body.
            out.push_back(p.substr(44));
        }
        return out;
    }
    native_on_front n;
};

TEST_F(answers, login_answers_and_the_private_flow_file) {
    ASSERT_TRUE(login(1));
    std::string b = read_file(k_file);
    ASSERT_EQ(b.size(), 4096u);
    // The layout is a four-byte number, then the date with its NUL in bytes 4 to 12, then zeros up
    // to 4,096.
    EXPECT_EQ(get_le(b.data(), 0, 4), 0u);
    EXPECT_EQ(b.substr(4, 9), std::string("20261215\0", 9));
    EXPECT_EQ(b.substr(13), std::string(4096 - 13, '\0'));

    // A number the api would not reach by itself here, so that keeping it and resetting it can be
    // told apart.
    set_file_no(42);
    ASSERT_TRUE(login(2));
    EXPECT_EQ(file_no(), 42u) << "same date keeps the number";
    // The error answer carries a newer date on purpose: if errors were taken into account, this
    // would reset the number and change the date.
    ASSERT_TRUE(login(1, reply(9, "20261216")));
    EXPECT_EQ(file_no(), 42u) << "an error answer never resets it";
    EXPECT_EQ(read_file(k_file).substr(4, 8), "20261215");
    ASSERT_TRUE(login(1, reply(0, "20261216")));
    EXPECT_EQ(file_no(), 0u);
    EXPECT_EQ(read_file(k_file).substr(4, 8), "20261216");
    // Logging in again and again on both links must reuse the one mapping.
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(login(i % 2 == 0 ? 1 : 2, reply(0, "20261216")));
    }
    EXPECT_EQ(mappings_of(k_file), 1u);
    EXPECT_EQ(pf_reqs().size(), 0u) << "no subscription, no replay";
}

TEST_F(answers, accounts_unfit_for_a_file_name_load_no_file_and_ask_no_replay) {
    n.imp->subscribe_private_topic(2, 0);
    // Two names with path separators, one of 13 characters, one over the limit, and an empty one.
    // The login itself still succeeds for each; what fails is loading the file, and with it the
    // replay.
    for (const std::string acct : {"../x", "a/b", "abcdefghijklm", ""}) {
        log_capture().clear();
        ASSERT_TRUE(login(2, reply(), acct)) << acct;
        EXPECT_TRUE(log_capture().contains("load_pf_file failed: errmsg:")) << acct;
        EXPECT_TRUE(log_capture().contains(" pkg_login_rsp load_pf_file fail\n")) << acct;
    }
    std::this_thread::sleep_for(5 * k_tick);
    EXPECT_EQ(pf_reqs().size(), 0u);
    struct stat st;
    EXPECT_NE(::stat("x.dat", &st), 0);
    EXPECT_NE(::stat("private_flow_a", &st), 0);
    EXPECT_NE(::stat("private_flow_abcdefghijklm.dat", &st), 0);
    EXPECT_NE(::stat("private_flow_.dat", &st), 0);
}

TEST_F(answers, subscriptions_and_the_replay_request) {
    log_capture().clear();
    // 0 and 5 lie outside the accepted types and are turned down with a log line.
    n.imp->subscribe_private_topic(0, 0);
    n.imp->subscribe_private_topic(5, 0);
    EXPECT_TRUE(log_capture().contains("subscribe_private_topic sub_type err \n"));

    // Type 3 starts from the file's number; neither an error answer nor a trade answer asks.
    n.imp->subscribe_private_topic(3, 0);
    log_capture().clear();
    ASSERT_TRUE(login(2, reply(3)));
    EXPECT_TRUE(log_capture().contains("pkg_login_rsp query login fail... \n"));
    // This trade login also creates the file that set_file_no opens next.
    ASSERT_TRUE(login(1));
    set_file_no(17);
    std::this_thread::sleep_for(3 * k_tick);
    EXPECT_EQ(pf_reqs().size(), 0u);
    ASSERT_TRUE(login(2));
    ASSERT_TRUE(n.front.wait_count(k_query, 1038, 1, 5s));
    auto r = pf_reqs();
    ASSERT_EQ(r.size(), 1u);
    ASSERT_EQ(r[0].size(), 39u);
    // The expected start request: the number to start from at 4, the subscription type at 12, the
    // account number at 13 and the action at 30, where 1 is start and 2 is stop. Bytes 31 to 38
    // hold the stop number and stay zero in a start.
    std::string want(39, '\0');
    korva_test::put_le(want, 4, 17, 8);
    korva_test::put_le(want, 12, 3, 1);
    korva_test::put_le(want, 13, 8001, 4);
    korva_test::put_le(want, 30, 1, 1);
    EXPECT_EQ(r[0], want);

    // Type 1, taken over while logged in: every live notice at once, no request, no file write.
    n.imp->subscribe_private_topic(1, 0);
    scripted_flow_store store(n.front);
    std::this_thread::sleep_for(3 * k_tick);
    store.issue(1);
    store.issue(2);
    ASSERT_TRUE(n.spi.wait_flow(2, 5s));
    ASSERT_TRUE(login(2));
    std::this_thread::sleep_for(3 * k_tick);
    // Still the one request from type 3, although the query link has logged in again under type 1.
    // The file also keeps 17 after two deliveries.
    EXPECT_EQ(pf_reqs().size(), 1u);
    EXPECT_EQ(file_no(), 17u);
}

// Code 0 marks the case where the answer is a success but the callback refuses it; that case has
// no log line to look for.
struct refusal_case {
    uint16_t link;
    uint16_t code;
    bool trade_closed, query_closed;
    const char* line;
};

TEST(answers_refusal, refused_logins_close_their_links_for_good) {
    const char* k_limit = "[DISCONNECT] current connect num > max_session_num,discount tcp connect.\n";
    const char* k_version =
        "[check_version] api_version_[1.1.30.0] api_protocol_version[1.2.10.0] is not in supported_version_list, "
        "need to update proper api!!!\n";
    // 115 and a refusal by the callback close the link that logged in, while 95 closes both links
    // whichever one received it.
    const refusal_case cases[] = {
        {1, 115, true, false, k_limit}, {2, 115, false, true, k_limit}, {1, 95, true, true, k_version},
        {2, 95, true, true, k_version}, {1, 0, true, false, nullptr},   {2, 0, false, true, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "link " << c.link << " code " << c.code);
        native_on_front n;
        ASSERT_EQ(n.start(), 0);
        ASSERT_TRUE(n.wait_up(1) && n.wait_up(2));
        if (c.code == 0) {
            // Refused by the callback: a success answer not taken.
            n.imp->subscribe_private_topic(2, 0);
            // The refusal is made from inside the login callback, while the answer is still being
            // handled.
            n.spi.set_hook("on_rsp_login", [&] { n.imp->refuse_login_answer(); });
        }
        log_capture().clear();
        ASSERT_TRUE(n.login(c.link, reply(c.code), k_account));
        EXPECT_EQ(n.spi.count("on_rsp_login", c.link), 1u);
        if (c.line != nullptr) {
            EXPECT_TRUE(log_capture().contains(c.line));
        }
        if (c.trade_closed) {
            EXPECT_TRUE(n.wait_down(1));
        }
        if (c.query_closed) {
            EXPECT_TRUE(n.wait_down(2));
        }
        // Taken after the expected disconnects. A reconnect attempt during the following eight
        // ticks would raise a count.
        const size_t accepts[2] = {n.front.peer(k_trade).accept_count(), n.front.peer(k_query).accept_count()};
        std::this_thread::sleep_for(8 * k_tick);
        EXPECT_EQ(n.front.peer(k_trade).accept_count(), accepts[0]);
        EXPECT_EQ(n.front.peer(k_query).accept_count(), accepts[1]);
        EXPECT_EQ(n.spi.count("on_front_disconnected", 1), c.trade_closed ? 1u : 0u);
        EXPECT_EQ(n.spi.count("on_front_disconnected", 2), c.query_closed ? 1u : 0u);
        // In the callback cases a replay subscription is active, so a refused query login could
        // have asked for one here.
        EXPECT_EQ(n.front.count(k_query, 1038), 0u);
        EXPECT_EQ(n.front.count(c.link == 1 ? k_trade : k_query, korva_test::k_op_hb), 0u);
        // The refused link must not have been marked as logged in even for a moment, which the log
        // would show.
        EXPECT_FALSE(log_capture().contains("set_login_state type=" + std::to_string(c.link) + ",state=1"));
        n.imp->join();
        std::remove(k_file.c_str());
    }
}

// The acknowledgement repeats the notice's four body bytes when echo is set and carries zeros
// otherwise.
struct kick_case {
    scripted_trade_front::link link;
    uint32_t notice, ack;
    bool echo;
};

TEST(answers_kick, kicks_are_acknowledged_and_end_reconnecting) {
    const kick_case cases[] = {
        {k_trade, 1046, 1047, false},
        {k_trade, 1062, 1063, true},
        {k_query, 1525, 1526, true},
        {k_query, 1537, 1538, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.notice);
        native_on_front n;
        ASSERT_EQ(n.start(), 0);
        ASSERT_TRUE(n.wait_up(1) && n.wait_up(2));
        std::string body(4, '\0');
        // Four different bytes, so that a swapped byte order would show in the echo.
        korva_test::put_le(body, 0, 0x01020304u, 4);
        const size_t calls = n.spi.calls().size();
        ASSERT_TRUE(n.front.send(c.link, korva_test::make_pkg(c.notice, body)));
        ASSERT_TRUE(n.front.wait_count(c.link, c.ack, 1, 5s));
        const std::string ack = n.front.of(c.link, c.ack)[0];
        // The 44-byte header and four bytes of body.
        ASSERT_EQ(ack.size(), 48u);
        EXPECT_EQ(get_le(ack.data(), 44, 4), c.echo ? 0x01020304u : 0u);
        EXPECT_EQ(n.spi.calls().size(), calls) << "no Spi call";
        EXPECT_TRUE(n.front.peer(c.link).wait_connected(5s)) << "a kick does not close its link";
        const size_t accepts = n.front.peer(c.link).accept_count();
        // The kick leaves the link up, so the front drops it here. The disconnect is still
        // reported, but the accept count must stay the same: no new connection is made.
        n.front.peer(c.link).drop_connection();
        ASSERT_TRUE(n.wait_down(c.link == k_trade ? 1 : 2));
        std::this_thread::sleep_for(8 * k_tick);
        EXPECT_EQ(n.front.peer(c.link).accept_count(), accepts);
        n.imp->join();
    }
}

} // namespace

namespace {

TEST(answers_udp, datagrams_of_every_udp_request) {
    const int rx = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(rx, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t alen = sizeof(a);
    ASSERT_EQ(::bind(rx, reinterpret_cast<sockaddr*>(&a), alen), 0);
    // Binding with port 0 lets the kernel choose a free port, which is read back here for the
    // address given to the api.
    ASSERT_EQ(::getsockname(rx, reinterpret_cast<sockaddr*>(&a), &alen), 0);
    // A datagram that does not arrive then fails the test after five seconds instead of blocking
    // it.
    timeval tv{5, 0};
    ::setsockopt(rx, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));

    native_on_front n;
    // The address has to be registered before start; the instance without one at the end has no
    // fields to give out and nothing to post.
    n.imp->reg_udp_addr(("udp://127.0.0.1:" + std::to_string(ntohs(a.sin_port))).c_str());
    ASSERT_EQ(n.start(), 0);
    // Each opcode with the full datagram length, header included: 1008 is 235 bytes, so 191 of
    // them are body.
    const std::pair<int, uint32_t> table[] = {{1008, 235}, {1017, 235}, {1014, 276}, {1025, 56}, {1058, 664}};
    std::vector<char> buf(8192);
    for (const auto& [op, want] : table) {
        auto* body = static_cast<uint8_t*>(n.imp->get_udp_field(op, 4));
        ASSERT_NE(body, nullptr) << op;
        ASSERT_EQ(n.imp->post_udp_message(), 0) << op;
        const ssize_t got = ::recv(rx, buf.data(), buf.size(), 0);
        ASSERT_EQ(got, static_cast<ssize_t>(want)) << op;
        const auto h = korva_test::decode_hdr(buf.data());
        EXPECT_EQ(h.opcode, static_cast<uint32_t>(op));
        EXPECT_EQ(h.len, want);
        EXPECT_EQ(h.pkg_len, want);
        EXPECT_EQ(h.proto, 2);
        EXPECT_EQ(h.ver, 3);
        EXPECT_EQ(h.src_seq, 0u);
        EXPECT_EQ(std::string(buf.data() + 44, want - 44), std::string(want - 44, '\0')) << op;
        std::memset(body, 0xEE, want - 44); // the next request finds it zeroed again
    }
    EXPECT_EQ(n.imp->get_udp_field(1021, 0), nullptr);
    // The fixed part of a 1074 takes 112 bytes, so 3,984 more fill the image exactly and one byte
    // beyond that gives a null pointer.
    EXPECT_NE(n.imp->get_udp_field(1074, 4096 - 112), nullptr);
    EXPECT_EQ(n.imp->get_udp_field(1074, 4096 - 111), nullptr) << "past the 4,096-byte image";
    ASSERT_NE(n.imp->get_udp_field(1074, 4), nullptr);
    EXPECT_EQ(n.imp->post_udp_message(), 0);
    // 112 fixed bytes and the 4 asked for.
    EXPECT_EQ(::recv(rx, buf.data(), buf.size(), 0), 116);

    log_capture().clear();
    // The replaced sender reports 0 and then -1; both count as not sent and give 164.
    n.imp->set_udp_send([](const void*, int) { return 0; });
    EXPECT_EQ(n.imp->post_udp_message(), 164) << "nothing sent";
    EXPECT_TRUE(log_capture().contains("post_udp_message sent nothing"));
    n.imp->set_udp_send([](const void*, int) { return -1; });
    EXPECT_EQ(n.imp->post_udp_message(), 164);
    n.imp->join();
    ::close(rx);

    native_on_front plain; // no address: no socket, no image
    ASSERT_EQ(plain.start(), 0);
    EXPECT_EQ(plain.imp->get_udp_field(1074, 4), nullptr);
    EXPECT_EQ(plain.imp->post_udp_message(), 164);
}

} // namespace

namespace {

// The private flow across logins and link losses, both subscriptions that replay from a number of their own.
class walk_through : public answers, public ::testing::WithParamInterface<int> {
protected:
    // The front refuses new connections before the old one is dropped. In the other order the api
    // could reconnect at once and the test would lose control of when the link returns.
    void drop(scripted_trade_front::link l) {
        const uint16_t type = l == k_trade ? 1 : 2;
        const size_t downs = n.spi.count("on_front_disconnected", type);
        ASSERT_TRUE(n.front.peer(l).refuse(true));
        n.front.peer(l).drop_connection();
        ASSERT_TRUE(n.wait_down(type, downs + 1));
    }
    // Waits for one more connect than before, then logs in, since a link that is merely connected
    // does not resume the flow.
    void back(scripted_trade_front::link l) {
        const uint16_t type = l == k_trade ? 1 : 2;
        const size_t ups = n.spi.count("on_front_connected", type);
        ASSERT_TRUE(n.front.peer(l).refuse(false));
        ASSERT_TRUE(n.wait_up(type, ups + 1));
        ASSERT_TRUE(login(type));
    }
    // A live notice, handled before this returns.
    void live() {
        // Issues one notice of kind 1 on the trade link and syncs there, so a withheld notice has
        // really been seen and not just delayed.
        store.issue(1);
        ASSERT_TRUE(sync(k_trade));
    }
    // Compares the whole delivered list with 1 to upto, so a gap, a repeat or a wrong order fails,
    // not just a wrong count. The sync in between lets a surplus delivery show up first.
    void expect_flow(uint64_t upto) {
        ASSERT_TRUE(n.spi.wait_flow(upto, 5s));
        ASSERT_TRUE(sync(k_query) || sync(k_trade)); // whichever link is up
        std::vector<uint64_t> want;
        for (uint64_t i = 1; i <= upto; ++i) {
            want.push_back(i);
        }
        ASSERT_EQ(n.spi.flow(), want);
    }
    // A start within a few ticks, from the number this subscription gives.
    void expect_start(size_t nth, uint64_t file_number) {
        // nth counts starts and stops together, as both are sent as 1038.
        ASSERT_TRUE(n.front.wait_count(k_query, 1038, nth, 5s));
        const std::string r = pf_reqs()[nth - 1];
        EXPECT_EQ(get_le(r.data(), 30, 1), 1u);
        EXPECT_EQ(get_le(r.data(), 12, 1), static_cast<uint64_t>(GetParam()));
        // Type 3 resumes from the number in the file and type 2 from 0 each time, so under type 2
        // notices already delivered must be recognised and skipped.
        EXPECT_EQ(get_le(r.data(), 4, 8), GetParam() == 3 ? file_number : 0u);
        EXPECT_EQ(get_le(r.data(), 13, 4), 8001u);
    }
    void expect_stop(size_t nth, uint64_t at) {
        ASSERT_TRUE(n.front.wait_count(k_query, 1038, nth, 5s));
        const std::string r = pf_reqs()[nth - 1];
        EXPECT_EQ(get_le(r.data(), 30, 1), 2u);
        // The number where the replay met the live flow, which is the last one needed from the
        // replay.
        EXPECT_EQ(get_le(r.data(), 31, 8), at);
    }
    scripted_flow_store store{n.front};
};

TEST_P(walk_through, every_notice_once_in_order) {
    // Notices 1 to 6 exist in the store without a live copy, so the replay is their one way in.
    for (int i = 0; i < 6; ++i) {
        store.issue(1, false);
    }
    n.imp->subscribe_private_topic(GetParam(), 0);
    // (a) both logins; live 7, 8 withheld; the replay meets the live flow at 8.
    ASSERT_TRUE(login(1));
    ASSERT_TRUE(login(2));
    expect_start(1, 0);
    live();
    live();
    // Live 7 and 8 are held back, since delivering them now would put them ahead of 1 to 6.
    EXPECT_EQ(n.spi.flow_count(), 0u);
    for (int i = 0; i < 7; ++i) {
        ASSERT_TRUE(store.pump());
    }
    expect_flow(7);
    // Replayed 8 is the newest live number seen so far, so the two flows have met: the stop goes
    // out with 8, and live 9 is delivered directly.
    ASSERT_TRUE(store.pump());
    expect_flow(8);
    expect_stop(2, 8);
    live();
    expect_flow(9);
    // A replayed copy that was already on its way when the stop was sent must not be delivered a
    // second time.
    ASSERT_TRUE(store.pump()) << "replay 9 in transit";
    expect_flow(9);
    EXPECT_EQ(file_no(), 9u);

    // (b) the trade link lost: a new replay brings what it missed.
    drop(k_trade);
    expect_start(3, 9);
    // With the trade link down, 10 and 11 arrive through the replay.
    store.issue(1);
    store.issue(1);
    store.pump_all();
    expect_flow(11);
    back(k_trade);
    live();
    // Live delivery does not resume with the login: 12 waits until the replay brings it, which is
    // also the new meeting point.
    expect_flow(11);
    ASSERT_TRUE(store.pump());
    expect_flow(12);
    expect_stop(4, 12);
    live();
    expect_flow(13);

    // (c) the query link lost after the meeting: nothing to replay.
    drop(k_query);
    live();
    expect_flow(14);
    back(k_query);
    std::this_thread::sleep_for(5 * k_tick);
    // The four are two starts and two stops. The trade link missed nothing, so the query login has
    // no reason to ask again.
    EXPECT_EQ(n.front.count(k_query, 1038), 4u);

    // (d) both lost, the trade link back first.
    drop(k_query);
    drop(k_trade);
    // 15 is issued while both links are down, so live 16 shows a gap and is withheld.
    store.issue(1);
    back(k_trade);
    live();
    expect_flow(14);
    back(k_query);
    expect_start(5, 14);
    store.pump_all();
    expect_flow(16);
    // Live 16 came before this replay began and does not count as a meeting: no stop was sent at
    // 16, and live 17 is withheld until its replayed copy arrives.
    live();
    expect_flow(16);
    ASSERT_TRUE(store.pump());
    expect_flow(17);
    expect_stop(6, 17);
    live();
    expect_flow(18);

    // (e) the trade link lost, then the query link during the replay.
    drop(k_trade);
    expect_start(7, 18);
    store.issue(1);
    store.pump_all();
    expect_flow(19);
    // The replay is cut off after 19 with no stop sent, so request 8 is another start. 20 has no
    // live delivery and 21 is withheld behind it.
    drop(k_query);
    store.issue(1);
    back(k_trade);
    live();
    expect_flow(19);
    back(k_query);
    expect_start(8, 19);
    store.pump_all();
    expect_flow(21);
    live();
    expect_flow(21);
    ASSERT_TRUE(store.pump());
    expect_flow(22);
    expect_stop(9, 22);
    live();
    expect_flow(23);
    EXPECT_EQ(file_no(), 23u);
    // Five starts, numbers 1, 3, 5, 7 and 8, and four stops, numbers 2, 4, 6 and 9.
    EXPECT_EQ(n.front.count(k_query, 1038), 9u);
}

// Both types must deliver the same list; they differ in the number a start asks from.
INSTANTIATE_TEST_SUITE_P(types, walk_through, ::testing::Values(2, 3));

} // namespace

namespace {

TEST_F(answers, flow_without_subscription_delivers_live_and_drops_replays) {
    scripted_flow_store store(n.front);
    ASSERT_TRUE(login(1));
    ASSERT_TRUE(login(2));
    for (uint16_t kind : {1, 2, 3, 5, 6, 7, 8, 9, 10}) {
        store.issue(kind);
    }
    ASSERT_TRUE(n.spi.wait_flow(9, 5s));
    log_capture().clear();
    // A replayed notice that nobody subscribed to is dropped with a log line, and the live
    // deliveries have left the file at 0.
    ASSERT_TRUE(n.front.send(k_query, store.replay_of(1)));
    ASSERT_TRUE(sync(k_query));
    EXPECT_TRUE(log_capture().contains("pf_sub_flag is not sub \n"));
    EXPECT_EQ(n.spi.flow_count(), 9u);
    EXPECT_EQ(file_no(), 0u);
}

TEST_F(answers, flow_bypasses_kinds_and_wide_numbers) {
    scripted_flow_store store(n.front);
    ASSERT_TRUE(replaying_from_start());
    store.issue(1, true, 5);    // an error notice: at once
    store.issue(8, true, 0, 3); // a request for quote of SHFE: at once
    ASSERT_TRUE(n.spi.wait_flow(2, 5s));
    // The same kind as the notice before it but for another exchange, so it waits for the replay:
    // the bypass depends on kind and exchange together.
    store.issue(8, true, 0, 1); // of DCE: by the flow rule
    ASSERT_TRUE(sync(k_trade));
    EXPECT_EQ(n.spi.flow_count(), 2u);
    store.pump_all();
    ASSERT_TRUE(n.spi.wait_flow(3, 5s));
    ASSERT_TRUE(sync(k_query));
    EXPECT_EQ(n.spi.flow(), (std::vector<uint64_t>{1, 2, 3})) << "the replayed bypass copies are skipped";
    // The second request is the stop, so after this point live notices are delivered directly.
    ASSERT_TRUE(n.front.wait_count(k_query, 1038, 2, 5s));

    // The kinds just below and just above the valid range of 1 to 10.
    for (int kind : {0, 11}) {
        log_capture().clear();
        ASSERT_TRUE(n.front.send(k_query, store.replay_of(1, kind)));
        ASSERT_TRUE(sync(k_query));
        EXPECT_TRUE(log_capture().contains("pkg_pf_rsp pkg->type default end \n")) << kind;
    }
    for (int i = 0; i < 3; ++i) {
        store.issue(2);
    }
    ASSERT_TRUE(n.spi.wait_flow(6, 5s));
    // The last number delivered is 6 and this one has 5 in its low 32 bits. Compared in 32 bits it
    // would look old and be skipped.
    store.set_next_no((uint64_t{1} << 32) + 5); // its low half is below the last number delivered
    store.issue(6);
    ASSERT_TRUE(n.spi.wait_flow(7, 5s));
    EXPECT_EQ(n.spi.flow().back(), (uint64_t{1} << 32) + 5);
    ASSERT_TRUE(sync(k_trade));
    // The file has room for the low four bytes, so 2^32 + 5 is stored as 5.
    EXPECT_EQ(file_no(), 5u);
    EXPECT_EQ(n.spi.flow_count(), 7u);
}

// The file moves with delivery in flow order: a bypass kind the replay brings first moves it, a live copy
// (which may run ahead of notices still to come) does not.
TEST_F(answers, bypass_kinds_move_the_file_only_when_replayed) {
    scripted_flow_store store(n.front);
    ASSERT_TRUE(replaying_from_start());
    // Notice 1 waits for the replay, 2 is a bypass notice whose live copy is missing, and 3 is a
    // bypass notice that does arrive live and so is delivered first.
    store.issue(2, false);
    store.issue(1, false, 5); // its live copy lost
    store.issue(1, true, 5);
    ASSERT_TRUE(n.spi.wait_flow(1, 5s));
    ASSERT_TRUE(sync(k_trade));
    EXPECT_EQ(file_no(), 0u);
    store.pump_all();
    ASSERT_TRUE(n.spi.wait_flow(3, 5s));
    ASSERT_TRUE(sync(k_query));
    EXPECT_EQ(n.spi.flow(), (std::vector<uint64_t>{3, 1, 2}));
    // The replay delivers 1 and 2 and moves the file to 2. Its copy of 3 is skipped as already
    // delivered and leaves the file alone.
    EXPECT_EQ(file_no(), 2u);
}

TEST_F(answers, stop_refused_its_slot_is_sent_at_the_next_chance) {
    scripted_flow_store store(n.front);
    store.set_stop_lag(100);
    for (int i = 0; i < 3; ++i) {
        store.issue(1, false);
    }
    ASSERT_TRUE(replaying_from_start());
    // Live 4 is withheld and becomes the meeting point once the replay has brought 1 to 4.
    store.issue(1);
    ASSERT_TRUE(sync(k_trade));
    // Makes the next attempt to get a slot for the stop fail, which happens exactly at the
    // meeting.
    n.imp->refuse_stop_slots(1);
    log_capture().clear();
    store.pump_all();
    ASSERT_TRUE(n.spi.wait_flow(4, 5s));
    ASSERT_TRUE(sync(k_query));
    EXPECT_TRUE(log_capture().contains("[send_stop_pf_req] pkg_pf_req ptr is nullptr !\n"));
    store.issue(1); // live 5 above the meeting; its replayed copy is skipped
    ASSERT_TRUE(n.spi.wait_flow(5, 5s));
    // The further replayed notice gives the api a chance to send the stop it still owes.
    store.pump_all();
    ASSERT_TRUE(n.front.wait_count(k_query, 1038, 2, 5s));
    const std::string stop = pf_reqs()[1];
    EXPECT_EQ(get_le(stop.data(), 30, 1), 2u);
    // The late stop still names the meeting at 4, not 5, the newest number delivered by then.
    EXPECT_EQ(get_le(stop.data(), 31, 8), 4u);
    ASSERT_TRUE(sync(k_query));
    EXPECT_EQ(n.spi.flow(), (std::vector<uint64_t>{1, 2, 3, 4, 5}));
    std::this_thread::sleep_for(3 * k_tick);
    EXPECT_EQ(n.front.count(k_query, 1038), 2u) << "one stop";
}

TEST_F(answers, subscription_while_logged_in_starts_within_a_tick) {
    scripted_flow_store store(n.front);
    ASSERT_TRUE(login(1));
    ASSERT_TRUE(login(2));
    n.imp->subscribe_private_topic(2, 0);
    // Both logins are already over, so no answer is left to trigger the start; it has to come from
    // the periodic tick.
    ASSERT_TRUE(n.front.wait_count(k_query, 1038, 1, 500ms));
    store.issue(1);
    // The argument is the kind, so the two notices carry numbers 1 and 2. Both are withheld until
    // the replay brings them.
    store.issue(3);
    ASSERT_TRUE(sync(k_trade));
    EXPECT_EQ(n.spi.flow_count(), 0u);
    store.pump_all();
    ASSERT_TRUE(n.spi.wait_flow(2, 5s));
    ASSERT_TRUE(sync(k_query));
    EXPECT_EQ(n.spi.flow(), (std::vector<uint64_t>{1, 2}));
}

} // namespace
