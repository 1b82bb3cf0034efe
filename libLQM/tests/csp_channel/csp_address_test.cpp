/*
 * Runs tables of address texts through parse_address, which reads a target with an optional local
 * side after a comma, and through parse_sockaddr_storage, which reads one piece. Accepted results
 * are turned back into short strings by render, so a table row can state the family, address and
 * port it wants as plain text. For refused texts, parse_address must also leave its outputs as
 * they were.
 */
#include "csp_channel/csp_address.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

using namespace nm_tarn_api;

namespace {

// Renders a parsed address for comparison: "4 1.2.3.4 80", "6 ::1 80", "0" (none).
std::string render(const sockaddr_storage& ss) {
    // INET6_ADDRSTRLEN is the longer of the two address text sizes and counts the terminator, so
    // one buffer serves both families.
    char buf[INET6_ADDRSTRLEN] = {};
    if (ss.ss_family == AF_INET) {
        const auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
        inet_ntop(AF_INET, &a->sin_addr, buf, sizeof(buf));
        // The port is stored in network byte order; without ntohs, port 80 would read as 20480 on
        // a little-endian machine.
        return "4 " + std::string(buf) + " " + std::to_string(ntohs(a->sin_port));
    }
    if (ss.ss_family == AF_INET6) {
        const auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
        inet_ntop(AF_INET6, &a->sin6_addr, buf, sizeof(buf));
        return "6 " + std::string(buf) + " " + std::to_string(ntohs(a->sin6_port));
    }
    // A zeroed struct has family 0 and renders as "0", the mark for no local side. One still
    // holding the 0xAB fill gives another number, so it cannot pass for a cleared one.
    return std::to_string(ss.ss_family);
}

// Refused rows leave the wanted texts null; the loop moves on to the next row before it would read
// them.
struct address_case {
    const char* text;
    int want_status;
    const char* want_target; // render() of the target, when accepted
    const char* want_local;
    const char* want_ip; // stored address text
};

TEST(csp_address, address_texts) {
    // Ports follow C number prefixes: 0x1F90 is 8080 and 010 is octal 8. Several refused ports
    // would look valid if cut to 16 bits: 73536 - 65536 is 8000, and 0x10000 would become 0.
    // Whatever follows a second comma is ignored.
    const address_case cases[] = {
        {"127.0.0.1:8000", 0, "4 127.0.0.1 8000", "0", "127.0.0.1"},
        {" 127.0.0.1 : 8000 ", 0, "4 127.0.0.1 8000", "0", "127.0.0.1"},
        {"127.0.0.1:0x1F90", 0, "4 127.0.0.1 8080", "0", "127.0.0.1"},
        {"127.0.0.1:010", 0, "4 127.0.0.1 8", "0", "127.0.0.1"},
        {"127.0.0.1:65535", 0, "4 127.0.0.1 65535", "0", "127.0.0.1"},
        {"127.0.0.1:0", 0, "4 127.0.0.1 0", "0", "127.0.0.1"},
        {":8000", 0, "4 0.0.0.0 8000", "0", ""},
        {"[::1]:8000", 0, "6 ::1 8000", "0", "::1"},
        {"[ fe80::1 ]:443", 0, "6 fe80::1 443", "0", "fe80::1"},
        {"[::ffff:1.2.3.4]:80", 0, "6 ::ffff:1.2.3.4 80", "0", "::ffff:1.2.3.4"},
        // local side: relaxed, port optional
        {"1.2.3.4:80,10.0.0.5", 0, "4 1.2.3.4 80", "4 10.0.0.5 0", "1.2.3.4"},
        {"1.2.3.4:80,10.0.0.5:5000", 0, "4 1.2.3.4 80", "4 10.0.0.5 5000", "1.2.3.4"},
        {"1.2.3.4:80,:5000", 0, "4 1.2.3.4 80", "4 0.0.0.0 5000", "1.2.3.4"},
        {"[::1]:80,[::1]", 0, "6 ::1 80", "6 ::1 0", "::1"},
        {"[::1]:80,[::1]:7000", 0, "6 ::1 80", "6 ::1 7000", "::1"},
        {"1.2.3.4:80,10.0.0.5,ignored", 0, "4 1.2.3.4 80", "4 10.0.0.5 0", "1.2.3.4"},
        // refused forms
        {"", 2, nullptr, nullptr, nullptr},
        {"127.0.0.1", 2, nullptr, nullptr, nullptr},  // target needs a port
        {"127.0.0.1:", 2, nullptr, nullptr, nullptr}, // bare colon
        {"127.0.0.1:  ", 2, nullptr, nullptr, nullptr},
        {"127.0.0.1:80:90", 2, nullptr, nullptr, nullptr}, // second colon
        {"[::1]", 2, nullptr, nullptr, nullptr},           // target needs a port
        {"[::1]:", 2, nullptr, nullptr, nullptr},
        {"[]:80", 2, nullptr, nullptr, nullptr},
        {"[1.2.3.4]:80", 2, nullptr, nullptr, nullptr},      // fewer than two colons
        {"::1:80", 2, nullptr, nullptr, nullptr},            // IPv6 without brackets
        {"[::1:80", 2, nullptr, nullptr, nullptr},           // no closing bracket
        {",1.2.3.4:80", 2, nullptr, nullptr, nullptr},       // empty target
        {"1.2.3.4:80,[::1]:", 2, nullptr, nullptr, nullptr}, // bad local port
        // texts that do not convert are refused, not turned into 0.0.0.0 or stale bytes
        {"999.1.1.1:80", 2, nullptr, nullptr, nullptr},
        {"localhost:80", 2, nullptr, nullptr, nullptr},
        {"[::g]:80", 2, nullptr, nullptr, nullptr},
        {"1.2.3.4:80,10.0.0.500", 2, nullptr, nullptr, nullptr},
        // ports beyond 16 bits or not numbers are refused, not truncated
        {"127.0.0.1:65536", 2, nullptr, nullptr, nullptr},
        {"127.0.0.1:73536", 2, nullptr, nullptr, nullptr},
        {"[::1]:0x10000", 2, nullptr, nullptr, nullptr},
        {"127.0.0.1:-1", 2, nullptr, nullptr, nullptr},
        {"127.0.0.1:80x", 2, nullptr, nullptr, nullptr},
        {"127.0.0.1:http", 2, nullptr, nullptr, nullptr},
        {"127.0.0.1:99999999999999999999", 2, nullptr, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        // Names the row in a failure message, since all rows share the same checks.
        SCOPED_TRACE(std::string("text=\"") + c.text + "\"");
        // Pre-filled outputs show that a refusal writes nothing.
        sockaddr_storage target;
        sockaddr_storage local;
        std::memset(&target, 0xAB, sizeof(target));
        std::memset(&local, 0xAB, sizeof(local));
        std::string ip = "stale";
        uint16_t port = 4242;
        const int st = parse_address(c.text, target, local, ip, port);
        // A wrong status ends the test here, because the checks below depend on which way the row
        // went.
        ASSERT_EQ(st, c.want_status);
        if (st != 0) {
            // On refusal the text, the port and the first byte of the target must still hold the
            // values set above.
            EXPECT_EQ(ip, "stale");
            EXPECT_EQ(port, 4242);
            EXPECT_EQ(reinterpret_cast<const unsigned char*>(&target)[0], 0xAB);
            continue;
        }
        EXPECT_EQ(render(target), c.want_target);
        EXPECT_EQ(render(local), c.want_local);
        EXPECT_EQ(ip, c.want_ip);
        const std::string t = c.want_target;
        // The wanted port is the last word of the target text, so the table need not repeat it: "6
        // ::1 8000" gives "8000".
        EXPECT_EQ(std::to_string(port), t.substr(t.rfind(' ') + 1));
    }
}

// One piece without a comma. Strict refuses a piece that has no port, as a target must have one;
// relaxed accepts it and stores port 0, as for the local side. A colon with nothing behind it is
// refused in relaxed mode too, so leaving the port out means leaving out the colon.
TEST(csp_address, relaxed_and_strict_single_pieces) {
    struct piece_case {
        const char* piece;
        bool strict;
        int want_status;
        const char* want;
    };
    const piece_case cases[] = {
        {"10.0.0.5", false, 0, "4 10.0.0.5 0"},
        {"10.0.0.5", true, 2, nullptr},
        {"10.0.0.5:1", false, 0, "4 10.0.0.5 1"},
        {"10.0.0.5:", false, 2, nullptr},
        {"[::1]", false, 0, "6 ::1 0"},
        {"[::1]", true, 2, nullptr},
        {"[::1]:", false, 2, nullptr},
        {"", false, 2, nullptr},
    };
    for (const auto& c : cases) {
        // The mode belongs in the trace because the same piece appears under both.
        SCOPED_TRACE(std::string(c.piece) + (c.strict ? " strict" : " relaxed"));
        sockaddr_storage out{};
        ASSERT_EQ(parse_sockaddr_storage(c.piece, c.strict, out), c.want_status);
        // Refused rows have no wanted text, and their output is not examined.
        if (c.want) {
            EXPECT_EQ(render(out), c.want);
        }
    }
}

} // namespace
