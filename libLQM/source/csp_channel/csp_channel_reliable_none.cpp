// Builds without the reliable transport: the reliable modes are refused.
#include "csp_channel/csp_channel.h"

namespace nm_tarn_api {

// Refuses a reliable open with E_WRONG_MODE and gives the other reliable calls fixed answers, so
// that the shared channel code can call them unconditionally: closing succeeds, a send window is
// refused, and the positions and counts read 0.
error_code_t csp_channel::open_reliable(const std::shared_ptr<events_engine>&, const std::string&, uint32_t,
                                        const void*) {
    return E_WRONG_MODE;
}
csp_channel::evt_result csp_channel::handle_rmp_evt(uint32_t) { return k_evt_ok; }
error_code_t csp_channel::close_reliable() { return E_OK; }
void csp_channel::unload_reliable() {}
error_code_t csp_channel::reliable_init_send_wnd(const std::shared_ptr<itc_mgr>&, const std::shared_ptr<itc_reader>&) {
    return E_NOT_OPEN;
}
uint64_t csp_channel::reliable_sent_idx() const { return 0; }
uint64_t csp_channel::reliable_pending() const { return 0; }

} // namespace nm_tarn_api
