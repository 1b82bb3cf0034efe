// Untrusted envelopes: decoding never reads or writes out of bounds, and what
// the encoder makes of any body decodes back to it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "encrypt/smart_enc_dec.h"
#include "log/smart_log.h"

// Refusals log at WARN; keep them out of the working directory.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    nm_tarn_api::singleton<nm_tarn_api::smart_log_handler, 0>::inst()->set_log_level(LOG_LEVEL_FATAL, LOG_LEVEL_CHECK);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    nm_tarn_api::enc_dec_param_t p;
    p.compress_ = data[0] & 1;
    p.encode_type_ = (data[0] >> 1) & 3;
    const int cap = data[1] * 64;
    nm_tarn_api::smart_enc_dec c;
    c.set_parameter(p);

    // Exact-size copies so that ASan sees any stray access.
    const size_t n = size - 2;
    std::vector<char> in(data + 2, data + size);
    std::vector<char> out(static_cast<size_t>(cap));
    int io = cap;
    const int r = c.decrypt(in.data(), static_cast<int>(n), out.data(), &io);
    if (r > cap || (r >= 0 && io != r)) {
        std::abort();
    }

    p.encode_type_ = 0;
    c.set_parameter(p);
    std::vector<char> env(n + 64);
    int env_len = static_cast<int>(env.size());
    if (c.encrypt(in.data(), static_cast<int>(n), env.data(), &env_len) < 0) {
        std::abort(); // there is always room for the stored form here
    }
    std::vector<char> back(n);
    int back_len = static_cast<int>(n);
    if (c.decrypt(env.data(), env_len, back.data(), &back_len) != static_cast<int>(n) ||
        (n > 0 && std::memcmp(back.data(), in.data(), n) != 0)) {
        std::abort();
    }
    return 0;
}
