// Arbitrary client-info, variety and variety status bodies (from their minimum lengths up) fed
// into the callback agent, interleaved with lookups of arbitrary instrument texts, exchange
// names, exchange ids and trading-type indexes. Every buffer is a heap block of exactly the
// size the call may read, so any read past it is an ASan error.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "agent_fuzz.h"

using namespace q5ftdcapi;
using korva_test::fuzz_sink_add;

namespace {

// Plain strlen relies on the agent having put a NUL in both text fields; without one the scan
// would leave the field.
struct touching_spi : CQ5FtdcTraderSpi {
    void OnRtnExchangeStatus(CQ5FtdcExchangeStatusRtnField* f) override {
        fuzz_sink_add(static_cast<std::uint32_t>(std::strlen(f->ExchangeID) + std::strlen(f->VarietyID)) +
                      static_cast<std::uint32_t>(f->ExchangeStatus));
    }
};

// The length is drawn from min_len to max_len, and min_len must not exceed max_len or the provider
// aborts. Callers pass a struct size as the minimum, so a struct that outgrows its literal maximum
// needs a larger one.
std::vector<std::uint8_t> body(FuzzedDataProvider& in, std::size_t min_len, std::size_t max_len) {
    std::vector<std::uint8_t> b = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange(min_len, max_len));
    // Padding goes up to min_len, not to the drawn length. With a minimum of 100 and a draw of
    // 150, 30 remaining bytes become 100, while 120 remaining bytes stay 120.
    b.resize(b.size() < min_len ? min_len : b.size(), 0);
    return b;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    korva_test::fuzz_logging_off();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    touching_spi spi;
    korva_test::fuzz_agent fa(spi);
    CQ5TraderSpiAgent& agent = fa.agent();

    // One agent serves all steps of an input, so lookups see what earlier notices in that input
    // stored.
    while (in.remaining_bytes() > 0) {
        // Once the input is used up this draw gives 0, so a last pass can feed a client-info body
        // made of zeros.
        switch (in.ConsumeIntegralInRange(0, 6)) {
            case 0: {
                // The buffer dies at the end of this case, so the agent has to copy whatever it
                // wants to keep.
                const auto b = body(in, sizeof(ns_quarlo::pkg_client_info_nty), 1200);
                agent.on_client_info_body(b.data(), b.size());
                break;
            }
            case 1: {
                const auto b = body(in, sizeof(ns_quarlo::pkg_variety_info_nty), 400);
                agent.on_variety_info_body(b.data(), b.size());
                break;
            }
            case 2: {
                const auto b = body(in, sizeof(ns_quarlo::pkg_variety_status_rtn), 200);
                agent.on_variety_status_body(b.data(), b.size());
                break;
            }
            case 3: {
                // A full-width instrument field, NUL or not.
                std::vector<char> text(CQ5TraderSpiAgent::k_instrument_id_len, 0);
                // A draw equal to the field's length fills it completely and leaves no NUL; a
                // shorter one leaves zeros behind the text.
                const auto s = in.ConsumeBytes<char>(in.ConsumeIntegralInRange<std::size_t>(0, text.size()));
                std::copy(s.begin(), s.end(), text.begin());
                const std::uint8_t id = agent.get_exchange_id(text.data());
                // The whole-field read gives the text's answer, whatever follows its NUL.
                using field_t = const char[CQ5TraderSpiAgent::k_instrument_id_len];
                // This lookup takes a reference to an array, hence the cast of the heap pointer.
                // No notice comes between the two lookups, so any difference is a real
                // disagreement and aborts.
                if (agent.field_exchange_id(*reinterpret_cast<field_t*>(text.data())) != id) {
                    std::abort();
                }
                fuzz_sink_add(id);
                break;
            }
            case 4: {
                std::vector<char> name(CQ5TraderSpiAgent::k_exchange_name_len, 0);
                const auto s = in.ConsumeBytes<char>(in.ConsumeIntegralInRange<std::size_t>(0, name.size()));
                std::copy(s.begin(), s.end(), name.begin());
                fuzz_sink_add(CQ5TraderSpiAgent::get_exchange_id_by_name(name.data()));
                break;
            }
            case 5: {
                CQ5TraderSpiAgent::client_id_text out;
                // Separate statements fix the order in which the input is consumed; as call
                // arguments the three draws would have no set order. Exchange and index span the
                // whole byte, so values out of range are tried too.
                const auto account = in.ConsumeIntegral<std::uint32_t>();
                const auto ex = in.ConsumeIntegral<std::uint8_t>();
                const auto index = in.ConsumeIntegral<std::uint8_t>();
                const char* p = agent.get_client_id(account, ex, index, out);
                // Null means that no id was found; otherwise the result must end in a NUL for
                // strlen.
                if (p != nullptr) {
                    fuzz_sink_add(static_cast<std::uint32_t>(std::strlen(p)));
                }
                break;
            }
            default:
                // The result goes to strlen untested, so all 256 ids must yield a non-null string,
                // unknown ones included.
                fuzz_sink_add(static_cast<std::uint32_t>(
                    std::strlen(CQ5TraderSpiAgent::get_exchange_str(in.ConsumeIntegral<std::uint8_t>()))));
                break;
        }
    }
    // This runs after every input, even an empty one, so the copy must also work for an agent that
    // has had no notice. The array starts uninitialised, and the bounded scan reads what the call
    // wrote.
    char warm[CQ5TraderSpiAgent::k_instrument_id_len];
    agent.copy_warm_instrument_id(warm);
    fuzz_sink_add(static_cast<std::uint32_t>(::strnlen(warm, sizeof(warm))));
    return 0;
}
