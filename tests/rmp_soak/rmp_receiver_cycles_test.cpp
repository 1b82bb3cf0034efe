// A reliable multicast receiver that joins a sender and leaves again, 100 times:
// its descriptors (the answering socket it opens per sender) stay constant.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "rmp_scripted_sender.h"
#include "rmp_soak_node.h"

namespace {

using namespace nm_tarn_api;
using korva_test::rmp_scripted_sender;

// Runs a receiver through a join and a leave against a scripted sender, again and again, and
// compares the number of entries in /proc/self/fd before and after. Each cycle builds a fresh
// engine, node and topic, feeds the sender's datagrams straight into the topic and unloads all
// three, while one sender serves every cycle. The directory listing holds a descriptor of its own
// while it is counted; it is in both counts, so it cancels out.
size_t open_fds() {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)e;
        ++n;
    }
    return n;
}

// One join and leave; false when the receiver did not join.
bool cycle(rmp_scripted_sender& s, uint8_t id) {
    auto ee = std::make_shared<events_engine>();
    korva_test::soak_recv_node node;
    node.set_roles(rmp_node::k_proto_rmp, 2);
    node.deliver = [](uint8_t*, uint32_t len, const rmp_recv_ctx&) { return len; };
    bool joined = false;
    if (ee->open(10) == E_OK && node.open(ee, nullptr) == E_OK) {
        node.topic.reset(new rmp_rx_topic(node));
        if (node.topic->init(ee, 0, s.topic(), 0, 1024, false, false) == E_OK) {
            auto feed = [&](const rmp_frames::bytes& b) {
                node.topic->on_recvdata(b.data(), static_cast<uint32_t>(b.size()), &s.addr(), -1);
                ee->check_once(0);
            };
            s.clear();
            feed(s.identity({}));
            // Its identity answer comes from the socket it opened for this sender.
            uint64_t uuid = 0;
            s.wait_for(
                [&](const std::vector<rmp_scripted_sender::answer>& a) {
                    for (const auto& x : a) {
                        if (x.type() == 8 && x.b.size() >= 24) {
                            uuid = rmp_frames::get(x.b, 7, 8);
                        }
                    }
                    return uuid != 0;
                },
                2000);
            const auto m = rmp_scripted_sender::members({id});
            // The second identity pairs the uuid just learned with the member id. After a
            // timed-out wait uuid is still 0: the frames are fed all the same, and joined comes
            // out false.
            feed(s.identity({{uuid, id}}));
            feed(s.heart_beat(m, m, 0, 0));
            feed(s.data(m, 0, {100, 100}));
            joined = uuid != 0 && node.topic->is_connected();
            node.topic->close();
        }
    }
    node.close();
    for (int i = 0; i < 5; ++i) {
        ee->check_once(0);
    }
    // The topic is null when the engine or the node failed to open, as it is made after both.
    if (node.topic) {
        node.topic->sync_unload();
    }
    node.sync_unload();
    ee->close();
    ee->check_once(0);
    ee->sync_unload();
    return joined;
}

TEST(rmp_receiver_cycles, DescriptorsStayConstantOverAHundredJoinsAndLeaves) {
    rmp_scripted_sender s(9);
    // A first cycle ahead of the baseline lets descriptors that are opened once and then kept
    // count as normal, so the hundred after it must add none.
    ASSERT_TRUE(cycle(s, 1));
    const size_t first = open_fds();
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(cycle(s, static_cast<uint8_t>(1 + i % 100))) << "cycle " << i;
    }
    EXPECT_EQ(open_fds(), first);
}

} // namespace
