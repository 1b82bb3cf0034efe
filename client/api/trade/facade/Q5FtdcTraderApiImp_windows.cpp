// The MAC lookup of the login on Windows: the adapter that holds the local address.
#include "Q5FtdcTraderApiImp.h"
#include "trade_log.h"
#include "win_probes.h"

namespace q5ftdcapi {

int CQ5FtdcTraderApiImp::get_host_mac(const char* local_ip, char (&mac)[25]) {
    return static_cast<int>(get_windows_mac(local_ip, mac, k_trade_log_module));
}

} // namespace q5ftdcapi
