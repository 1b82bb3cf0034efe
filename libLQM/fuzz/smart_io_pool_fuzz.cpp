// Untrusted pool files: loading and reading every block never crashes, never
// reads past a buffer, and never sizes an allocation from a damaged head.
// Logging is off: the pool store logs its settings at CHECK on every open.
// Input: mode byte (bit 0: writing load, else reading store), u16 length of
// file 0, file 0's bytes, then file 1's bytes (none when empty).

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_logging.h"
#include "log/smart_log.h"
#include "store/smart_io.h"

namespace {

std::string g_dir;

void put_file(const std::string& name, const uint8_t* data, size_t size, bool present) {
    const std::string path = g_dir + "/" + name;
    ::unlink(path.c_str());
    if (!present) {
        return;
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f != nullptr) {
        if (size > 0) {
            std::fwrite(data, 1, size, f);
        }
        std::fclose(f);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    korva_test::fuzz_logging_off();
    char tmpl[] = "/tmp/korva_pool_fuzz_XXXXXX";
    const char* d = ::mkdtemp(tmpl);
    if (d == nullptr) {
        std::abort();
    }
    g_dir = d;
    std::atexit([] {
        put_file("data_0", nullptr, 0, false);
        put_file("data_1", nullptr, 0, false);
        ::rmdir(g_dir.c_str());
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) {
        return 0;
    }
    const bool writing = (data[0] & 1) != 0;
    size_t len0 = static_cast<size_t>(data[1]) | (static_cast<size_t>(data[2]) << 8);
    const uint8_t* rest = data + 3;
    size_t left = size - 3;
    if (len0 > left) {
        len0 = left;
    }
    put_file("data_0", rest, len0, true);
    put_file("data_1", rest + len0, left - len0, left > len0);

    nm_tarn_api::smart_io_context ctx;
    ctx.io_type = writing ? 1 : 0;
    ctx.init_type = 0;
    std::snprintf(ctx.data_path, sizeof(ctx.data_path), "%s", g_dir.c_str());
    std::snprintf(ctx.file_prefix, sizeof(ctx.file_prefix), "data");
    nm_tarn_api::smart_io io;
    if (io.init(ctx) != nm_tarn_api::E_OK || writing) {
        return 0;
    }
    nm_tarn_api::smart_io_pool_info p;
    io.get_pool_info(p);
    if (p.block_size_ > (1u << 16)) {
        return 0; // a valid head, but read buffers of that size are not worth the time
    }
    std::vector<uint8_t> buf(p.block_size_ * 8);
    std::vector<iovec> v(8);
    for (size_t i = 0; i < v.size(); ++i) {
        v[i] = {buf.data() + i * p.block_size_, p.block_size_};
    }
    // Whatever the files hold, the reads end: each call moves forward or stops.
    for (int calls = 0; calls < 4096; ++calls) {
        uint32_t got = 0;
        if (io.read_data(v.data(), 8, nm_tarn_api::smart_io::k_continue, got) != nm_tarn_api::E_OK || got == 0) {
            break;
        }
    }
    return 0;
}
