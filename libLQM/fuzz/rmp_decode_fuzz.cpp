// Arbitrary bytes through the checks before dispatch, every type's view and the
// two payload walkers. Every pointer and count a view hands out must lie within
// the input; ASan catches any read past it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "rmp/rmp_decode.h"

using namespace nm_tarn_api;

namespace {

// Bounds of the current input copy, set at the start of each run before anything is decoded; g_end
// is one past the last byte.
const uint8_t* g_begin = nullptr;
const uint8_t* g_end = nullptr;

void within(const uint8_t* p, uint64_t n) {
    // The pointer tests come first so that g_end - p cannot be negative when it is cast. Comparing
    // n with the room left avoids forming p + n, which could overflow. With 10 bytes of input and
    // p at offset 8, n = 2 passes and n = 3 aborts.
    if (p < g_begin || p > g_end || n > static_cast<uint64_t>(g_end - p)) {
        std::abort();
    }
}

void walk(const uint8_t* p, size_t n) {
    rmp_msg_walker w(p, n);
    const uint8_t* msg = nullptr;
    uint32_t len = 0;
    while (w.next(msg, len)) {
        within(msg, len);
        // The volatile read cannot be optimised away, so ASan sees a real access to the final
        // byte. It needs len to be at least 1.
        volatile uint8_t last = msg[len - 1];
        (void)last;
    }
    rmp_oob_walker o(p, n);
    rmp_oob_item it;
    while (o.next(it)) {
        within(it.data_, it.data_len_);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, so a read one past the end is caught.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size == 0 ? 1 : size]);
    // An empty input may come with a null data pointer, which memcpy must not be given.
    if (size != 0) {
        std::memcpy(copy.get(), data, size);
    }
    const uint8_t* d = copy.get();
    g_begin = d;
    g_end = d + size;

    rmp_common_head head;
    // Both results are ignored, so the views below also run on input that these checks refuse.
    rmp_check_head(d, size, head);
    rmp_check(d, size);

    rmp_odata_view od;
    if (rmp_view_odata(d, size, od) == rmp_result::taken) {
        within(od.payload_, od.payload_len_);
        walk(od.payload_, od.payload_len_);
    }
    rmp_nak_view nak;
    if (rmp_view_nak(d, size, nak) == rmp_result::taken) {
        // The ULL factor makes the product 64 bits wide, so a large count cannot wrap to a small
        // size.
        within(nak.ranges_, 16ULL * nak.head_.nak_count_);
        for (size_t i = 0; i < nak.head_.nak_count_; ++i) {
            (void)nak.range(i);
        }
    }
    rmp_mock_view mock;
    if (rmp_view_mock(d, size, mock) == rmp_result::taken) {
        within(mock.data_, mock.head_.data_len_);
    }
    rmp_identity_view id;
    if (rmp_view_identity(d, size, id) == rmp_result::taken) {
        within(id.entries_, 9ULL * id.head_.peer_count_);
        within(id.repairers_, 8ULL * id.head_.repairer_count_);
        within(id.joins_, 9ULL * id.head_.join_count_);
        within(id.user_data_, id.user_data_len_);
        for (size_t i = 0; i < id.head_.peer_count_; ++i) {
            (void)id.entry(i);
        }
        for (size_t i = 0; i < id.head_.repairer_count_; ++i) {
            (void)id.repairer(i);
        }
        for (size_t i = 0; i < id.head_.join_count_; ++i) {
            (void)id.join(i);
        }
    }
    rmp_identity_ack_view ia;
    if (rmp_view_identity_ack(d, size, ia) == rmp_result::taken) {
        within(ia.user_data_, ia.head_.user_data_len_);
    }
    rmp_ack_pack ack;
    rmp_view_ack(d, size, ack);
    rmp_heart_beat_pack hb;
    rmp_view_heart_beat(d, size, hb);
    rmp_conn_test_pack ct;
    rmp_view_conn_test(d, size, ct);
    rmp_conn_test_ack_pack cta;
    rmp_view_conn_test_ack(d, size, cta);
    // The walkers also get the whole input, so they run even when it does not decode as ODATA.
    walk(d, size);
    return 0;
}
