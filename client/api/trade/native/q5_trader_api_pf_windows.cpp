// The Windows private-flow file: the last number as decimal text and a line end, with no
// trading day, so the number carries across days.
#include "q5_trader_api_imp.h"

namespace q5_api {

bool q5_trader_api_imp::load_pf_file() {
    unmap_pf_file();
    const std::string account = pf_file_account();
    if (account.empty() || !pf_account_ok_on_windows(account)) {
        return false;
    }
    std::uint32_t no = 0;
    if (!pf_file_.load_pf_file("./private_flow_" + account + ".dat", &no)) {
        return false;
    }
    pf_file_no_ = no;
    pf_file_loaded_ = true;
    return true;
}

void q5_trader_api_imp::unmap_pf_file() {
    pf_file_loaded_ = false;
    pf_file_no_ = 0;
}

void q5_trader_api_imp::log_pf_info(std::uint32_t n) {
    if (pf_file_loaded_ && pf_file_.log_pf_info(n)) {
        pf_file_no_ = n;
    }
}

void q5_trader_api_imp::pf_trading_day(const std::string& /*date*/) {}

bool q5_trader_api_imp::pf_loaded() const { return pf_file_loaded_; }

std::uint32_t q5_trader_api_imp::pf_stored_no() const { return pf_file_no_; }

} // namespace q5_api
