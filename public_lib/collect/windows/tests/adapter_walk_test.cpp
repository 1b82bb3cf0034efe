/*
 * Tests the adapter listing and both walks against a scripted query instead of the real system
 * call. A scripted_source holds the answers and adapters, and counted() adds allocation functions
 * that count, so most tests can also check that every buffer was released. Expected log text is
 * read back through log_capture, which is cleared before the runs that examine it. The last test
 * adds a log target of its own to see which source, function and module the records carry.
 */
#include "adapter_walk.h"
#include "log_capture.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using korva_test::log_capture;

namespace {

constexpr std::uint32_t k_module = 7;

// The address fills the first 4 bytes and the rest stay zero. Pass a state other than preferred to
// make an entry that netdev_walk skips.
adapter_address v4(const char* text, int state = k_dad_preferred) {
    adapter_address a{addr_family::v4, {}, state};
    inet_pton(AF_INET, text, a.bytes);
    return a;
}

adapter_address v6(const char* text, int state = k_dad_preferred) {
    adapter_address a{addr_family::v6, {}, state};
    inet_pton(AF_INET6, text, a.bytes);
    return a;
}

// Only the first hardware byte varies, so it identifies the adapter in the results: first 0x0a
// with length 6 reads "0a1b2c3d4e5f". All 8 bytes are set, so a short length shows that the bytes
// beyond it are left out.
adapter_view adapter(std::uint32_t phys_len, std::uint8_t first, std::vector<adapter_address> addrs) {
    adapter_view v{phys_len, {first, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f, 0x60, 0x71}, std::move(addrs)};
    return v;
}

// A scripted GetAdaptersAddresses: each call gives the next answer; the
// buffers it is handed are counted.
struct scripted_source {
    // One query result per call; calls past the end of the list succeed with 0, so an empty list
    // means success at once.
    std::vector<unsigned long> answers;
    std::vector<unsigned long> sizes_asked;
    std::vector<adapter_view> adapters;
    int allocs = 0;
    int releases = 0;
    bool alloc_fails = false;

    // The returned source points back at this object, which must outlive it. It has no allocation
    // functions yet; counted() supplies them.
    adapter_source source() {
        adapter_source s{};
        s.ctx = this;
        s.query = [](void* ctx, void*, unsigned long* size) {
            auto* self = static_cast<scripted_source*>(ctx);
            self->sizes_asked.push_back(*size);
            // The number of sizes recorded so far doubles as the index of the current call.
            const std::size_t i = self->sizes_asked.size() - 1;
            const unsigned long r = i < self->answers.size() ? self->answers[i] : 0;
            // Reports a need 1000 bytes above what was asked, so each retry can be recognised by
            // its size.
            if (r == k_buffer_overflow) {
                *size += 1000;
            }
            return r;
        };
        // The buffer content is ignored; the scripted adapters are handed over directly.
        s.read = [](void* ctx, const void*, unsigned long, std::vector<adapter_view>& out) {
            out = static_cast<scripted_source*>(ctx)->adapters;
        };
        s.alloc = nullptr;
        return s;
    }
};

// alloc and release receive no context pointer, so they find their counters here.
scripted_source* g_src = nullptr;

// Only one source can be in use at a time, because a later call redirects the counters of an
// earlier one.
adapter_source counted(scripted_source& s) {
    g_src = &s;
    adapter_source a = s.source();
    a.alloc = [](std::size_t n) -> void* {
        // A refused allocation is not counted, so allocs and releases can still be compared.
        if (g_src->alloc_fails) {
            return nullptr;
        }
        ++g_src->allocs;
        return std::malloc(n);
    };
    a.release = [](void* p) {
        ++g_src->releases;
        std::free(p);
    };
    return a;
}

TEST(NetdevWalk, PreferredAddressesOfUsableAdapters) {
    struct row {
        const char* name;
        std::vector<adapter_view> adapters;
        const char* ip0;
        const char* mac0;
        const char* ip1;
        const char* mac1;
    } const rows[] = {
        {"one adapter fills both slots",
         {adapter(6, 0x0a, {v4("10.1.2.3"), v6("fe80::1")}), adapter(6, 0x0b, {v4("10.9.9.9")})},
         "10.1.2.3",
         "0a1b2c3d4e5f",
         "fe80::1",
         "0a1b2c3d4e5f"},
        {"not preferred, loopback text, odd hardware lengths skipped",
         {adapter(6, 0x01, {v4("10.0.0.1", 1), v4("127.0.0.1")}), adapter(0, 0x02, {v4("10.0.0.2")}),
          adapter(8, 0x03, {v4("10.0.0.3")}), adapter(6, 0x04, {v6("::1"), v4("10.0.0.4")})},
         "::1",
         "041b2c3d4e5f",
         "10.0.0.4",
         "041b2c3d4e5f"},
        {"nothing usable", {adapter(6, 0x01, {v4("127.0.0.1")})}, "", "", "", ""},
        {"a short hardware address is zero-padded",
         {adapter(2, 0x0c, {{addr_family::other, {}, k_dad_preferred}})},
         "",
         "0c1b00000000",
         "",
         ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        scripted_source s;
        s.adapters = r.adapters;
        char ip[2][40] = {};
        char mac[2][13] = {};
        // The result is 0 even for the row in which no address is usable.
        EXPECT_EQ(0, netdev_with(counted(s), ip, mac));
        EXPECT_STREQ(r.ip0, ip[0]);
        EXPECT_STREQ(r.mac0, mac[0]);
        EXPECT_STREQ(r.ip1, ip[1]);
        EXPECT_STREQ(r.mac1, mac[1]);
        EXPECT_EQ(s.allocs, s.releases);
    }
}

// Rows give the query answers, the result of each entry point and the number of calls. With {111,
// 111, 111} the third call is the last, so netdev_with returns 1 and windows_mac_with 2; 87 is not
// a size problem and ends the listing after one call.
TEST(AdapterListing, RetriesWithTheReportedSize) {
    struct row {
        std::vector<unsigned long> answers;
        int netdev;
        std::uint32_t mac;
        int calls;
    } const rows[] = {
        {{0}, 0, 0, 1},  {{111, 0}, 0, 0, 2}, {{111, 111, 0}, 0, 0, 3}, {{111, 111, 111}, 1, 2, 3},
        {{87}, 1, 2, 1}, {{111, 8}, 1, 2, 2},
    };
    for (const auto& r : rows) {
        // Runs each row through both entry points, with a fresh source so that the counts start at
        // zero.
        for (int which = 0; which < 2; ++which) {
            scripted_source s;
            s.answers = r.answers;
            s.adapters = {adapter(6, 0x0a, {v4("10.1.2.3")})};
            char ip[2][40] = {};
            char mac[2][13] = {};
            char out[1025] = {};
            log_capture().clear();
            if (which == 0) {
                EXPECT_EQ(r.netdev, netdev_with(counted(s), ip, mac));
                EXPECT_EQ(15000u, s.sizes_asked.at(0));
            } else {
                EXPECT_EQ(r.mac, windows_mac_with(counted(s), "10.1.2.3", out, k_module));
                EXPECT_EQ(1024u * 1024u, s.sizes_asked.at(0));
                // The log carries the last answer, so {111, 8} must report 8 and not 111.
                if (r.mac == 2) {
                    EXPECT_TRUE(log_capture().contains("GetAdaptersAddresses failed ret = " +
                                                       std::to_string(r.answers.back())));
                }
            }
            EXPECT_EQ(r.calls, static_cast<int>(s.sizes_asked.size()));
            // Starting from 15000, the sizes asked are 15000, 16000 and 17000.
            for (std::size_t i = 1; i < s.sizes_asked.size(); ++i) {
                EXPECT_EQ(s.sizes_asked[i - 1] + 1000, s.sizes_asked[i]);
            }
            EXPECT_EQ(s.allocs, s.releases);
        }
    }
}

TEST(WindowsMac, MatchLoopbackAndMisses) {
    struct row {
        const char* ip;
        std::uint32_t result;
        const char* mac;
    } const rows[] = {
        {"127.0.0.1", 0, "0b1b2c3d4e5f"}, // the first address of the first adapter with hardware
        {"::1", 0, "0b1b2c3d4e5f"},
        {"192.168.5.5", 0, "0c1b2c3d4e5f"},
        {"fe80::2", 0, "0c1b2c3d4e5f"},
        {"10.0.0.1", 3, ""}, // only on the adapter without a hardware address
        {"10.7.7.7", 3, ""},
    };
    for (const auto& r : rows) {
        scripted_source s;
        s.adapters = {adapter(0, 0x0a, {v4("10.0.0.1")}), adapter(6, 0x0b, {v4("172.16.0.1", 1)}),
                      adapter(6, 0x0c, {v4("192.168.5.5"), v6("fe80::2")})};
        char out[1025] = {};
        log_capture().clear();
        EXPECT_EQ(r.result, windows_mac_with(counted(s), r.ip, out, k_module)) << r.ip;
        EXPECT_STREQ(r.mac, out);
        if (r.result == 0) {
            EXPECT_TRUE(log_capture().contains(std::string("get netcard name.ip<") + r.ip + ">, netcard name<" + r.mac +
                                               ">\n"));
        } else {
            EXPECT_TRUE(log_capture().contains(std::string("not find local ip's<") + r.ip + "> netcard\n"));
        }
        EXPECT_EQ(s.allocs, s.releases);
    }
}

// Without a buffer both entry points return 1, nothing is released and out keeps its initial
// content. The logged size is the first one asked, 1024 * 1024 = 1048576.
TEST(WindowsMac, AllocationFailure) {
    scripted_source s;
    s.alloc_fails = true;
    char out[1025] = {};
    log_capture().clear();
    EXPECT_EQ(1u, windows_mac_with(counted(s), "127.0.0.1", out, k_module));
    EXPECT_TRUE(
        log_capture().contains("malloc failed\xEF\xBC\x8C"
                               "buff_size = 1048576\n"));
    EXPECT_STREQ("", out);
    char ip[2][40] = {};
    char mac[2][13] = {};
    EXPECT_EQ(1, netdev_with(counted(s), ip, mac));
    EXPECT_EQ(0, s.releases);
}

// Where a record says it comes from.
struct origin_target : nm_tarn_api::target::log_target {
    // Joins source, function, module and text with "|" so one string comparison covers the whole
    // origin. The text is taken by its length, not up to a terminator.
    void log(nm_tarn_api::smart_log_msg& m) override {
        std::lock_guard<std::mutex> lk(mu);
        origins.push_back(std::string(m.file_name_) + "|" + m.func_name_ + "|" + std::to_string(m.module_id_) + "|" +
                          std::string(m.text_, static_cast<std::size_t>(m.text_len_)));
    }
    void close() override {}
    void _flush() override {}
    std::mutex mu;
    std::vector<std::string> origins;
};

// Two calls with different module ids show that the id comes from the caller, while source and
// function stay fixed.
TEST(WindowsMac, LinesComeFromTheFacadeWithTheCallersModule) {
    auto t = std::make_shared<origin_target>();
    nm_tarn_api::singleton<nm_tarn_api::smart_log_handler, 0>::inst()->logger()->add_target(t);
    scripted_source s;
    char out[1025] = {};
    EXPECT_EQ(3u, windows_mac_with(counted(s), "10.7.7.7", out, k_module));
    EXPECT_EQ(3u, windows_mac_with(counted(s), "10.7.7.8", out, k_module + 1));
    // The target appends to origins under this mutex, so the comparison holds it too.
    std::lock_guard<std::mutex> lk(t->mu);
    EXPECT_EQ((std::vector<std::string>{
                  "Q5FtdcTraderApiImp|q5ftdcapi::CQ5FtdcTraderApiImp::get_windows_mac|7|not find local ip's<10.7.7.7> "
                  "netcard\n",
                  "Q5FtdcTraderApiImp|q5ftdcapi::CQ5FtdcTraderApiImp::get_windows_mac|8|not find local ip's<10.7.7.8> "
                  "netcard\n"}),
              t->origins);
}

} // namespace
