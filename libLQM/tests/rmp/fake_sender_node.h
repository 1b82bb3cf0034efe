/*
 * Stands in for the node that the sender's parts talk to, so a test can run one part alone.
 * Queries are answered from plain fields the test sets, or from a member table once one is
 * attached, and notifications are appended to vectors for later checks. Optional hooks let a test
 * react inside a call. Beside it are a real ring with one reader and its manager, for parts that
 * need published messages, and helpers that build a loopback address and a decoded ACK.
 */
#pragma once
// A sender node for the sender's parts: a settable clock and send position,
// recorded calls, and a real send ring of fixed-size blocks.

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "data_struct/itc_channel.h"
#include "data_struct/itc_mgr.h"
#include "data_struct/itc_reader.h"
#include "rmp/flow_controller.h"
#include "rmp/member_manager.h"
#include "rmp/rmp_configure.h"
#include "rmp/rmp_decode.h"
#include "rmp/rxp_sender_face.h"
#include "rmp_frames.h"

namespace rmp_test {

using namespace nm_tarn_api;

struct conn_status_call {
    member_t peer;
    bool connected;
    bool oob;
};

struct heart_beat_call {
    uint64_t t;
    // Sampled during the call, because the table may have changed by the time the test looks. It
    // is false when no table is attached.
    bool peer_joined; // the bit of watch_peer in the joined set at the call
};

class fake_sender_node : public rxp_sender_face {
public:
    // Relaxed is enough: the clock is a lone value, and no other data is published through it.
    uint64_t now_us() const override { return clock.load(std::memory_order_relaxed); }
    const rmp_configure& config() const override { return cfg; }
    uint32_t topic_id() const override { return topic; }
    uint64_t send_seq() const override { return send; }
    uint64_t max_can_send() const override { return can_send; }
    uint64_t conn_test_seq() const override { return test_seq; }
    bool is_empty_delete() const override { return empty_delete; }
    void on_gating(uint64_t seq) override {
        gatings.push_back(seq);
        // The call is recorded before the hook runs, so the hook already finds seq in gatings.
        // Calling an empty std::function would throw, hence the check.
        if (release) {
            release(seq);
        }
    }
    void send_heart_beat(uint64_t t) override {
        heart_beats.push_back({t, table != nullptr && table->joined_status().test(watch_peer)});
    }
    void request_identity() override { ++identity_requests; }
    // The hook decides by address when set; otherwise the fixed flag answers for any address.
    bool get_repairer(const sockaddr_in* addr) override { return find_repairer ? find_repairer(addr) : repairer; }
    // Moves the send position itself, so send_seq() returns the new value from here on.
    void update_send_wnd_sync_seq(uint64_t seq) override { send = seq; }
    void on_ack_changed(member_t peer, uint64_t seq, bool oob) override { ack_changes.push_back({peer, seq, oob}); }
    void on_connect_status_changed(member_t peer, bool connected, bool oob, const sockaddr_in*) override {
        conn_status.push_back({peer, connected, oob});
    }
    void on_conn_test(const uint64_t* counts, uint32_t n) override {
        // Copies k_rmp_max_peers counts whatever n is, so the caller's array must be that long. n
        // is kept apart in conn_test_n, at the same index.
        conn_tests.emplace_back(counts, counts + k_rmp_max_peers);
        conn_test_n.push_back(n);
    }

    rmp_member_status member_set() const override { return table != nullptr ? table->member_status() : members; }
    uint64_t gating_seq() const override { return table != nullptr ? table->get_gating_seq() : gating; }
    uint64_t all_member_min_ack() const override { return table != nullptr ? table->get_min_ack_seq() : min_ack; }
    uint64_t oob_ack_seq() const override { return table != nullptr ? table->get_oob_ack_seq() : oob_ack; }
    uint64_t member_ack_seq(member_t peer) const override {
        // The mask keeps the index inside the 128 entries, so peer 130 reads entry 2. It applies
        // only to the local array; an attached table gets the peer as passed.
        return table != nullptr ? table->member(peer).ack_seq_ : member_acks[peer & 127];
    }
    const std::vector<std::shared_ptr<rxp_send_channel>>& send_channels() const override { return channels; }
    int raise_event(uint16_t event, void* record, uint32_t length) override {
        {
            std::lock_guard<std::mutex> lk(events_mtx); // raised on the repairers' threads
            events.push_back(event);
        }
        // Called after the lock is released, so the hook may lock events_mtx or raise another
        // event without deadlock. It can run on several repair threads at once and must guard its
        // own data.
        return on_event ? on_event(event, record, length) : 0;
    }

    uint32_t member_count() const override {
        if (table != nullptr) {
            return table->get_member_count();
        }
        uint32_t n = 0;
        for (uint32_t p = 0; p < k_rmp_max_peers; ++p) {
            n += members.test(static_cast<member_t>(p)) ? 1 : 0;
        }
        return n;
    }
    uint32_t member_flow_size(member_t peer) const override {
        return table != nullptr ? table->member(peer).flow_size_ : flow_sizes[peer & 127];
    }
    uint32_t slow_recver_count(uint64_t seq) const override {
        if (table != nullptr) {
            return table->get_slow_recver_count(seq);
        }
        uint32_t n = 0;
        for (uint32_t p = 0; p < k_rmp_max_peers; ++p) {
            // Counts members strictly behind seq: with acks 5, 8 and 9 and seq 8 the result is 1.
            // Peers outside the set are skipped, whatever their ack entry holds.
            n += members.test(static_cast<member_t>(p)) && member_acks[p] < seq ? 1 : 0;
        }
        return n;
    }
    flow_controller& send_flow() override { return flow; }
    bool is_multicast_sender() const override { return multicast; }
    bool is_rup_listener() const override { return rup_listener; }

    std::atomic<uint64_t> clock{1}; // the repair threads read it
    rmp_configure cfg;
    uint32_t topic = 7;
    uint64_t send = 0;
    // The largest value, so sending is not held back until a test lowers it.
    uint64_t can_send = ~0ULL;
    uint64_t test_seq = 0;
    bool empty_delete = true;
    bool repairer = false;
    // Not owned: it must outlive its use here. While set, it overrides the member fields below,
    // and changing those has no effect on the answers.
    const detail::member_manager* table = nullptr;
    member_t watch_peer = 0;
    std::function<void(uint64_t)> release;
    std::function<bool(const sockaddr_in*)> find_repairer;
    // Used while no table is attached.
    rmp_member_status members;
    uint64_t gating = 0;
    uint64_t min_ack = 0;
    uint64_t oob_ack = 0;
    uint64_t member_acks[k_rmp_max_peers] = {};
    uint32_t flow_sizes[k_rmp_max_peers] = {};
    flow_controller flow{1000, 10};
    bool multicast = false;
    bool rup_listener = false;
    std::vector<std::shared_ptr<rxp_send_channel>> channels;
    std::function<int(uint16_t, void*, uint32_t)> on_event;
    std::mutex events_mtx;
    std::vector<uint16_t> events;

    // Unlike events, these records have no lock, so a test must not read them while another thread
    // may still be adding to them.
    std::vector<uint64_t> gatings;
    std::vector<heart_beat_call> heart_beats;
    int identity_requests = 0;
    struct ack_change {
        member_t peer;
        uint64_t seq;
        bool oob;
    };
    std::vector<ack_change> ack_changes;
    std::vector<conn_status_call> conn_status;
    std::vector<std::vector<uint64_t>> conn_tests; // all 128 counts
    std::vector<uint32_t> conn_test_n;
};

// A ring of `count` blocks of `blk` bytes with the send reader on it.
struct send_ring {
    explicit send_ring(uint64_t count, uint64_t blk = 64) : ch(std::make_shared<itc_channel>()) {
        // The channel is opened before the manager is built on it, and the reader is in place
        // before the first publish.
        ch->writer_open(count, blk, true, 64);
        mgr = std::make_shared<itc_mgr>(ch);
        reader = mgr->add_reader(0, "send", false);
    }
    // Readers and their manager hold each other.
    ~send_ring() { mgr->remove_all_readers(); }
    // A copy would share the manager, and whichever ring was destroyed first would take the
    // readers away from the other.
    send_ring(const send_ring&) = delete;
    send_ring& operator=(const send_ring&) = delete;
    // n messages of len bytes; the count published.
    uint64_t publish(uint64_t n, uint32_t len = 10) {
        std::vector<uint8_t> msg(len, 0x5a);
        uint64_t done = 0;
        for (; done < n; ++done) {
            uint64_t w = 0;
            // Stops at the first write that fails, so the result can be below n: three good writes
            // and then a failure return 3. Tests that need all n should check it.
            if (mgr->safe_write(msg.data(), len, false, w) != E_OK) {
                break;
            }
        }
        return done;
    }
    // Message i carries the byte i & 0xff.
    uint64_t publish_numbered(uint64_t n, uint32_t len = 10) {
        std::vector<uint8_t> msg(len);
        uint64_t done = 0;
        for (; done < n; ++done) {
            // Taken from the ring's position, not from done, so numbering carries on across calls.
            // Position 300 gives byte 44. Another writer active between this read and the write
            // would break the match.
            std::fill(msg.begin(), msg.end(), static_cast<uint8_t>(writer() & 0xff));
            uint64_t w = 0;
            if (mgr->safe_write(msg.data(), len, false, w) != E_OK) {
                break;
            }
        }
        return done;
    }
    uint64_t writer() const { return mgr->writer_get_idx(); }
    std::shared_ptr<itc_channel> ch;
    std::shared_ptr<itc_mgr> mgr;
    std::shared_ptr<itc_reader> reader;
};

inline sockaddr_in loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // Port and address are stored in network byte order; callers pass the port in host order.
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// An ACK as a receiver sends it, decoded by the library's view.
inline rmp_ack_pack make_ack(uint8_t peer, uint64_t ack_seq, uint64_t free_seq, uint64_t oob, uint8_t state,
                             uint32_t topic = 7, uint32_t flow = 0) {
    rmp_frames::ack f;
    f.h.peer = rmp_frames::peer_byte(peer, false);
    // The default topic equals the fake node's own, so an ACK built with defaults matches it.
    f.h.topic = topic;
    f.ack_seq = ack_seq;
    f.max_free_seq = free_seq;
    f.oob_ack_seq = oob;
    f.flow_size = flow;
    f.state = state;
    // Goes through real frame bytes instead of filling the pack by hand, so tests get the fields
    // as the decoder delivers them.
    const rmp_frames::bytes b = rmp_frames::encode(f);
    rmp_ack_pack v;
    rmp_view_ack(b.data(), b.size(), v);
    return v;
}

} // namespace rmp_test
