// Command-output checks and both adapter walks over arbitrary input.
#include "adapter_walk.h"
#include "win_terminal.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Hands out the input one byte at a time and gives zeros once it is used up, so decoding finishes
// on input of any length.
struct reader {
    const std::uint8_t* p;
    std::size_t n;
    std::uint8_t byte() {
        if (n == 0) {
            return 0;
        }
        --n;
        return *p++;
    }
};

// The read callback captures nothing, so the adapters reach it through this global.
std::vector<adapter_view> g_view;

adapter_source fuzz_source() {
    adapter_source s{};
    // Success on the first call means the listing does not retry here.
    s.query = [](void*, void*, unsigned long*) { return 0ul; };
    s.read = [](void*, const void*, unsigned long, std::vector<adapter_view>& out) { out = g_view; };
    // One byte is enough whatever size is asked, as neither query nor read touches the buffer.
    s.alloc = [](std::size_t) -> void* { return ::operator new(1); };
    s.release = [](void* p) { ::operator delete(p); };
    return s;
}

} // namespace

// Input order: a limit, a text length, the text, then the adapters. The text serves both as
// command output and as the local address.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    reader r{data, size};
    const int max = r.byte() % 64;
    const std::size_t text_len = r.byte();
    std::string text;
    for (std::size_t i = 0; i < text_len && r.n > 0; ++i) {
        text += static_cast<char>(r.byte());
    }
    check_cmd_output(text.c_str());
    // Holds max characters, 0 to 63, and a terminator.
    std::vector<char> dest(static_cast<std::size_t>(max) + 1, 'x');
    dest.back() = '\0';
    parse_cmd_output(dest.data(), text.c_str(), max);

    g_view.clear();
    const int adapters = r.byte() % 6;
    for (int a = 0; a < adapters; ++a) {
        adapter_view v{};
        // Lengths 0 to 11 go past both the 6 bytes printed and the 8 stored.
        v.phys_len = r.byte() % 12;
        for (auto& b : v.phys) {
            b = r.byte();
        }
        const int addrs = r.byte() % 5;
        for (int k = 0; k < addrs; ++k) {
            adapter_address x{};
            x.family = static_cast<addr_family>(r.byte() % 3);
            for (auto& b : x.bytes) {
                b = r.byte();
            }
            // States 0 to 5 include the preferred one, 4.
            x.dad_state = r.byte() % 6;
            v.addrs.push_back(x);
        }
        g_view.push_back(std::move(v));
    }
    char ip[2][40] = {};
    char mac[2][13] = {};
    netdev_with(fuzz_source(), ip, mac);
    char out[1025] = {};
    windows_mac_with(fuzz_source(), text.c_str(), out, 0);
    return 0;
}
