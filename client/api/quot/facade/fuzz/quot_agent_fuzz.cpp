// Arbitrary bytes as the quote endpoint's input, on through the native
// handlers and the callback agent into a Spi that reads every public text with
// strlen and every number. Each body is handed on in a heap block of exactly
// its length, so any read past it is seen.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "KORVAMdApiImp.h"
#include "csp_channel_api/pkg_recv_core.h"
#include "log/smart_log.h"

namespace {

// Being volatile, it forces the sums to be stored, so the compiler cannot drop the reads that feed
// them.
volatile std::size_t g_sink = 0;

// Takes the array itself, so it fits only the fixed-size text fields; a field without a NUL would
// send strlen beyond its end.
template <std::size_t N>
void text(const char (&t)[N]) {
    g_sink = g_sink + std::strlen(t);
}
// Passing by value loads the whole field, though only its first byte goes into the sum.
template <class T>
void num(T v) {
    std::uint8_t b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));
    g_sink = g_sink + b[0];
}

// Null is normal here: the agent passes no error record with a successful answer.
void err(const KORVAErrorRtnField* e) {
    if (e != nullptr) {
        num(e->requestID), num(e->sessionID), num(e->nErrorID), text(e->accountID), text(e->errorMsg),
            text(e->instrumentID);
    }
}
void instr(const KORVASpecificInstrumentField* r) {
    num(r->lRequestID), text(r->accountID), text(r->InstrumentID), text(r->exchangeID);
}
// exchangeInstID is never filled by fill_depth, so reading it as text relies on the record having
// been zeroed.
void depth(const KORVADepthMarketDataField* m) {
    text(m->tradingDay), text(m->instrumentID), text(m->exchangeID), text(m->exchangeInstID), text(m->UpdateTime),
        text(m->TorvikTime);
    num(m->lastPrice), num(m->Volume), num(m->openInterest), num(m->preOpenInterest), num(m->UpdateMillisec),
        num(m->BidVolume1), num(m->AskVolume1), num(m->AveragePrice);
}

struct reading_spi : KORVATORVIKMDAPI::KORVAMdSpi {
    void OnRspUserLogin(KORVAUserLoginInfoRtnField* r, KORVAErrorRtnField* e) override {
        num(r->lRequestID), num(r->sessionID), num(r->loginResult), text(r->accountID), text(r->errorMsg);
        err(e);
    }
    void OnRspUserLogout(KORVAUserLogoutInfoRtnField* r, KORVAErrorRtnField* e) override {
        num(r->lRequestID), num(r->logoutResult), text(r->accountID), text(r->errorMsg);
        err(e);
    }
    void OnRspError(KORVAErrorRtnField* e) override { err(e); }
    void OnRspSubMarketData(KORVASpecificInstrumentField* r, KORVAErrorRtnField* e) override { instr(r), err(e); }
    void OnRspUnSubMarketData(KORVASpecificInstrumentField* r, KORVAErrorRtnField* e) override { instr(r), err(e); }
    void OnRspMarketSnapShotData(KORVASpecificInstrumentField* r, KORVAErrorRtnField* e) override { instr(r), err(e); }
    void OnRspSubQuotData(KORVAQuotRspField& r, KORVAQuotErrField& e) override { quot(r, e); }
    void OnRspUnSubQuotData(KORVAQuotRspField& r, KORVAQuotErrField& e) override { quot(r, e); }
    void OnMarketData(KORVADepthMarketDataField* m) override { depth(m); }
    void OnMarketSnapShotData(KORVADepthMarketDataField* m, bool last) override { depth(m), num(last); }
    void OnRspTradingDay(KORVATradingDayRtnField* t) override { num(t->lRequestID), text(t->date); }

    static void quot(const KORVAQuotRspField& r, const KORVAQuotErrField& e) {
        num(r.requestID), num(r.subType), num(e.errorID);
        g_sink = g_sink + std::strlen(r.accountID.c_str()) + std::strlen(r.exchangeName.c_str()) +
                 std::strlen(e.subData.c_str()) + std::strlen(e.errorMsg.c_str());
    }
};

struct fixture {
    fixture() {
        api.SetLogLevel(LOG_LEVEL_CHECK + 1, LOG_LEVEL_CHECK + 1);
        // Init is not called, so the agent is bound and attached to the native layer by hand. This
        // agent is the fixture's own, separate from the one inside the facade.
        agent.bind(&api, &spi);
        q5_api::q5_merlin_imp* imp = api.native_layer();
        imp->set_spi(&agent);
        ep = imp->make_ep();
        // Each native handler is wrapped, so that the body is swapped for its exact copy just
        // before the real handler runs.
        for (const auto& kv : ep->handlers()) {
            nm_tarn_api::csp_pkg_handler_t inner = kv.second;
            core.handlers()[kv.first] = [inner](const std::shared_ptr<nm_tarn_api::csp_channel_api>& ch,
                                                nm_tarn_api::package_info& rec) {
                // A negative length counts as 0, and an empty body still gets a block of one byte.
                const int len = std::get<3>(rec) < 0 ? 0 : std::get<3>(rec);
                std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[len == 0 ? 1 : len]);
                std::memcpy(exact.get(), std::get<2>(rec), static_cast<std::size_t>(len));
                // The block is freed when this lambda returns, so a handler that kept the pointer
                // would be left with a dead one.
                std::get<2>(rec) = exact.get();
                return inner(ch, rec);
            };
        }
    }
    KORVATORVIKMDAPI::KORVAMdApiImp api;
    reading_spi spi;
    KORVATORVIKMDAPI::KORVAMdSpiAgent agent;
    std::shared_ptr<q5_api::base_ep> ep;
    nm_tarn_api::pkg_recv_core core;
};

// One fixture serves the whole process, so login state and account number carry over from one
// input to the next, and a result can depend on the inputs before it.
fixture& fx() {
    static fixture f;
    return f;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Builds the fixture ahead of the first input, which keeps its set-up out of that input's run.
    fx();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Inputs above 1048576 bytes are skipped, which also keeps the size well within the 32-bit
    // length passed below.
    if (size > (1u << 20)) {
        return 0;
    }
    fixture& f = fx();
    // The core takes a writable buffer, while the fuzzer's data must not be changed, hence the
    // copy.
    std::vector<std::uint8_t> buf(data, data + size);
    bool invalid = false;
    f.core.handle_data_for_biz(buf.data(), static_cast<std::uint32_t>(size), nullptr, invalid);
    // The core lives on with the fixture, so it is cleared after each input before the next one
    // arrives.
    f.core.clear_all();
    return 0;
}
