// The MAC lookup of the login on Linux; Q5FtdcTraderApiImp_windows.cpp is its Windows twin.
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "Q5FtdcTraderApiImp.h"

namespace q5ftdcapi {

// Finds the network interface that carries local_ip and writes its hardware address into mac as
// twelve lower-case hex digits. It walks the getifaddrs list for a match, then asks the kernel for
// that interface's address through a short-lived socket. The result is 0, or 1 to 4 for the step
// that failed, and mac is written only on 0.
int CQ5FtdcTraderApiImp::get_host_mac(const char* local_ip, char (&mac)[25]) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "getifaddrs failed\n");
        return 1;
    }
    const bool loopback = std::strcmp(local_ip, "127.0.0.1") == 0 || std::strcmp(local_ip, "::1") == 0;
    // Points into list, so the list has to outlive the ioctl below.
    const ifaddrs* taken = nullptr;
    for (const ifaddrs* a = list; a != nullptr && taken == nullptr; a = a->ifa_next) {
        if (a->ifa_addr == nullptr || std::strcmp(a->ifa_name, "lo") == 0) {
            continue;
        }
        // The sizes of sockaddr_in and sockaddr_in6; an entry getnameinfo cannot print is skipped.
        const socklen_t size = a->ifa_addr->sa_family == AF_INET ? 16 : 28;
        char host[NI_MAXHOST] = {};
        if (::getnameinfo(a->ifa_addr, size, host, sizeof(host), nullptr, 0, NI_NUMERICHOST) != 0) {
            continue;
        }
        // A loopback address names no card, so the first printable entry other than lo is taken.
        if (loopback) {
            taken = a;
            SMART_LOG(LOG_LEVEL_CHECK, k_trade_log_module, "127.0.0.1 , netcard name<%s>\n", a->ifa_name);
        } else if (std::strcmp(host, local_ip) == 0) {
            taken = a;
            SMART_LOG(LOG_LEVEL_CHECK, k_trade_log_module, "find local ip's netcard name.ip<%s>, netcard name<%s>\n",
                      host, a->ifa_name);
        }
    }
    int ret = 0;
    if (taken == nullptr) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "not find local ip's<%s> netcard\n", local_ip);
        ret = 2;
    } else {
        const int fd = ::socket(taken->ifa_addr->sa_family, SOCK_STREAM, 0);
        if (fd < 0) {
            ret = 3;
        } else {
            ifreq req;
            std::memset(&req, 0, sizeof(req));
            // The byte left out stays 0 and terminates the name.
            std::strncpy(req.ifr_name, taken->ifa_name, IFNAMSIZ - 1);
            if (::ioctl(fd, SIOCGIFHWADDR, &req) != 0) {
                ret = 4;
            } else {
                const auto* b = reinterpret_cast<const unsigned char*>(req.ifr_hwaddr.sa_data);
                std::snprintf(mac, sizeof(mac), "%02x%02x%02x%02x%02x%02x", b[0], b[1], b[2], b[3], b[4], b[5]);
            }
            ::close(fd);
        }
    }
    ::freeifaddrs(list);
    // Failures after getifaddrs reach this point through ret, so the list is freed first.
    return ret;
}

} // namespace q5ftdcapi
