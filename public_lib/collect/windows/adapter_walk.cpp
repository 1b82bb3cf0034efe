/*
 * Lists the network adapters through a caller-supplied table of functions and turns the result
 * into address and hardware-address text. Both entry points run the same retrying listing first
 * and stop if it fails. One then collects up to two pairs of address and MAC, while the other
 * looks for the adapter that holds a given address and logs the outcome. The query, the buffer
 * reading and the memory functions all come in through adapter_source.
 */
#include "adapter_walk.h"

#include "log/smart_log.h"

#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <sys/socket.h>
#endif

#include <cstdio>
#include <cstring>

#define MAC_LOG(level, module, fmt, ...)                                                                      \
    SMART_LOG_AS(level, module, "Q5FtdcTraderApiImp", "q5ftdcapi::CQ5FtdcTraderApiImp::get_windows_mac", fmt, \
                 ##__VA_ARGS__)

namespace {

constexpr int k_max_calls = 3;

void mac_text(const adapter_view& a, char* out, std::size_t size) {
    std::uint8_t b[6] = {};
    // Copying at most 6 bytes keeps an oversized phys_len inside b. A shorter address leaves the
    // rest zero: the two bytes 0c 1b become "0c1b00000000".
    std::memcpy(b, a.phys, a.phys_len < 6 ? a.phys_len : 6);
    std::snprintf(out, size, "%02x%02x%02x%02x%02x%02x", b[0], b[1], b[2], b[3], b[4], b[5]);
}

} // namespace

list_outcome list_adapters(const adapter_source& src, unsigned long first_size, std::vector<adapter_view>& out) {
    out.clear();
    unsigned long size = first_size;
    unsigned long ret = 0;
    for (int call = 0; call < k_max_calls; ++call) {
        void* buf = src.alloc(size);
        if (!buf) {
            return {list_status::no_memory, ret, size};
        }
        // The query may overwrite size, so the size of the buffer really allocated is kept for
        // read and for the outcome.
        const unsigned long asked = size;
        ret = src.query(src.ctx, buf, &size);
        if (ret == 0) {
            src.read(src.ctx, buf, asked, out);
            src.release(buf);
            return {list_status::ok, ret, asked};
        }
        src.release(buf);
        // Only a too-small buffer is worth another round; size then holds the reported need and
        // drives the next allocation.
        if (ret != k_buffer_overflow) {
            break;
        }
    }
    return {list_status::query_failed, ret, size};
}

void address_text(const adapter_address& a, char* out, std::size_t size) {
    // Set first so that a family other than v4 or v6 yields an empty string; out must have room
    // for at least one byte.
    out[0] = '\0';
    if (a.family == addr_family::v4) {
        inet_ntop(AF_INET, a.bytes, out, static_cast<socklen_t>(size));
    } else if (a.family == addr_family::v6) {
        inet_ntop(AF_INET6, a.bytes, out, static_cast<socklen_t>(size));
    }
}

void netdev_walk(const std::vector<adapter_view>& adapters, char ip[2][40], char mac[2][13]) {
    int slot = 0;
    for (const auto& a : adapters) {
        if (a.phys_len == 0 || a.phys_len > 6) {
            continue;
        }
        for (const auto& addr : a.addrs) {
            if (addr.dad_state != k_dad_preferred) {
                continue;
            }
            char text[64] = {};
            address_text(addr, text, sizeof text);
            // Compared as text, so only this one loopback address is skipped and "::1" still takes
            // a slot.
            if (std::strcmp(text, "127.0.0.1") == 0) {
                continue;
            }
            // Clearing all 40 bytes and copying at most 39 leaves the slot terminated.
            std::memset(ip[slot], 0, 40);
            std::memcpy(ip[slot], text, strnlen(text, 39));
            mac_text(a, mac[slot], 13);
            if (++slot == 2) {
                return;
            }
        }
    }
}

int netdev_with(const adapter_source& src, char ip[2][40], char mac[2][13]) {
    if (!ip || !mac) {
        return -1;
    }
    std::vector<adapter_view> adapters;
    if (list_adapters(src, 15000, adapters).status != list_status::ok) {
        return 1;
    }
    netdev_walk(adapters, ip, mac);
    return 0;
}

std::uint32_t windows_mac_with(const adapter_source& src, const char* local_ip, char* out, std::uint32_t log_module) {
    std::vector<adapter_view> adapters;
    const list_outcome r = list_adapters(src, 1024 * 1024, adapters);
    if (r.status == list_status::no_memory) {
        MAC_LOG(LOG_LEVEL_ERR, log_module,
                "malloc failed\xEF\xBC\x8C"
                "buff_size = %d\n",
                static_cast<int>(r.size));
        return 1;
    }
    if (r.status == list_status::query_failed) {
        MAC_LOG(LOG_LEVEL_ERR, log_module, "GetAdaptersAddresses failed ret = %d\n", static_cast<int>(r.ret));
        return 2;
    }
    // A null address becomes empty text, so that strcmp and the log lines get a valid string.
    const char* want = local_ip ? local_ip : "";
    // For a loopback address the first adapter with both a hardware address and an address entry
    // is taken.
    const bool loopback = std::strcmp(want, "127.0.0.1") == 0 || std::strcmp(want, "::1") == 0;
    for (const auto& a : adapters) {
        // Unlike netdev_walk, this sets no upper length and ignores dad_state; mac_text cuts
        // longer addresses to six bytes.
        if (a.phys_len == 0) {
            continue;
        }
        for (const auto& addr : a.addrs) {
            char text[64] = {};
            address_text(addr, text, sizeof text);
            if (loopback || std::strcmp(text, want) == 0) {
                mac_text(a, out, 13);
                MAC_LOG(LOG_LEVEL_CHECK, log_module, "get netcard name.ip<%s>, netcard name<%s>\n", want, out);
                return 0;
            }
        }
    }
    MAC_LOG(LOG_LEVEL_ERR, log_module, "not find local ip's<%s> netcard\n", want);
    return 3;
}
