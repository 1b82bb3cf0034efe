// The log text formatter against snprintf on cases made from the fuzzer's bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "printf_case.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string diff = printf_case::run(data, size);
    if (!diff.empty()) {
        std::fprintf(stderr, "%s\n", diff.c_str());
        std::abort();
    }
    return 0;
}
