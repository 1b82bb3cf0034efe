// Arbitrary byte streams through the package receive path: cutting, header
// checks, decoding, reassembly and dispatch to handlers that read every body
// byte they are given.
#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "csp_channel_api/pkg_recv_core.h"
#include "fuzz_logging.h"
#include "log/smart_log.h"

using namespace nm_tarn_api;

namespace {

constexpr size_t k_input_buffer = 32768;
volatile uint32_t g_sink = 0;

int touch(const std::shared_ptr<csp_channel_api>&, package_info& r) {
    const auto* hdr = static_cast<const uint8_t*>(std::get<1>(r));
    const uint8_t* body = std::get<2>(r);
    const int n = std::get<3>(r);
    uint32_t sum = hdr[0] + hdr[43];
    for (int i = 0; i < n; ++i) {
        sum += body[i];
    }
    g_sink = g_sink + sum;
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    korva_test::fuzz_logging_off();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    pkg_recv_core core;
    core.set_max_pkg_len(k_input_buffer);
    for (uint32_t op : {1u, 2u, 1000u, 0xF0000003u}) {
        core.handlers()[op] = touch;
    }
    if (size > 0 && (data[0] & 1) != 0) {
        core.handlers()[0xF0000001u] = touch;
    }
    // The input arrives in pieces whose sizes the data chooses, and waits in the
    // channel's input buffer, at most k_input_buffer bytes of it (the rest of a
    // piece is dropped). Every byte of the room but the pending ones is poisoned,
    // so reading past what has arrived shows as it would past an exactly sized
    // buffer; the pending bytes move to the front only when the room's tail is
    // short, as in the channel, so no piece copies all that is pending.
    static std::vector<uint8_t> room(2 * k_input_buffer + 4096);
    uint8_t* const base = room.data();
    size_t begin = 0, end = 0;
    ASAN_POISON_MEMORY_REGION(base, room.size());
    size_t off = size > 0 ? 1 : 0;
    while (off < size) {
        const size_t piece = std::min<size_t>(size - off, 1 + (data[off] % 128) * 16);
        const size_t take = std::min(piece, k_input_buffer - (end - begin));
        if (end + take > room.size()) {
            ASAN_UNPOISON_MEMORY_REGION(base, end);
            std::memmove(base, base + begin, end - begin);
            end -= begin;
            begin = 0;
            ASAN_POISON_MEMORY_REGION(base + end, room.size() - end);
        }
        ASAN_UNPOISON_MEMORY_REGION(base + end, take);
        std::memcpy(base + end, data + off, take);
        end += take;
        off += piece;
        bool invalid = false;
        const uint32_t used =
            core.handle_data_for_biz(base + begin, static_cast<uint32_t>(end - begin), nullptr, invalid);
        if (invalid) {
            core.clear_all(); // the channel closes: partial batches go
            ASAN_POISON_MEMORY_REGION(base + begin, end - begin);
            begin = end = 0;
            continue;
        }
        ASAN_POISON_MEMORY_REGION(base + begin, used);
        begin += used;
    }
    return 0;
}
