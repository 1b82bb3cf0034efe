// (endpoint, opcode, body) straight into both endpoints' handler maps: the
// typed length checks, the dispatchers and a callback double that reads the
// records it is given. The body sits in a buffer of exactly its length.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_logging.h"
#include "log/smart_log.h"
#include "q5_trader_api_imp.h"
#include "recording_spi.h"

namespace {

struct fixture {
    fixture() {
        imp.set_spi(&spi);
        eps[0] = imp.make_ep(q5_api::E_CHANNEL_TYPE_TRADE);
        eps[1] = imp.make_ep(q5_api::E_CHANNEL_TYPE_QUERY);
        for (const auto& kv : eps[0]->handlers()) {
            opcodes.push_back(kv.first);
        }
    }
    q5_api::q5_trader_api_imp imp;
    korva_test::recording_spi spi;
    std::shared_ptr<q5_api::base_ep> eps[2];
    std::vector<uint32_t> opcodes;
};

fixture& fx() {
    static fixture f;
    return f;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    korva_test::fuzz_logging_off();
    fx();
    return 0;
}

// Byte 0: endpoint (bit 0), whether bytes 1..4 are a raw opcode (bit 1) or
// pick a registered one, a length one short (bit 2), and a private-flow
// subscription of type 1 + bits 4..5 made first (bit 3); bytes 5..6: the
// length the channel reports, at most the bytes given; the rest: the body.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 7) {
        return 0;
    }
    fixture& f = fx();
    if ((data[0] & 8) != 0) {
        f.imp.subscribe_private_topic(1 + ((data[0] >> 4) & 3), 0);
    }
    uint32_t sel;
    std::memcpy(&sel, data + 1, sizeof(sel));
    const uint32_t opcode = (data[0] & 2) != 0 ? sel : f.opcodes[sel % f.opcodes.size()];
    uint16_t claimed;
    std::memcpy(&claimed, data + 5, sizeof(claimed));
    const size_t n = size - 7;
    std::unique_ptr<uint8_t[]> body(new uint8_t[n == 0 ? 1 : n]);
    std::memcpy(body.get(), data + 7, n);
    const int len = static_cast<int>(claimed <= n ? claimed : n) - ((data[0] & 4) != 0 ? 1 : 0);
    q5_api::base_ep& ep = *f.eps[data[0] & 1];
    auto it = ep.handlers().find(opcode);
    if (it != ep.handlers().end()) {
        nm_tarn_api::package_info rec{opcode, body.get(), body.get(), len, {}};
        it->second(nullptr, rec);
    }
    f.spi.clear();
    return 0;
}
