// The agent's session callbacks in any order: connects and closes of either endpoint type (and
// invalid ones), login, logout and reset answers of arbitrary bytes. Every body is a heap block
// of exactly its package's size, so a read past it is an ASan error; the states stay in 1..4.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "agent_fuzz.h"

using namespace q5ftdcapi;
using korva_test::fuzz_sink_add;

namespace {

// The answer record is dereferenced without a test, so the agent must pass a non-null one. The
// error pointer may be null and is tested in each callback.
struct touching_spi : CQ5FtdcTraderSpi {
    void OnRspUserLogin(CQ5FtdcRspUserLoginField* r, CQ5FtdcRspErrorField* e) override {
        // The sizeof bound ends the scan inside the array even when the text fills it without a
        // NUL.
        fuzz_sink_add(static_cast<std::uint32_t>(::strnlen(r->ErrorMsg, sizeof(r->ErrorMsg)) + r->SessionID) +
                      (e != nullptr ? static_cast<std::uint32_t>(e->ErrorID) : 0u));
    }
    void OnRspUserLogout(CQ5FtdcRspUserLogoutInfoField* r, CQ5FtdcRspErrorField* e) override {
        fuzz_sink_add(static_cast<std::uint32_t>(r->LogoutResult) + (e != nullptr ? 1u : 0u));
    }
    void OnRspResetPassword(CQ5FtdcRspResetPasswordField* r, CQ5FtdcRspErrorField* e) override {
        fuzz_sink_add(static_cast<std::uint32_t>(r->ResetPasswordResult) +
                      static_cast<std::uint32_t>(::strnlen(r->AccountID, sizeof(r->AccountID))) +
                      (e != nullptr ? 1u : 0u));
    }
};

// The returned pointer aims into keep and holds only until the next call, which replaces the
// vector's contents. T has to be a plain struct for which any byte pattern will do.
template <class T>
T* body(FuzzedDataProvider& in, std::vector<std::uint8_t>& keep) {
    // ConsumeBytes returns fewer bytes when the input runs short. For a T of 64 bytes with 10
    // left, the resize below adds 54 zeros, so the callee can read a whole T.
    keep = in.ConsumeBytes<std::uint8_t>(sizeof(T));
    keep.resize(sizeof(T), 0);
    return reinterpret_cast<T*>(keep.data());
}

bool in_range(std::uint8_t s) { return s >= 1 && s <= 4; }

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    korva_test::fuzz_logging_off();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    // Spi and agent are new for each input, so a failure reproduces from its input alone. The Spi
    // is declared first and thus destroyed last, outliving the agent that was given it.
    touching_spi spi;
    korva_test::fuzz_agent fa(spi);
    CQ5FtdcTraderApiImp* const api = &fa.api();
    CQ5TraderSpiAgent& agent = fa.agent();
    std::vector<std::uint8_t> keep;
    // Each pass draws at least one byte, so the loop ends. If the type takes the last byte, the
    // next draw returns its minimum, 0, and the pass is a connect.
    while (in.remaining_bytes() > 0) {
        // The type is drawn before the action and even for a password reset, which ignores it.
        const auto type = in.ConsumeIntegralInRange<std::uint16_t>(0, 3);
        switch (in.ConsumeIntegralInRange(0, 4)) {
            case 0:
                agent.on_front_connected(type);
                break;
            case 1:
                agent.on_front_disconnected(type);
                break;
            case 2:
                agent.on_rsp_login(body<ns_quarlo::pkg_login_rsp>(in, keep), type);
                break;
            case 3:
                agent.on_rsp_logout(body<ns_quarlo::pkg_logout_rsp>(in, keep), type);
                break;
            default:
                agent.on_rsp_resetpasssword(body<ns_quarlo::pkg_resetpassword_rsp>(in, keep));
                break;
        }
        // Checking after every step makes the abort fall on the first callback that pushes a
        // status out of range, before a later one can bring it back.
        if (!in_range(api->trade_login_status()) || !in_range(api->qry_login_status()) ||
            !in_range(api->trade_net_status()) || !in_range(api->qry_net_status())) {
            std::abort();
        }
    }
    return 0;
}
