// Arbitrary bytes as the quote endpoint's input: the package cutting, header
// and length checks of the receive core, the endpoint's typed checks, the
// native handlers and the 2082 walk, into a double that traps unless every
// pointer and length it is handed lies inside the body received.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "csp_channel_api/pkg_recv_core.h"
#include "log/smart_log.h"
#include "q5_merlin_imp.h"

namespace {

struct span {
    const std::uint8_t* p = nullptr;
    std::uint32_t len = 0;
};

// The body the endpoint is handling now.
span g_body;

void check(const void* p, std::uint32_t len) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    if (b < g_body.p || len > g_body.len || b + len > g_body.p + g_body.len) {
        std::abort();
    }
}

struct bounds_spi : q5_api::q5_quot_spi {
    void on_rsp_login(ns_quarlo::pkg_quot_login_rsp* p, std::uint32_t l) override { check(p, l); }
    void on_rsp_logout(ns_quarlo::pkg_quot_logout_rsp* p, std::uint32_t l) override { check(p, l); }
    void on_rsp_subscribe_market_data(ns_quarlo::pkg_order_sub_mkt_data_rsp* p, std::uint32_t l) override {
        check(p, l);
    }
    void on_rsp_sub_quot_data(ns_quarlo::pkg_sub_mkt_rsp* p, std::uint32_t l) override { check(p, l); }
    void on_rsp_unsub_quot_data(ns_quarlo::pkg_unsub_mkt_rsp* p, std::uint32_t l) override { check(p, l); }
    void on_rsp_unsubscribe_market_data(ns_quarlo::pkg_quot_unsubscribe_rsp* p, std::uint32_t l) override {
        check(p, l);
    }
    void on_rtn_market_data(ns_quarlo::mkt_quot_data_rtn* p, std::uint32_t l) override {
        check(p, l);
        volatile double d = 0;
        std::memcpy(const_cast<double*>(&d), &p->average_price_, sizeof(double)); // the record's last bytes read
    }
    void on_rsp_tradingday_data(ns_quarlo::pkg_tradingday_rsp* p, std::uint32_t l) override { check(p, l); }
    void on_rtn_qry_quot_snapshot(ns_quarlo::pkg_quot_qry_data_batch_rtn* p, std::uint32_t l) override { check(p, l); }
    void on_rsp_qry_quot_snapshot(ns_quarlo::pkg_order_qry_mkt_data_rsp* p, std::uint32_t l) override { check(p, l); }
};

struct fixture {
    fixture() {
        imp = std::make_shared<q5_api::q5_merlin_imp>();
        imp->set_log_level(LOG_LEVEL_CHECK + 1, LOG_LEVEL_CHECK + 1);
        imp->set_spi(&spi);
        ep = imp->make_ep();
        // Each handler notes the body it is given before the endpoint sees it.
        for (const auto& kv : ep->handlers()) {
            nm_tarn_api::csp_pkg_handler_t inner = kv.second;
            core.handlers()[kv.first] = [inner](const std::shared_ptr<nm_tarn_api::csp_channel_api>& ch,
                                                nm_tarn_api::package_info& rec) {
                g_body.p = std::get<2>(rec);
                g_body.len = std::get<3>(rec) < 0 ? 0 : static_cast<std::uint32_t>(std::get<3>(rec));
                return inner(ch, rec);
            };
        }
    }
    bounds_spi spi;
    std::shared_ptr<q5_api::q5_merlin_imp> imp;
    std::shared_ptr<q5_api::base_ep> ep;
    nm_tarn_api::pkg_recv_core core;
};

fixture& fx() {
    static fixture f;
    return f;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fx();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) {
        return 0;
    }
    fixture& f = fx();
    // A buffer of exactly the input, so a read past it is seen.
    std::unique_ptr<std::uint8_t[]> buf(new std::uint8_t[size == 0 ? 1 : size]);
    std::memcpy(buf.get(), data, size);
    bool invalid = false;
    f.core.handle_data_for_biz(buf.get(), static_cast<std::uint32_t>(size), nullptr, invalid);
    f.core.clear_all();
    return 0;
}
