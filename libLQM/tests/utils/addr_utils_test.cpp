/*
 * Checks the conversions between address text, socket addresses and the hash key, and the lookup
 * of the local address used towards a peer. Most cases are table rows: v4 and v6 build the input
 * with inet_pton, and the result is compared with literal text or numbers. Refused input has rows
 * of its own, because the functions report it in different ways: zero, empty text or an error
 * code. The lookup runs on real sockets and checks its failure through the captured log as well.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "log_capture.h"
#include "utils/addr_utils.h"

using namespace nm_tarn_api;
using korva_test::log_capture;

namespace {

// Port and address are stored in network order, the rest stays zero. A literal that does not parse
// fails the calling test here.
sockaddr_storage v4(const char* ip, uint16_t port) {
    sockaddr_storage s{};
    auto* a = reinterpret_cast<sockaddr_in*>(&s);
    a->sin_family = AF_INET;
    a->sin_port = htons(port);
    EXPECT_EQ(1, inet_pton(AF_INET, ip, &a->sin_addr));
    return s;
}

sockaddr_storage v6(const char* ip, uint16_t port) {
    sockaddr_storage s{};
    auto* a = reinterpret_cast<sockaddr_in6*>(&s);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(port);
    EXPECT_EQ(1, inet_pton(AF_INET6, ip, &a->sin6_addr));
    return s;
}

} // namespace

TEST(AddrUtils, IpPton) {
    struct tc {
        const char* text;
        uint32_t host_order;
    };
    const tc cases[] = {
        {"127.0.0.1", 0x7F000001u},
        {"10.20.30.40", 0x0A141E28u},
        {"255.255.255.255", 0xFFFFFFFFu},
        {"1.2.3", 0},
        {"256.0.0.1", 0},
        {"", 0},
        {"::1", 0},
        {"1.2.3.4 ", 0},
    };
    for (const tc& t : cases) {
        EXPECT_EQ(ip_pton(t.text), htonl(t.host_order)) << t.text;
    }
    EXPECT_EQ(ip_pton(nullptr), 0u);

    in6_addr out6{};
    // A null output gives 2, apart from the results shared with inet_pton: 1 for parsed, 0 for bad
    // text, -1 for an unknown family.
    EXPECT_EQ(2, ip_pton(AF_INET6, "::1", nullptr));
    EXPECT_EQ(1, ip_pton(AF_INET6, "::1", &out6));
    EXPECT_TRUE(IN6_IS_ADDR_LOOPBACK(&out6));
    EXPECT_EQ(0, ip_pton(AF_INET, "::1", &out6));
    EXPECT_EQ(-1, ip_pton(12345, "::1", &out6));

    // Here the family and the text fail with different codes.
    EXPECT_EQ(E_BAD_ARG, ip_ston(AF_UNIX, "1.2.3.4", &out6));
    EXPECT_EQ(E_SYS_CALL, ip_ston(AF_INET, "1.2.3.x", &out6));
    EXPECT_EQ(E_OK, ip_ston(AF_INET6, "fe80::1", &out6));
}

TEST(AddrUtils, SockaddrHash) {
    sockaddr_storage s = v4("1.2.3.4", 80);
    const auto* a = reinterpret_cast<const sockaddr_in*>(&s);
    EXPECT_EQ(sockaddr_hash(a), (static_cast<uint64_t>(htons(80)) << 32) | htonl(0x01020304u));
    EXPECT_EQ(sockaddr_hash(nullptr), 0u);
}

TEST(AddrUtils, AddressToText) {
    struct tc {
        sockaddr_storage addr;
        const char* text;
        const char* ip;
        uint16_t port;
    };
    sockaddr_storage unix_family{};
    unix_family.ss_family = AF_UNIX;
    const tc cases[] = {
        {v4("10.1.2.3", 8080), "10.1.2.3:8080", "10.1.2.3", 8080},
        {v4("0.0.0.0", 0), "0.0.0.0:0", "0.0.0.0", 0},
        {v6("::1", 80), "[::1]:80", "::1", 80},
        {v6("2001:db8::5:0:1", 65535), "[2001:db8::5:0:1]:65535", "2001:db8::5:0:1", 65535},
        {v6("::ffff:1.2.3.4", 443), "[::ffff:1.2.3.4]:443", "::ffff:1.2.3.4", 443},
        {unix_family, "", "", 0},
    };
    for (const tc& t : cases) {
        SCOPED_TRACE(t.text);
        EXPECT_EQ(convert_addr_to_string(&t.addr), t.text);
        // Non-default start values show that the AF_UNIX row really clears both outputs instead of
        // leaving them alone.
        std::string ip = "stale";
        uint16_t port = 7;
        EXPECT_EQ(convert_ip_to_string(&t.addr, ip, port), t.text);
        EXPECT_EQ(ip, t.ip);
        EXPECT_EQ(port, t.port);
    }
    sockaddr_storage s = v4("192.168.0.1", 1);
    EXPECT_EQ(convert_addr_to_string(reinterpret_cast<const sockaddr_in*>(&s)), "192.168.0.1:1");
    // The casts choose the overload; a bare nullptr would be ambiguous.
    EXPECT_EQ(convert_addr_to_string(static_cast<const sockaddr_in*>(nullptr)), "");
    EXPECT_EQ(convert_addr_to_string(static_cast<const sockaddr_storage*>(nullptr)), "");
}

TEST(AddrUtils, LocalAddressTowardsPeer) {
    sockaddr_storage s = v4("127.0.0.1", 9);
    sockaddr_in local{};
    ASSERT_EQ(E_OK, get_udp_local_addr_by_peer(*reinterpret_cast<const sockaddr_in*>(&s), local));
    EXPECT_EQ(local.sin_family, AF_INET);
    EXPECT_EQ(local.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    // The port is one the kernel picked while connecting, so only zero can be ruled out.
    EXPECT_NE(local.sin_port, 0);

    // Broadcast without SO_BROADCAST is refused by connect.
    s = v4("255.255.255.255", 9);
    log_capture().clear();
    EXPECT_EQ(E_SYS_CALL, get_udp_local_addr_by_peer(*reinterpret_cast<const sockaddr_in*>(&s), local));
    EXPECT_TRUE(log_capture().contains("get_udp_local_addr_by_peer connect sys_call_no="));
}
