// Order-side answers and notices, and replay answers carrying them, into the trade endpoint's
// handler map with the agent behind it and a Spi that reads every record it is given. Each
// body sits in a heap block of exactly its length, so a read past it is an ASan error.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "Q5FtdcTraderApiImp.h"
#include "agent_fuzz.h"
#include "log/smart_log.h"

using namespace q5ftdcapi;

namespace {

volatile std::size_t g_sink = 0;

template <std::size_t N>
void touch(const char (&t)[N]) {
    g_sink = g_sink + ::strnlen(t, N);
}
void touch(const CQ5FtdcRspErrorField* e) {
    if (e != nullptr) {
        touch(e->ErrorMsg);
        touch(e->InstrumentID);
        touch(e->AccountID);
    }
}

struct reading_spi : CQ5FtdcTraderSpi {
    void OnRspInsertOrder(CQ5FtdcRspOperOrderField* r, CQ5FtdcRspErrorField* e) override { see(r, e); }
    void OnRspCancelOrder(CQ5FtdcRspOperOrderField* r, CQ5FtdcRspErrorField* e) override { see(r, e); }
    void OnRspOptExecAband(CQ5FtdcRspOptExecOrAbandField* r, CQ5FtdcRspErrorField* e) override { see(r, e); }
    void OnRspCancelOptExecAband(CQ5FtdcRspCancelOptExecAbandField* r, CQ5FtdcRspErrorField* e) override { see(r, e); }
    void OnRtnMatchedInfo(CQ5FtdcRspPriMatchInfoField* r) override {
        touch(r->MatchID);
        see(r, nullptr);
    }
    void OnRtnOrder(CQ5FtdcRspPriOrderField* r) override {
        touch(r->StatusMsg);
        see(r, nullptr);
    }
    void OnRtnCancelOrder(CQ5FtdcRspPriCancelOrderField* r) override { see(r, nullptr); }
    void OnRtnOptExecAband(CQ5FtdcRtnOptExecOrAbandField* r) override { see(r, nullptr); }
    void OnRtnCancelOptExecAband(CQ5FtdcRtnCancelOptExecAbandField* r) override { see(r, nullptr); }
    void OnRspQuoteInsert(CQ5FtdcQuoteRspField* r, CQ5FtdcRspErrorField* e) override {
        touch(r->QuoteID);
        see(r, e);
    }
    void OnRtnQuoteInsert(CQ5FtdcQuoteRtnField* r) override {
        touch(r->SeatCode);
        see(r, nullptr);
    }
    void OnRspQuoteCancel(CQ5FtdcQuoteRspField* r, CQ5FtdcRspErrorField* e) override { see(r, e); }
    void OnRtnQuoteCancel(CQ5FtdcQuoteCanceledRtnField* r) override { see(r, nullptr); }
    void OnRtnQuoteMatchedInfo(CQ5FtdcQuoteMatchRtnField* r) override {
        touch(r->MatchID);
        see(r, nullptr);
    }
    void OnRspCancelAllOrder(CQ5FtdcCancelAllOrderRspField* r, CQ5FtdcRspErrorField* e) override {
        touch(r->AccountID);
        touch(e);
    }
    void OnRspForQuote(CQ5FtdcForQuoteRspField* r, CQ5FtdcRspErrorField* e) override {
        g_sink = g_sink + static_cast<std::size_t>(r->Q5OrderID);
        touch(e);
    }
    void OnRtnForQuote(CQ5FtdcForQuoteRtnField* r) override { see(r, nullptr); }
    void OnRtnForQuoteRsp(CQ5FtdcQuoteSubscribeRtnField* r) override {
        touch(r->QuoteID);
        touch(r->InstrumentID);
    }
    void OnRspCombPosi(CQ5FtdcRspCombPosiField* r, CQ5FtdcRspErrorField* e) override {
        touch(r->ComInstrumentID);
        touch(e);
    }
    void OnRtnCombPosi(CQ5FtdcRtnCombPosiField* r) override { touch(r->StatusMsg); }

    // Not every record has an ExchangeID.
    template <class R>
    auto touch_exchange(const R* r, int) -> decltype(r->ExchangeID, void()) {
        touch(r->ExchangeID);
    }
    template <class R>
    void touch_exchange(const R*, long) {}

    template <class R>
    void see(const R* r, const CQ5FtdcRspErrorField* e) {
        touch(r->InstrumentID);
        touch(r->AccountID);
        touch_exchange(r, 0);
        touch(e);
    }
};

// Every order-side answer and notice, and the replay answer.
constexpr std::uint32_t k_opcodes[] = {1006, 1007, 1009, 1010, 1011, 1015, 1016, 1018, 1019, 1020, 1022,
                                       1023, 1024, 1026, 1059, 1060, 1067, 1068, 1070, 1071, 1039};

using fixture = korva_test::fuzz_fed_agent<reading_spi>;

fixture& fx() {
    static fixture f(1);
    return f;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    korva_test::fuzz_logging_off();
    fx();
    return 0;
}

// Byte 0: the opcode (an index into the list); byte 1 bit 0: a replay subscription first; the
// rest: the body, as long as it is.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    fixture& f = fx();
    if ((data[1] & 1) != 0) {
        f.imp.subscribe_private_topic(2, 0);
    }
    const std::uint32_t opcode = k_opcodes[data[0] % (sizeof(k_opcodes) / sizeof(k_opcodes[0]))];
    const std::size_t n = size - 2;
    std::unique_ptr<std::uint8_t[]> body(new std::uint8_t[n == 0 ? 1 : n]);
    std::memcpy(body.get(), data + 2, n);
    auto it = f.ep->handlers().find(opcode);
    if (it != f.ep->handlers().end()) {
        nm_tarn_api::package_info rec{opcode, body.get(), body.get(), static_cast<int>(n), {}};
        it->second(nullptr, rec);
    }
    return 0;
}
