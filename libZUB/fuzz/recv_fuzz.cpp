// Arbitrary byte streams through the package receive path: cutting, header
// checks, decoding, reassembly and dispatch to handlers that read every body
// byte they are given.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "csp_channel_api/pkg_recv_core.h"
#include "fuzz_logging.h"
#include "log/smart_log.h"

using namespace nm_tarn_api;

namespace {

constexpr uint32_t k_input_buffer = 32768;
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
    // The input arrives in pieces whose sizes the data chooses, and waits in an
    // exactly sized buffer as in the channel's input buffer, so an overread shows.
    std::vector<uint8_t> pending;
    size_t off = size > 0 ? 1 : 0;
    while (off < size) {
        const size_t piece = std::min<size_t>(size - off, 1 + (data[off] % 128) * 16);
        pending.insert(pending.end(), data + off, data + off + piece);
        off += piece;
        if (pending.size() > k_input_buffer) {
            pending.resize(k_input_buffer);
        }
        std::vector<uint8_t> buf(pending);
        bool invalid = false;
        const uint32_t used = core.handle_data_for_biz(buf.data(), static_cast<uint32_t>(buf.size()), nullptr, invalid);
        if (invalid) {
            core.clear_all(); // the channel closes: partial batches go
            pending.clear();
            continue;
        }
        pending.erase(pending.begin(), pending.begin() + used);
    }
    return 0;
}
