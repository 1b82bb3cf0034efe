/*
 * Copies the connection's local address into the login's text, then finds the IPv4 interface
 * bearing exactly that text and asks the kernel for its hardware address. The copied,
 * NUL-terminated text is the search key, so it is filled before the MAC lookup. An address that no
 * interface matches, an IPv6 one included, leaves the MAC empty.
 */
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "quot_login_host.h"

namespace q5_api {

namespace {

// The name of the IPv4 interface whose address is local_ip, then its MAC as 12
// hex digits; empty on every failure.
void find_mac(const char* local_ip, char (&mac)[25]) {
    mac[0] = '\0';
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return;
    }
    char name[IFNAMSIZ] = {};
    for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
        if (a->ifa_addr == nullptr || std::strcmp(a->ifa_name, "lo") == 0 || a->ifa_addr->sa_family != AF_INET) {
            continue;
        }
        char host[NI_MAXHOST] = {};
        if (::getnameinfo(a->ifa_addr, sizeof(sockaddr_in), host, sizeof(host), nullptr, 0, NI_NUMERICHOST) != 0) {
            break;
        }
        if (std::strcmp(host, local_ip) == 0) {
            // name starts zeroed and the copy stops one short of IFNAMSIZ, so it stays terminated;
            // it also outlives the list freed below.
            std::strncpy(name, a->ifa_name, IFNAMSIZ - 1);
            break;
        }
    }
    ::freeifaddrs(list);
    if (name[0] == '\0') {
        return;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        return;
    }
    ifreq req;
    std::memset(&req, 0, sizeof(req));
    std::memcpy(req.ifr_name, name, sizeof(name));
    if (::ioctl(fd, SIOCGIFHWADDR, &req) == 0) {
        // Plain char may be signed: without the unsigned view, 0xab could print as ffffffab.
        const auto* b = reinterpret_cast<const unsigned char*>(req.ifr_hwaddr.sa_data);
        std::snprintf(mac, sizeof(mac), "%02x%02x%02x%02x%02x%02x", b[0], b[1], b[2], b[3], b[4], b[5]);
    }
    ::close(fd);
}

} // namespace

void login_host_texts(const std::string& conn_ip, char (&local_ip)[65], char (&mac)[25]) {
    std::memset(local_ip, 0, sizeof(local_ip));
    std::memcpy(local_ip, conn_ip.data(), conn_ip.size() < 64 ? conn_ip.size() : 64);
    find_mac(local_ip, mac);
}

} // namespace q5_api
