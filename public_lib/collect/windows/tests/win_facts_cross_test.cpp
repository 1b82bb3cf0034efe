// The Windows MAC lookup and network-device probe under Wine, checked against
// the host's own interfaces (Wine lists the host's adapters).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "cross_runner.h"
#include "temp_dir.h"

namespace {

// Turns sysfs text such as "0a:1b:2c:3d:4e:5f" into "0a1b2c3d4e5f", the form the Windows program
// prints. An unreadable file leaves the line empty, so the result is an empty string.
std::string sys_mac(const std::string& ifname) {
    std::ifstream f("/sys/class/net/" + ifname + "/address");
    std::string m;
    std::getline(f, m);
    std::string hex;
    for (char c : m) {
        if (c != ':') {
            hex += c;
        }
    }
    return hex;
}

// Interfaces with an address: address bytes (v4 or v6) -> interface name.
std::map<std::string, std::string> host_addresses() {
    std::map<std::string, std::string> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return out;
    }
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        // getifaddrs may list an interface that has no address; reading its family would follow a
        // null pointer.
        if (!i->ifa_addr) {
            continue;
        }
        if (i->ifa_addr->sa_family == AF_INET) {
            const auto* a = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
            // The key is the raw address, 4 or 16 bytes, so two spellings of one address meet. If
            // two interfaces share an address, the later entry wins.
            out[std::string(reinterpret_cast<const char*>(&a->sin_addr), 4)] = i->ifa_name;
        } else if (i->ifa_addr->sa_family == AF_INET6) {
            const auto* a = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr);
            out[std::string(reinterpret_cast<const char*>(&a->sin6_addr), 16)] = i->ifa_name;
        }
    }
    freeifaddrs(list);
    return out;
}

// Builds the same raw key from printed text, trying IPv4 first. Text that parses as neither gives
// an empty key, which matches no entry of host_addresses.
std::string address_key(const std::string& text) {
    unsigned char b[16] = {};
    if (inet_pton(AF_INET, text.c_str(), b) == 1) {
        return std::string(reinterpret_cast<char*>(b), 4);
    }
    // inet_pton refuses a zone suffix such as "%3". Without a '%', find gives npos and the whole
    // text stays.
    const std::string plain = text.substr(0, text.find('%'));
    if (inet_pton(AF_INET6, plain.c_str(), b) == 1) {
        return std::string(reinterpret_cast<char*>(b), 16);
    }
    return {};
}

TEST(WindowsFacts, MacAndNetdevMatchTheHost) {
    const std::string work = korva_test::make_temp_dir("korva_facts_");
    ASSERT_FALSE(work.empty());
    const auto r = korva_test::run_windows_program("tests/win_facts_print.exe", {}, work, std::chrono::seconds(60));
    ASSERT_TRUE(r.started);
    ASSERT_FALSE(r.timed_out);
    ASSERT_EQ(0, r.exit_code) << r.output;

    std::istringstream in(r.output);
    std::string word;
    // None of the checks below expects 9, so a line missing from the output fails the test.
    unsigned mac_rc = 9;
    unsigned miss_rc = 9;
    int netdev_rc = 9;
    std::string mac, ip0, mac0;
    while (in >> word) {
        if (word == "mac") {
            in >> mac_rc >> mac;
        } else if (word == "miss") {
            in >> miss_rc;
        } else if (word == "netdev") {
            in >> netdev_rc >> ip0 >> mac0;
        }
    }
    const auto addrs = host_addresses();
    std::set<std::string> macs_with_address;
    for (const auto& [key, ifname] : addrs) {
        macs_with_address.insert(sys_mac(ifname));
    }
    EXPECT_EQ(0u, mac_rc) << r.output;
    // A loopback query names no particular adapter, so the MAC of whichever interface has an
    // address will do.
    EXPECT_EQ(1u, macs_with_address.count(mac)) << r.output;
    EXPECT_EQ(3u, miss_rc);

    EXPECT_EQ(0, netdev_rc);
    // "-" is what the program prints for an empty field; without an address there is nothing to
    // look up.
    ASSERT_NE("-", ip0) << r.output;
    EXPECT_NE("127.0.0.1", ip0);
    const auto it = addrs.find(address_key(ip0));
    ASSERT_NE(addrs.end(), it) << ip0;
    EXPECT_EQ(sys_mac(it->second), mac0) << ip0;
    std::error_code ec;
    std::filesystem::remove_all(work, ec);
}

} // namespace
