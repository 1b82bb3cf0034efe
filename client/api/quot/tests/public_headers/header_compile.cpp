// The public headers alone must compile cleanly in every language mode applications use, default
// callback bodies included.
#include "KORVAApiDataType.h"
#include "KORVAApiStruct.h"
#include "KORVAMdApi.h"

namespace {

class quiet_spi : public KORVATORVIKMDAPI::KORVAMdSpi {};

} // namespace

KORVATORVIKMDAPI::KORVAMdSpi* quot_public_header_compile_spi() {
    static quiet_spi spi;
    return &spi;
}
