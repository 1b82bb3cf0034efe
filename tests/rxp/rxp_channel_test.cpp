// The reliable channel interface and the socket channel's reliable modes.
#include <gtest/gtest.h>

#include <functional>

#include "data_struct/itc_channel.h"
#include "data_struct/itc_mgr.h"
#include "data_struct/itc_reader.h"
#include "log_capture.h"
#include "rmp/rmp_configure.h"
#include "rmp/rmp_rx_topic.h"
#include "rxp_e2e_fixture.h"
#ifndef _WIN32
#include "netns_fixture.h"
#endif

namespace rxp_test {
namespace {

// Checks the return codes and refusals of the reliable channel at three stages: with no node
// behind it, on a rup listener made by the engine's creators, and on rmp channels inside a private
// network namespace. The first stage calls the interface directly on a channel that was never
// opened. The rup tests share a fixture that keeps each channel for an ordered teardown. The rmp
// checks run as one function that gathers its failures as text, because they are executed through
// run_in_netns, and the test then turns that text into a skip, a pass or a failure.
class never_opened : public csp_channel {};

TEST(RxpChannel, EveryOperationWithoutANodeGivesItsResult) {
    // Declared before ch, which is built on it, so it is destroyed after ch.
    never_opened owner;
    rmp_channel ch(owner);
    IRMP& i = ch;
    // One row per operation: what names it in a failure message, and call widens its result to
    // int64_t so that codes, counts, flags and sequence numbers fit one table.
    struct op {
        const char* what;
        std::function<int64_t()> call;
        int64_t want;
    };
    const uint8_t data[4] = {1, 2, 3, 4};
    const op ops[] = {
        {"add_member", [&] { return i.add_member(1, false); }, 15},
        {"remove_member", [&] { return i.remove_member(1); }, 15},
        {"get_blocked_member_min_ack", [&] { return static_cast<int64_t>(i.get_blocked_member_min_ack()); }, 0},
        {"get_all_member_max_ack", [&] { return static_cast<int64_t>(i.get_all_member_max_ack()); }, 0},
        {"get_all_member_min_ack", [&] { return static_cast<int64_t>(i.get_all_member_min_ack()); }, 0},
        {"get_deferred_seq", [&] { return static_cast<int64_t>(i.get_deferred_seq()); }, 0},
        {"get_recver_ack_seq", [&] { return static_cast<int64_t>(i.get_recver_ack_seq(0)); }, 0},
        {"get_connected_member_count", [&] { return static_cast<int64_t>(i.get_connected_member_count()); }, 0},
        {"is_member_connected", [&] { return static_cast<int64_t>(i.is_member_connected(1)); }, 0},
        {"is_my_receiver", [&] { return static_cast<int64_t>(i.is_my_receiver(1)); }, 0},
        {"set_option",
         [&] {
             uint8_t v = 1;
             return static_cast<int64_t>(i.set_option("loop_back", &v, 1));
         },
         15},
        {"reg_event_handler", [&] { return static_cast<int64_t>(i.reg_event_handler(1, nullptr)); }, 15},
        {"send_oob_data", [&] { return static_cast<int64_t>(i.send_oob_data(0, data, 4)); }, 15},
        {"reg_oob_data_handler",
         [&] {
             return static_cast<int64_t>(
                 i.reg_oob_data_handler([](const uint8_t*, uint32_t n, uint32_t, uint64_t) { return n; }));
         },
         15},
        {"set_mock_mode", [&] { return static_cast<int64_t>(i.set_mock_mode(true, 0)); }, 15},
        {"set_mock_data", [&] { return static_cast<int64_t>(i.set_mock_data(data, 4)); }, 15},
        {"set_mock_ack", [&] { return static_cast<int64_t>(i.set_mock_ack(0, 1)); }, 17},
        {"set_nonblocked_mode", [&] { return static_cast<int64_t>(i.set_nonblocked_mode(0, true)); }, 17},
        {"join_multicast_group", [&] { return static_cast<int64_t>(i.join_multicast_group("239.1.1.1:1,a,b")); }, 15},
        {"set_topic_id", [&] { return static_cast<int64_t>(i.set_topic_id(1)); }, 15},
        {"create_topic", [&] { return static_cast<int64_t>(i.create_topic(1, 0, 16, false, false)); }, 15},
        {"get_topic", [&] { return static_cast<int64_t>(i.get_topic(0) != nullptr); }, 0},
        {"drop_topic",
         [&] {
             // An operation without a result returns a literal 0 from its lambda, so its row shows
             // just that the call comes back without a node.
             i.drop_topic(0);
             return int64_t{0};
         },
         0},
        {"get_pending_data_count(topic)", [&] { return static_cast<int64_t>(i.get_pending_data_count(0)); }, 0},
        {"get_pending_data_count", [&] { return static_cast<int64_t>(i.get_pending_data_count()); }, 0},
        {"pause",
         [&] {
             i.pause(0);
             return int64_t{0};
         },
         0},
        {"resume",
         [&] {
             i.resume(0);
             return int64_t{0};
         },
         0},
        {"close_response",
         [&] {
             i.close_response();
             return int64_t{0};
         },
         0},
        {"open_response",
         [&] {
             i.open_response();
             return int64_t{0};
         },
         0},
        {"set_repairer_data", [&] { return static_cast<int64_t>(i.set_repairer_data(1, nullptr)); }, 15},
        {"dump", [&] { return static_cast<int64_t>(i.dump().size()); }, 0},
        {"set_recver_ack_seq", [&] { return static_cast<int64_t>(i.set_recver_ack_seq(0, 1)); }, 15},
        {"set_max_recv_pps",
         [&] {
             i.set_max_recv_pps(0, 10);
             return int64_t{0};
         },
         0},
        {"set_ack_rate",
         [&] {
             i.set_ack_rate(0);
             return int64_t{0};
         },
         0},
        {"remove_sender", [&] { return static_cast<int64_t>(i.remove_sender(0, "127.0.0.1:1")); }, 17},
    };
    // Adding or removing a row stops the build until this count is changed too, which keeps the
    // table from shrinking unnoticed.
    static_assert(sizeof(ops) / sizeof(ops[0]) == 35, "one row per operation");
    for (const auto& o : ops) {
        EXPECT_EQ(o.call(), o.want) << o.what;
    }
    // Starts as true so that the false expected below must have been written by the call.
    bool more = true;
    EXPECT_EQ(ch.handle_rmp_wait_evt(0, more), E_OK);
    EXPECT_FALSE(more);
    EXPECT_EQ(ch.init_send_wnd(nullptr, nullptr), E_NOT_OPEN);
    // Closing a channel that was never opened succeeds, and unloading follows the close as it does
    // for an opened one.
    EXPECT_EQ(ch.close(), E_OK);
    ch.sync_unload();
}

// A single engine with reliable channels opened on it, torn down in order.
class rxp_chan : public ::testing::Test {
protected:
    void SetUp() override {
        quiet_log();
        ASSERT_TRUE(eng_.start(-1, 1));
    }
    // Runs after a failed ASSERT in a test body as well, so channels are closed before the engine
    // stops and unloaded after its thread is joined.
    void TearDown() override { teardown(chans_, {&eng_}); }
    // Stores the pointer even when it is null, which teardown skips. Tests wrap the creator in
    // this call before they assert on the result, so a channel made is torn down whatever fails
    // later.
    std::shared_ptr<csp_channel_api> keep(std::shared_ptr<csp_channel_api> c) {
        chans_.push_back(c);
        return c;
    }
    // Declared ahead of chans_, so the fixture's references to channels are dropped before the
    // engine is destroyed.
    single_engine eng_;
    std::vector<std::shared_ptr<csp_channel_api>> chans_;
};

TEST_F(rxp_chan, ConnectedDuringOpenWithoutADescriptor) {
    std::atomic<int> connects{0};
    csp_handler_map_t h{{ZUB_OPCODE_CONNECTED, [&](const std::shared_ptr<csp_channel_api>&, package_info&) {
                             connects.fetch_add(1);
                             return 0;
                         }}};
    auto l = keep(eng_.create_rup_listener_csp("127.0.0.1:0", h));
    ASSERT_NE(l, nullptr);
    // Connected, its notice delivered, before the creator returned.
    EXPECT_EQ(connects.load(), 1);
    EXPECT_EQ(l->get_state(), CSP_STATE_CONNECTED);
    EXPECT_TRUE(l->get_fds_and_evts().empty());
    EXPECT_EQ(l->reopen(eng_.get_engine()), E_REFUSED);
    // Only output 0 has a limit.
    EXPECT_EQ(l->set_output_chan_max_can_send(1, 10, false), E_BAD_ARG);
    EXPECT_EQ(l->set_output_chan_max_can_send(0, 10, false), E_OK);
    // The socket channel answers these two from its reliable part, so both views must give the
    // same number.
    EXPECT_EQ(l->get_output_chan_sent_idx(0), l->get_rmp()->get_deferred_seq());
    EXPECT_EQ(l->get_pending_data_count(), l->get_rmp()->get_pending_data_count());
}

TEST_F(rxp_chan, RupCreatorsRefuseATextWithoutPort) {
    // Refusal shows as a null pointer, so there is no channel to keep for teardown.
    EXPECT_EQ(eng_.create_rup_listener_csp("127.0.0.1", {}), nullptr);
}

TEST_F(rxp_chan, APackageTooLongForAReceiveSlotIsRefused) {
    eng_.change_out_chan(8192, 1024);
    auto l = keep(eng_.create_rup_listener_csp("127.0.0.1:0", {}));
    ASSERT_NE(l, nullptr);
    // The output reader can appear after the creator has returned, so posting waits for it.
    ASSERT_TRUE(korva_test::wait_until([&] { return l->get_output_reader(0) != nullptr; }, 10000ms));
    // Cleared just before the posts, so the line found below comes from them and not from the
    // setup.
    korva_test::log_capture().clear();
    // The two lengths straddle the limit: 4063 equals the block size named in the log line and
    // passes, while 4064 is one byte over and makes post_counted return false.
    EXPECT_TRUE(post_counted(*l, 0, 4063));
    EXPECT_FALSE(post_counted(*l, 1, 4064));
    EXPECT_TRUE(korva_test::log_capture().contains("package too big  len=4064,block_size=4063"));
}

#ifndef _WIN32
// Multicast only inside a private namespace: the rmp checks in one body.
std::string rmp_modes() {
    // Failures are collected here instead of through gtest macros, and the text returned is empty
    // when all checks held. A failed check doesn't stop the body, so pointers are tested again
    // before use.
    korva_test::netns_checks chk;
    quiet_log();
    single_engine eng;
    if (!eng.start(-1, 1)) {
        return "engine not started";
    }
    std::vector<std::shared_ptr<csp_channel_api>> chans;
    {
        auto ch = std::make_shared<csp_channel_api>();
        // Stored before open, so a channel whose open fails is still torn down at the end.
        chans.push_back(ch);
        chk.check(ch->open(eng.get_engine(), rmp, conn_type::connector, "239.1.1.1:30001,127.0.0.1:30002,127.0.0.1",
                           1000) == E_OK,
                  "connector open");
        IRMP* i = ch->get_rmp().get();
        if (i != nullptr) {
            // Topic 7 doesn't exist, and the two mock calls report that with different codes;
            // callers can't test for a single one.
            chk.check(i->set_mock_mode(true, 7) == E_NOT_OPEN, "mock mode of a missing topic");
            chk.check(i->set_mock_ack(7, 1) == E_TOPIC_NOT_FOUND, "mock ack of a missing topic");
            chk.check(i->get_topic(0) != nullptr, "topic 0 made at open");
            // A fresh receiver has an empty window, its start equal to its end at 0, and all its
            // counters at zero.
            chk.check(i->dump().find(",rx_topic_id:{0:rw[0,0),conn_test_seq:0,lost_count:0,redundant_count:0,}") !=
                          std::string::npos,
                      "fresh receiver dump: " + i->dump());
            chk.check(i->set_topic_id(3) == E_WRONG_MODE, "set_topic_id on a receiver");
            chk.check(i->create_topic(0, 0, 16, false, false) == E_BAD_ARG, "an existing topic");
            // ~0ULL is the largest 64-bit value, so the start sequence must come out in the log as
            // 18446744073709551615, neither negative nor cut short.
            chk.check(i->create_topic(9, ~0ULL, 4096, false, false) == E_OK, "a new topic");
            chk.check(korva_test::log_capture().contains("create_topic: topic[9] begin_recv_seq=18446744073709551615,"
                                                         "input_cache_len=4096,is_nonblocked=0"),
                      "create_topic line");
        }
    }
    {
        auto l = eng.create_rmp_listener_csp("239.1.1.1:30021,127.0.0.1:0", {}, nullptr);
        chans.push_back(l);
        chk.check(l != nullptr, "listener");
        if (l) {
            chk.check(l->get_rmp()->set_topic_id(5) == E_ALREADY_PRESENT, "topic id fixed at 0 by the defaults");
            auto ring = std::make_shared<itc_channel>();
            ring->writer_open(1024, 1024, false, 64);
            auto mgr = std::make_shared<itc_mgr>(ring);
            // Without this wait the manager offered next might be the first output and not the
            // second, and the refusal would prove nothing.
            chk.check(korva_test::wait_until([&] { return l->get_output_reader(0) != nullptr; }, 10000ms),
                      "listener's output attached");
            chk.check(l->set_output_mgr(mgr, "second") == E_BAD_ARG, "a second output on rmp");
            // The channel refused this manager, so the test itself removes its readers.
            mgr->remove_all_readers();
        }
    }
    {
        auto c = eng.create_rmp_connector_csp("239.1.1.1:30031,127.0.0.1:30032,127.0.0.1", {}, 5, nullptr);
        chans.push_back(c);
        chk.check(c != nullptr, "connector with peer id 5");
        if (c && korva_test::wait_until([&] { return c->get_output_reader(0) != nullptr; }, 10000ms)) {
            // The reader position is taken before the write. The package does enter the ring, yet
            // after 50 ms the position must be unchanged. A fixed sleep is used because there is
            // no event to wait for when nothing should happen.
            const uint64_t before = c->get_output_reader(0)->get_reader_seq();
            chk.check(post_counted(*c, 0, 64), "written");
            std::this_thread::sleep_for(50ms);
            chk.check(c->get_output_reader(0)->get_reader_seq() == before, "a connector's output stays unsent");
        }
    }
    korva_test::log_capture().clear();
    // 127 is the highest peer id accepted here. The list below takes the next value up, a negative
    // one, and 256, which would turn into 0 if it were narrowed to eight bits before the range
    // check.
    chans.push_back(eng.create_rmp_connector_csp("239.1.1.1:30041,127.0.0.1:30042,127.0.0.1", {}, 127, nullptr));
    chk.check(chans.back() != nullptr, "peer id 127");
    for (int bad : {128, -1, 256}) {
        chk.check(
            eng.create_rmp_connector_csp("239.1.1.1:30041,127.0.0.1:30042,127.0.0.1", {}, bad, nullptr) == nullptr,
            "peer id " + std::to_string(bad));
        chk.check(korva_test::log_capture().contains("create_rmp_connector_csp wrong peer id=" + std::to_string(bad)),
                  "ERR for " + std::to_string(bad));
    }
    // A listener's text needs two comma-separated parts and a connector's three, as in the calls
    // above; each is given one too few.
    chk.check(eng.create_rmp_listener_csp("239.1.1.1:30001", {}, nullptr) == nullptr, "listener text of one part");
    chk.check(eng.create_rmp_connector_csp("239.1.1.1:30001,127.0.0.1:1", {}, 1, nullptr) == nullptr,
              "connector text of two parts");
    // Teardown comes before the result is returned, while the engine, a local of this function,
    // still exists. Null entries left by failed creators are skipped.
    teardown(chans, {&eng});
    return chk.fails();
}

TEST(RxpChannelRmp, ModesCreatorsAndRefusals) {
    // Each operation waits for engine turns: slow under sanitizers on a loaded machine.
    const korva_test::netns_result r = korva_test::run_in_netns(rmp_modes, 120);
    // Tested first because a skipped run isn't a passed one and would fail the comparison below;
    // GTEST_SKIP returns from the test.
    if (r.kind == korva_test::netns_result::skipped) {
        GTEST_SKIP() << r.text;
    }
    EXPECT_EQ(r.kind, korva_test::netns_result::passed) << r.text;
}
#endif

} // namespace
} // namespace rxp_test
