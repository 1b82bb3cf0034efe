// Arbitrary text through the contract-file reader and the contract type: no
// crash, nothing thrown out, no over-read.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "CQ5FtdcTraderSpiTmp.h"
#include "Common_Test.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The skip lines would flood the fuzzer's output.
    IS_LOG_OUTPUT.store(false);
    const std::string text(reinterpret_cast<const char*>(data), size);
    orderprobe::contract_settings settings;
    std::vector<orderprobe::contract_info_t> contracts;
    orderprobe::parse_contract_text(text, settings, contracts);
    for (const orderprobe::contract_info_t& c : contracts) {
        static_cast<void>(orderprobe::get_contract_type(c.contract_id, c.exchange_id));
    }
    static_cast<void>(orderprobe::trim(text));
    return 0;
}
