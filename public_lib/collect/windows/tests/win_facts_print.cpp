// Prints what the MAC lookup and the network-device probe find, for the Linux
// side of the cross test to check against the host's interfaces.
#include "win_probes.h"

#include <cstdio>

int main() {
    char mac[1025] = {};
    const unsigned r = get_windows_mac("127.0.0.1", mac, 0);
    std::printf("mac %u %s\n", r, mac);
    char none[1025] = {};
    std::printf("miss %u\n", get_windows_mac("203.0.113.77", none, 0));
    char ip[2][40] = {};
    char dev_mac[2][13] = {};
    const int n = win_get_netdev(ip, dev_mac);
    std::printf("netdev %d %s %s\n", n, ip[0][0] ? ip[0] : "-", dev_mac[0][0] ? dev_mac[0] : "-");
    return 0;
}
