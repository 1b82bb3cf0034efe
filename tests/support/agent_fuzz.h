#pragma once
// Start-up shared by the fuzzers that drive the trade callback agent without a network: logging
// off, and per input a fresh Api object whose agent is bound to the fuzzer's Spi.

#include <cstdint>

#include <memory>

#include "CQ5TraderSpiAgent.h"
#include "Q5FtdcTraderApiImp.h"
#include "fuzz_logging.h"
#include "q5_trader_api_imp.h"

namespace korva_test {

// Where a Spi folds what it was given, so the reads are not optimised away.
inline volatile std::uint32_t g_fuzz_sink = 0;

inline void fuzz_sink_add(std::uint32_t v) { g_fuzz_sink = g_fuzz_sink + v; }

// An Api object that never ran Init, its agent bound to spi; released with the scope.
class fuzz_agent {
public:
    explicit fuzz_agent(q5ftdcapi::CQ5FtdcTraderSpi& spi)
        : api_(static_cast<q5ftdcapi::CQ5FtdcTraderApiImp*>(q5ftdcapi::CQ5FtdcTraderApi::CreateCQ5FtdcTraderApi())) {
        api_->spi_agent().bind(api_, &spi);
    }
    ~fuzz_agent() { api_->Release(); }
    fuzz_agent(const fuzz_agent&) = delete;
    fuzz_agent& operator=(const fuzz_agent&) = delete;

    q5ftdcapi::CQ5FtdcTraderApiImp& api() { return *api_; }
    q5ftdcapi::CQ5TraderSpiAgent& agent() { return api_->spi_agent(); }

private:
    q5ftdcapi::CQ5FtdcTraderApiImp* api_;
};

// Kept for the whole run: an Api object that never ran Init, its agent bound to spi and fed by a
// native layer of its own through one endpoint of the given type. Never released: the process ends
// with it.
template <class Spi>
struct fuzz_fed_agent {
    explicit fuzz_fed_agent(std::uint8_t ep_type)
        : api(static_cast<q5ftdcapi::CQ5FtdcTraderApiImp*>(q5ftdcapi::CQ5FtdcTraderApi::CreateCQ5FtdcTraderApi())) {
        api->spi_agent().bind(api, &spi);
        imp.set_spi(&api->spi_agent());
        ep = imp.make_ep(ep_type);
    }
    Spi spi;
    q5ftdcapi::CQ5FtdcTraderApiImp* api;
    q5_api::q5_trader_api_imp imp;
    std::shared_ptr<q5_api::base_ep> ep;
};

} // namespace korva_test
