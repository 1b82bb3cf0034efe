// The repair timer on its own engine and the extra repairers on two repair
// engines, while the test thread (the node's) records NAKs of eight receivers,
// and receivers leave and come back. TSan watches the sharing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <vector>

#include "../event_engine/engine_test_util.h"
#include "data_struct/itc_channel.h"
#include "event_engine/events_engine.h"
#include "fake_sender_node.h"
#include "log/smart_log.h"
#include "rmp/repairer_manager.h"
#include "rmp/rmp_events.h"
#include "rmp/rmp_repairer.h"
#include "rmp/rxp_send_channel.h"
#include "udp_sink.h"
#include "utils/addr_utils.h"

using namespace nm_tarn_api;
using namespace rmp_test;

namespace {

// Old data the application hands back on request: sequences 0..4095.
std::shared_ptr<itc_channel> old_data() {
    auto ring = std::make_shared<itc_channel>();
    ring->writer_open(4096, 32, true, 64);
    // Fills all 4096 blocks, so a repairer can find any sequence that the NAKs below ask for.
    for (int i = 0; i < 4096; ++i) {
        iovec* v = ring->writer_get_one_blk();
        v->iov_len = 10;
        ring->writer_blk_bytes_done(1, false);
    }
    return ring;
}

TEST(repair_threaded, timer_and_repairers_on_their_engines) {
    singleton<smart_log_handler, 0>::inst()->set_log_level(LOG_LEVEL_WARN, LOG_LEVEL_CHECK);
    auto node_ee = engine_test::open_engine();
    auto timer_ee = engine_test::open_engine();
    auto rep1 = engine_test::open_engine();
    auto rep2 = engine_test::open_engine();

    fake_sender_node node;
    udp_sink sink;
    auto ch = std::make_shared<rxp_send_channel>();
    ASSERT_EQ(E_OK, ch->open(rxp_send_channel::k_proto_unicast, sink.addr(), node.cfg));
    node.channels.push_back(ch);
    // The engines have to be in the configuration before the manager is opened and initialised
    // from it.
    node.cfg.manager_ee = timer_ee;
    node.cfg.extra_repairer_ = std::make_shared<rmp_configure::repair_engines_t>();
    (*node.cfg.extra_repairer_)[0] = rep1;
    (*node.cfg.extra_repairer_)[1] = rep2;
    send_ring ring(4096, 32);
    ring.publish_numbered(4096);
    // Puts the gating position in the middle of the sequences asked for, so that requests fall on
    // both sides of it and both the default and the extra repairers get work.
    node.gating = 2000;
    node.send = node.can_send = 4096;
    for (uint8_t p = 1; p <= 8; ++p) {
        node.members.set(p);
        node.member_acks[p] = 1000;
    }
    const auto data = old_data();
    detail::repairer_manager mgr(node);
    // Plays the application: when a repairer asks for old data, it is handed the prepared channel.
    // The lookup may find nothing, because the receiver can be removed between the request and
    // this call. It is set before the engine threads start, so they do not see it change.
    node.on_event = [&](uint16_t, void* rec, uint32_t) {
        auto r = mgr.get_repairer(static_cast<rmp_extra_data_evt*>(rec)->repairer_id_);
        if (r != nullptr) {
            r->set_repairer_data(data);
        }
        return 0;
    };
    ASSERT_EQ(E_OK, mgr.open(node_ee));
    ASSERT_EQ(E_OK, mgr.init(ring.mgr, nullptr, 0, node.topic));

    {
        // These three engines get threads of their own, while node_ee is turned by the test thread
        // in the loop, the same thread that records NAKs. The threads live only in this block.
        engine_test::engine_thread t1(timer_ee, 1), t2(rep1, 1), t3(rep2, 1);
        std::mt19937 rnd(7);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        uint64_t round = 0;
        while (std::chrono::steady_clock::now() < end) {
            for (uint8_t p = 1; p <= 8; ++p) {
                rmp_frames::nak f;
                f.h.peer = rmp_frames::peer_byte(p, false);
                f.count = 2;
                const uint64_t b = 1000 + rnd() % 3000;
                // The first range starts between 1000 and 3999 and may reach below gating. The
                // second starts at 2000 or later and runs to the send position, so it stays at or
                // above gating.
                f.ranges = {{b, b + 1 + rnd() % 50}, {2000 + rnd() % 2000, 4096}};
                const rmp_frames::bytes bytes = rmp_frames::encode(f);
                rmp_nak_view v;
                ASSERT_EQ(rmp_result::taken, rmp_view_nak(bytes.data(), bytes.size(), v));
                const sockaddr_in from = loopback(static_cast<uint16_t>(9000 + p));
                mgr.on_recv_nak(v, &from);
                // In every 50 rounds, rounds 1 to 8 each remove one receiver, so arrivals and
                // removals overlap with repairs still running. The key is the hash of the source
                // address, and ports 9001 to 9008 keep the receivers apart.
                if (round % 50 == p) { // a receiver leaves; its next NAK brings it back
                    mgr.remove_uuid(sockaddr_hash(&from));
                }
            }
            node_ee->check_once(1); // the default repairer's turns
            // The node's time moves by a fixed step per round, whatever the real speed of the
            // machine.
            node.clock += 200;
            ++round;
        }
    }
    // Teardown after the engines stopped: no turn runs while the repairers unload.
    mgr.sync_unload();
    EXPECT_GT(mgr.get_default_repair_count(), 0u);
    EXPECT_GT(mgr.get_extra_repair_count(), 0u);
    // Receivers that leave and return must not pile up repairers: eight sources allow at most
    // eight.
    EXPECT_LE(mgr.extra_count(), 8u);
    EXPECT_FALSE(sink.drain().empty());
    node_ee->close();
    timer_ee->close();
    rep1->close();
    rep2->close();
}

} // namespace
