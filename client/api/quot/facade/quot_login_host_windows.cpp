#include <cstring>

#include "quot_login_host.h"
#include "win_probes.h"

namespace q5_api {

// The first adapter's address and MAC, not the connection's: the front expects
// what the Windows library has always sent.
void login_host_texts(const std::string& /*conn_ip*/, char (&local_ip)[65], char (&mac)[25]) {
    char ip[2][40] = {};
    char hw[2][13] = {};
    std::memset(local_ip, 0, sizeof(local_ip));
    std::memset(mac, 0, sizeof(mac));
    if (win_get_netdev(ip, hw) < 0) {
        return;
    }
    // The probe's texts end in a NUL within their slots; the login takes at most 40 and 24 bytes.
    std::memcpy(local_ip, ip[0], ::strnlen(ip[0], sizeof(ip[0]) - 1));
    std::memcpy(mac, hw[0], ::strnlen(hw[0], sizeof(hw[0]) - 1));
}

} // namespace q5_api
