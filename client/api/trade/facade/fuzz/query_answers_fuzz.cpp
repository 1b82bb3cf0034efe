// Opcode and body of every query answer, list, single and compressed (1541), into the query
// endpoint's dispatch and the agent, with a Spi that reads every byte it is handed. The body sits
// in a heap block of exactly its length, so a read past it is an ASan error.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "Q5FtdcTraderApiImp.h"
#include "agent_fuzz.h"
#include "log/smart_log.h"
#include "q5_trader_api_imp.h"

using namespace q5ftdcapi;

namespace {

// Volatile makes each store an observable effect, so the compiler can't drop the sums that touch()
// builds, nor the byte reads behind them.
volatile std::uint32_t g_sink = 0;

// The first input byte indexes this table modulo its length, so adding, removing or moving an
// entry changes which opcode a saved corpus input reaches. One byte can select at most 256
// entries.
constexpr std::uint32_t k_opcodes[] = {1502, 1504, 1506, 1508, 1510, 1512, 1514, 1516, 1518, 1524, 1528, 1530, 1532,
                                       1534, 1536, 1540, 1543, 1545, 1547, 1549, 1551, 1555, 1557, 1559, 1563, 1541};

// Each override hands its record to touch() under its own static type, and that type alone decides
// how many bytes are read. A callback that is not overridden here goes to the base class, and its
// record is not read by touch().
struct touching_spi : CQ5FtdcTraderSpi {
    void OnRspQryOrderInfo(CQ5FtdcRspOrderField* r, CQ5FtdcRspErrorField* e, bool last) override { touch(r, e, last); }
    void OnRspQryOrderInfo_for_torvik(CQ5FtdcRspOrderField* r, CQ5FtdcRspErrorField* e, bool last) override {
        touch(r, e, last);
    }
    void OnRspQryMatchInfo(CQ5FtdcRspMatchField* r, CQ5FtdcRspErrorField* e, bool last) override { touch(r, e, last); }
    void OnRspQryPosition(CQ5FtdcRspPositionField* r, CQ5FtdcRspErrorField* e, bool last) override {
        touch(r, e, last);
    }
    void OnRspCustomerCapital(CQ5FtdcRspCapitalField* r, CQ5FtdcRspErrorField* e, bool last) override {
        touch(r, e, last);
    }
    void OnRspQryExchangeInstrument(CQ5FtdcRspExchangeInstrumentField* r, CQ5FtdcRspErrorField* e, bool last) override {
        touch(r, e, last);
    }
    void OnRspQrySpecifyInstrument(CQ5FtdcRspSpecificInstrumentField* r, CQ5FtdcRspErrorField* e, bool last) override {
        touch(r, e, last);
    }
    void OnRspQryServerTime(CQ5FtdcRspServerTimeField* r, CQ5FtdcRspErrorField* e, bool last) override {
        touch(r, e, last);
    }
    void OnRspQryPositionDetail(CQ5FtdcRspPositionDetailField* r, CQ5FtdcRspErrorField* e, bool last) override {
        touch(r, e, last);
    }
    void OnRspQryForQuote(CQ5FtdcQryForQuoteRtnField* r, CQ5FtdcRspErrorField* e, bool last) override {
        touch(r, e, last);
    }
    void OnRspQryQuoteOrderInfo(CQ5FtdcQuoteOrderRtnField* r, CQ5FtdcRspErrorField* e, bool last) override {
        touch(r, e, last);
    }
    void OnRspQryQuoteNotice(CQ5FtdcQryQuoteNoticeRtnField* r, CQ5FtdcRspErrorField* e, bool last) override {
        touch(r, e, last);
    }
    void OnRspArbitrageInstrument(CQ5FtdcAbiInstrumentRtnField* r, CQ5FtdcRspErrorField* e, bool last) override {
        touch(r, e, last);
    }
    void OnRspQryArbitrageCombineDetail(CQ5FtdcArbitrageCombineDetailRtnField* r, CQ5FtdcRspErrorField* e,
                                        bool last) override {
        touch(r, e, last);
    }
    void OnRspQryCombPosition(CQ5FtdcRspCombPositionField* r, CQ5FtdcRspErrorField* e, bool last) override {
        touch(r, e, last);
    }
    void OnRspQryCombInstrument(CQ5FtdcRspCombInstrumentField* r, CQ5FtdcRspErrorField* e, bool last) override {
        touch(r, e, last);
    }
    void OnRspQryAutoExecAband(CQ5FtdcRspAutoExecAbandField* r, CQ5FtdcRspErrorField* e, bool last) override {
        touch(r, e, last);
    }
    void OnRspQryOptExecAband(CQ5FtdcRspOptExecAbandField* r, CQ5FtdcRspErrorField* e, bool last) override {
        touch(r, e, last);
    }
    void OnRspQryExchangeStatus(CQ5FtdcRspExchangeStatusField* r, CQ5FtdcRspErrorField* e, bool last) override {
        touch(r, e, last);
    }
    void OnRspQryMaxRiskInfo(CQ5FtdcRspMaxRiskInfoField* r, CQ5FtdcRspErrorField* e, bool last) override {
        touch(r, e, last);
    }
    void OnRspQryRuLeInfo(CQ5FtdcRspRuLeInfoField* r, CQ5FtdcRspErrorField* e, bool last) override {
        touch(r, e, last);
    }
    void OnRspQryRuLeInterVarInfo(CQ5FtdcRspRuLeInterVarInfoField* r, CQ5FtdcRspErrorField* e, bool last) override {
        touch(r, e, last);
    }
    void OnRspQryRuLeIntraVarInfo(CQ5FtdcRspRuLeIntraVarInfoField* r, CQ5FtdcRspErrorField* e, bool last) override {
        touch(r, e, last);
    }
    void OnRspQryClientRatioInfo(CQ5FtdcRspClientRatioInfoField* r, CQ5FtdcRspErrorField* e, bool last) override {
        touch(r, e, last);
    }
    void OnRspQryRuLeVarietyMarginDetail(CQ5FtdcRspRuLeVarietyMarginDetailField* r, CQ5FtdcRspErrorField* e,
                                         bool last) override {
        touch(r, e, last);
    }
    void OnRspQryVarietyStatus(CQ5FtdcRspVarietyStatusField* r, CQ5FtdcRspErrorField* e, bool last) override {
        touch(r, e, last);
    }
    // This callback carries neither an error nor a last flag, so fixed values stand in for them
    // and add a constant 1 to the sum.
    void OnRspTradingDay(CQ5FtdcTradingDayRtnField* r) override { touch(r, nullptr, true); }

    // T is deduced from the callback's pointer, so sizeof(T) is the full size of the declared
    // record, padding included. If the agent passed a pointer to fewer bytes than that, the loop
    // would run off their end.
    template <class T>
    void touch(const T* r, const CQ5FtdcRspErrorField* e, bool last) {
        std::uint32_t sum = last ? 1u : 0u;
        // Record and error are tested separately, so a callback may bring either, both or neither.
        // With both null only the last flag counts.
        if (r != nullptr) {
            // An unsigned char pointer may read the bytes of an object of any type, which keeps
            // this view within the aliasing rules.
            const auto* b = reinterpret_cast<const unsigned char*>(r);
            for (std::size_t i = 0; i < sizeof(T); ++i) {
                sum += b[i];
            }
        }
        // ErrorID is cast before the addition so that a negative or large value wraps as unsigned
        // instead of overflowing a signed sum. The text is scanned up to its NUL or 256 bytes;
        // that bound is a literal, not a sizeof, so it has to follow the field's width.
        if (e != nullptr) {
            sum += static_cast<std::uint32_t>(e->ErrorID) + static_cast<std::uint32_t>(::strnlen(e->ErrorMsg, 256));
        }
        // This is a plain load, add and store, not an atomic step. It relies on the callbacks
        // arriving on one thread at a time.
        g_sink = g_sink + sum;
    }
};

using fixture = korva_test::fuzz_fed_agent<touching_spi>;

// The fixture is built at the first call and then shared by every input, so whatever one input
// leaves in the agent is still there for the next. A failure may therefore depend on the inputs
// run before it.
fixture& fx() {
    static fixture f(2);
    return f;
}

} // namespace

// libFuzzer calls this once before the first input. The logging call comes before fx() so that it
// already applies while the fixture is being built, and building it here keeps the set-up cost out
// of the first input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    korva_test::fuzz_logging_off();
    fx();
    return 0;
}

// Byte 0 picks the opcode; the rest is the body.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Without this test an empty input would have no byte 0 to read, and size - 1 would wrap to a
    // huge length.
    if (size < 1) {
        return 0;
    }
    fixture& f = fx();
    // The modulo makes every byte value a valid index: with 26 entries, 25 gives 1541, 26 wraps to
    // 1502 and 30 gives index 4, which is 1510.
    const std::uint32_t opcode = k_opcodes[data[0] % (sizeof(k_opcodes) / sizeof(k_opcodes[0]))];
    const std::size_t n = size - 1;
    // A one-byte input leaves n at 0. The block then has one byte that is not filled, while the
    // package below still states length 0.
    std::unique_ptr<std::uint8_t[]> body(new std::uint8_t[n == 0 ? 1 : n]);
    std::memcpy(body.get(), data + 1, n);
    // A lookup with find() leaves the table unchanged, and an opcode with no handler is skipped
    // without a failure.
    auto it = f.ep->handlers().find(opcode);
    if (it != f.ep->handlers().end()) {
        // The same body pointer fills two fields, so both views of the package start at the first
        // body byte. The cast to int is required because brace initialisation refuses a narrowing
        // conversion.
        nm_tarn_api::package_info rec{opcode, body.get(), body.get(), static_cast<int>(n), {}};
        // The handler runs on this thread with a null first argument, so it must not dereference
        // it. The body is freed when this function returns, so a handler that kept the pointer
        // would later touch freed memory.
        it->second(nullptr, rec);
    }
    return 0;
}
