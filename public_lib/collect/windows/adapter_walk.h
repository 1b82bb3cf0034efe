#pragma once
// The adapter walks of get_netdev and get_windows_mac over a small view of the
// adapter list, and the listing with its retries; the Windows side supplies
// the query (GetAdaptersAddresses) and fills the view from its answer.
// Any thread; nothing shared.

#include <cstddef>
#include <cstdint>
#include <vector>

enum class addr_family : std::uint8_t { other, v4, v6 };

struct adapter_address {
    addr_family family;
    std::uint8_t bytes[16]; // 4 used for v4
    int dad_state;          // 4: preferred
};

struct adapter_view {
    std::uint32_t phys_len; // as the system reports it, may exceed phys
    std::uint8_t phys[8];
    std::vector<adapter_address> addrs;
};

constexpr int k_dad_preferred = 4;
constexpr unsigned long k_buffer_overflow = 111;

// How the adapters are listed.
struct adapter_source {
    void* ctx;
    // Lists into buf of *size bytes: 0, k_buffer_overflow with *size set to the
    // size needed, or another error.
    unsigned long (*query)(void* ctx, void* buf, unsigned long* size);
    // Reads the adapters of a buffer the query filled.
    void (*read)(void* ctx, const void* buf, unsigned long size, std::vector<adapter_view>& out);
    void* (*alloc)(std::size_t size);
    void (*release)(void* p);
};

enum class list_status { ok, no_memory, query_failed };
struct list_outcome {
    list_status status;
    unsigned long ret;  // the query's last result
    unsigned long size; // the size last asked for
};

// At most three calls, each after a buffer-too-small answer with the size
// reported; the buffer is released on every path.
list_outcome list_adapters(const adapter_source& src, unsigned long first_size, std::vector<adapter_view>& out);

// "%s" of the address as inet_ntop writes it; empty for other families.
void address_text(const adapter_address& a, char* out, std::size_t size);

// Fills up to two slots with preferred addresses (not "127.0.0.1") of adapters
// with a 1- to 6-byte hardware address; one adapter may fill both.
void netdev_walk(const std::vector<adapter_view>& adapters, char ip[2][40], char mac[2][13]);
// get_netdev: 0 (also with nothing filled), 1 when listing failed.
int netdev_with(const adapter_source& src, char ip[2][40], char mac[2][13]);

// get_windows_mac: 0 with 12 lower-case hex digits in out, 1 no memory,
// 2 listing failed, 3 no adapter holds the address. Logs as the trade facade,
// with the caller's log module id.
std::uint32_t windows_mac_with(const adapter_source& src, const char* local_ip, char* out, std::uint32_t log_module);
