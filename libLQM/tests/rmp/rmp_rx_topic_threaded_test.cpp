// The operations another thread may call on a receiver topic while its engine
// thread receives and delivers: mock acknowledgements through their queue,
// the receive limit, closed answers and the pending count.
#include <atomic>
#include <thread>

#include "rmp_rx_topic_test.h"

namespace rx_test {
namespace {

using rx_threads = topic_fixture;

TEST_F(rx_threads, MockAcksAndSettingsFromAnotherThread) {
    make(0, 256);
    rmp_scripted_sender s(k_topic);
    join(s, 0);
    auto* h = singleton<smart_log_handler, 0>::inst();
    // Messages below warning level are switched off while the loop runs thousands of times; the
    // level is put back after the join.
    h->set_log_level(LOG_LEVEL_WARN, LOG_LEVEL_CHECK);
    const auto m = rmp_scripted_sender::members({p});
    topic->set_mock_mode(true);
    std::atomic<bool> done{false};
    std::atomic<uint64_t> pending_seen{0};
    constexpr uint64_t k_last = 20000;
    std::thread app([&] {
        uint64_t v = 1;
        while (v <= k_last) {
            // v moves on only after E_OK, so a refused value is tried again and the
            // acknowledgements enter in order, 1 to 20000, without gaps.
            if (topic->set_mock_ack(v) == E_OK) {
                ++v;
            }
            topic->set_max_recv_pps(static_cast<uint32_t>(v));
            if (v % 1000 == 0) {
                topic->close_response();
                topic->open_response();
            }
            pending_seen.fetch_add(topic->get_pending_data_count(), std::memory_order_relaxed);
            // The topic was made with a cache of 256 and a start of 0, so the free limit may not
            // be seen below 256 from this thread.
            EXPECT_GE(topic->get_max_free_seq(), 256u);
        }
        done.store(true, std::memory_order_release);
    });
    uint64_t seq = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Both conditions are needed: the application may have queued its last value before the engine
    // thread has applied it. The 20 s limit bounds this loop.
    while ((!done.load(std::memory_order_acquire) || topic->wnd().sync_no() < k_last) &&
           std::chrono::steady_clock::now() < end) {
        feed(s, s.data(m, seq, {16}));
        seq = topic->wnd().sync_no();
        node.now += 100;
        topic->handle_timer(node.now);
        node.ee->check_once(0);
        s.poll(0);
        s.clear();
    }
    app.join();
    h->set_log_level(LOG_LEVEL_DEBUG, LOG_LEVEL_CHECK);
    node.ee->check_once(0);
    // Exact equality also shows that the data fed in mock mode did not carry the position past the
    // last mock acknowledgement.
    EXPECT_EQ(topic->wnd().sync_no(), k_last);
}

} // namespace
} // namespace rx_test
