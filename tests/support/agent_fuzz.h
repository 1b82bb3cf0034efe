#pragma once
// Start-up shared by the fuzzers that drive the trade callback agent without a network: logging
// off, and per input a fresh Api object whose agent is bound to the fuzzer's Spi.

#include <cstdint>

#include "CQ5TraderSpiAgent.h"
#include "Q5FtdcTraderApiImp.h"
#include "log/smart_log.h"

namespace korva_test {

// Above every level: the call sites test the level first, so nothing is formatted or written.
inline void fuzz_logging_off() {
    nm_tarn_api::singleton<nm_tarn_api::smart_log_handler, 0>::inst()->set_log_level(LOG_LEVEL_CHECK + 1,
                                                                                     LOG_LEVEL_CHECK + 1);
}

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

} // namespace korva_test
