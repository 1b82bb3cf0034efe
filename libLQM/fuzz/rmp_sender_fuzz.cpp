// A member table and a repair manager driven by fuzz records: ACKs, NAKs and
// connection-test answers with any peer ids, sources and sequences, special
// values included, mixed with writer advances, admissions, removals and timer
// ticks. After every step the marks stay within the ring and the send position
// and every repair queue within its size; a framework assertion aborts.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "fake_sender_node.h"
#include "fuzz_logging.h"
#include "log/smart_log.h"
#include "rmp/member_manager.h"
#include "rmp/repairer_manager.h"
#include "rmp/rmp_repairer.h"
#include "utils/addr_utils.h"

using namespace nm_tarn_api;
using namespace rmp_test;

namespace {

class reader {
public:
    reader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
    bool more() const { return n_ > 0; }
    // Past the end it returns 0 instead of failing, so an operation cut short still completes with
    // zero fields, and the main loop then stops on more().
    uint8_t u8() {
        if (n_ == 0) {
            return 0;
        }
        --n_;
        return *p_++;
    }
    uint64_t u64() {
        // Lowest byte first. With three bytes left, the upper five are zero.
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i) {
            v |= uint64_t{u8()} << (8 * i);
        }
        return v;
    }
    // Mostly near the ring's positions, sometimes special or raw.
    uint64_t seq(uint64_t base) {
        // Remainders 0 and 1 give the two special values, 2 a raw number, and 3 and 4 a position
        // near base.
        switch (u8() % 5) {
            case 0:
                return k_rmp_seq_from_ack;
            case 1:
                return k_rmp_seq_from_send;
            case 2:
                return u64();
            default: {
                const uint64_t d = u8();
                // Bit 7 chooses the direction and the low bits the distance. With base 100, 0x85
                // gives 105 and 0x05 gives 95; going back stops at 0, so base 3 with 0x05 gives 0.
                return d & 0x80 ? base + (d & 0x7f) : (base > d ? base - d : 0);
            }
        }
    }

private:
    const uint8_t* p_;
    size_t n_;
};

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The static initialiser runs once per process, so logging is switched off on the first input
    // only.
    static const bool quiet = [] {
        korva_test::fuzz_logging_off();
        return true;
    }();
    (void)quiet;
    fake_sender_node node;
    node.cfg.extra_repairer_ = std::make_shared<rmp_configure::repair_engines_t>();
    (*node.cfg.extra_repairer_)[0] = nullptr;
    node.cfg.peer_timeout_us_ = 100000;
    send_ring ring(64, 32);
    detail::member_manager table(node);
    detail::repairer_manager mgr(node);
    node.table = &table;
    // These callbacks hold references to ring and mgr, which are destroyed before node, so they
    // must not be called once this function starts to unwind.
    node.release = [&](uint64_t s) { ring.reader->reader_blk_done_to(s); };
    node.find_repairer = [&](const sockaddr_in* a) { return mgr.get_repairer(a) != nullptr; };
    node.can_send = 0;
    table.init(ring.reader, 0, 0);
    mgr.open(nullptr);
    mgr.init(ring.mgr, nullptr, 0, node.topic);

    reader in(data, size);
    while (in.more()) {
        const uint8_t op = in.u8();
        // Ids run from 1 to 127. 0 is kept out because the timeout loop below takes it as the end
        // of its search.
        const member_t peer = static_cast<member_t>(1 + in.u8() % 127);
        // Only three source ports for 127 ids, so peers share addresses and one peer can turn up
        // from a different one.
        const sockaddr_in from = loopback(static_cast<uint16_t>(9000 + in.u8() % 3));
        switch (op % 7) {
            case 0: {
                const uint64_t w = ring.writer();
                const rmp_ack_pack ack = make_ack(peer, in.seq(w), in.seq(w), in.seq(w), in.u8());
                // An ACK from an unknown peer admits it and records its address first, so that the
                // check below has something to compare with.
                if (!table.is_member(peer)) {
                    table.add_member(peer, rmp_ack_nonblocked(ack.state_));
                    table.update_peer_src_addr(peer, &from);
                }
                // When a member's ACK comes from an address that does not match, neither its
                // receive time nor its positions are touched.
                if (table.check_peer_src_matched(peer, &from)) {
                    table.set_last_recv_time(peer, node.clock);
                    if (table.handle_ack(ack, &from)) {
                        node.on_gating(table.get_gating_seq());
                    }
                }
                break;
            }
            case 1: {
                rmp_frames::nak f;
                f.h.peer = rmp_frames::peer_byte(peer, (in.u8() & 1) != 0);
                f.count = static_cast<uint8_t>(in.u8() % 5);
                f.flow_size = static_cast<uint32_t>(in.u64());
                const uint64_t w = ring.writer();
                for (uint8_t i = 0; i < f.count; ++i) {
                    f.ranges.emplace_back(in.seq(w), in.seq(w));
                }
                // Encoded and then decoded again, so the handlers get a real view. Its ranges
                // point into b, which must live until both calls have returned.
                const rmp_frames::bytes b = rmp_frames::encode(f);
                rmp_nak_view v;
                if (rmp_view_nak(b.data(), b.size(), v) == rmp_result::taken && table.is_member(peer)) {
                    table.on_recv_nak(v.head_, &from);
                    mgr.on_recv_nak(v, &from);
                }
                break;
            }
            case 2: {
                rmp_conn_test_ack_pack a;
                a.head_.peer_ = rmp_peer_byte(peer, false);
                // One time in four the sequence is raw; otherwise it is the node's current test
                // sequence.
                a.test_seq_ = in.u8() % 4 == 0 ? in.u64() : node.test_seq;
                table.on_recv_test_ack(a, node.clock, &from);
                break;
            }
            case 3:
                ring.publish_numbered(in.u8() % 80);
                // Both send marks jump to the writer, so whatever was published counts as sent in
                // the check on the sync position.
                node.send = node.can_send = ring.writer();
                // Without members no ACK can arrive to move the gating position, so it is updated
                // here.
                if (table.get_member_count() == 0 && table.update_ack_seq()) {
                    node.on_gating(table.get_gating_seq());
                }
                break;
            case 4:
                if (!table.is_member(peer)) {
                    // Unlike the ACK path, this admits a peer without recording a source address,
                    // so later ACKs meet a member that has none set here.
                    table.add_member(peer, (in.u8() & 1) != 0);
                }
                break;
            case 5:
                if (table.is_member(peer)) {
                    // The hash is read from the member's entry, so this must come before the entry
                    // is removed.
                    mgr.remove_uuid(table.member(peer).src_hash_);
                    table.remove_member(peer);
                }
                break;
            default: {
                // Moves the clock by 0 to 255,000. A byte of 101 already exceeds the peer timeout
                // of 100,000.
                node.clock += uint64_t{in.u8()} * 1000;
                mgr.on_timer();
                table.check_conn_test_timeout(node.test_seq++);
                // The search resumes from a peer id, not from an iterator, so the member found can
                // be removed inside the loop.
                for (member_t p = table.enum_check_out(node.clock, 0); p != 0;
                     p = table.enum_check_out(node.clock, p)) {
                    mgr.remove_uuid(table.member(p).src_hash_);
                    table.remove_member(p);
                }
                // Called by hand for the default repairer and then each extra one, after timed-out
                // members have been removed.
                mgr.default_repairer()->on_ntf();
                for (size_t i = 0; i < mgr.extra_count(); ++i) {
                    mgr.get_repairer(static_cast<uint8_t>(i))->on_ntf();
                }
                break;
            }
        }
        // Read again because the operation may have published messages. A gating or reader
        // position beyond it would release slots that were never written.
        const uint64_t w = ring.writer();
        check(table.get_gating_seq() <= w);
        check(table.get_sync_seq() <= node.send);
        check(ring.reader->get_reader_seq() <= w);
        check(mgr.default_repairer()->queued() <= mgr.default_repairer()->get_table_size());
        for (size_t i = 0; i < mgr.extra_count(); ++i) {
            auto r = mgr.get_repairer(static_cast<uint8_t>(i));
            check(r->queued() <= r->get_table_size());
        }
    }
    // Both are unloaded while the ring and node they work on still exist.
    mgr.sync_unload();
    table.sync_unload();
    return 0;
}
