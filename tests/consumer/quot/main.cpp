// Creates the quote Api from the installed library, starts it on a loopback port nothing can
// listen on, and releases it.
#include <cstdio>

#include "KORVAMdApi.h"

namespace {

class consumer_spi : public KORVATORVIKMDAPI::KORVAMdSpi {
public:
    void OnFrontConnected() override { std::printf("connected\n"); }
    void OnMarketData(KORVADepthMarketDataField* md) override {
        std::printf("md %s\n", md != nullptr ? md->instrumentID : "");
    }
};

} // namespace

int main() {
    consumer_spi spi;
    KORVATORVIKMDAPI::KORVAMdApi* api = KORVATORVIKMDAPI::KORVAMdApi::CreateKORVAMdApi();
    if (api == nullptr) {
        return 1;
    }
    const int r = api->Init("tcp://127.0.0.1:0", &spi, -1, -1);
    api->SetLogLevel(3, 3);
    api->Release();
    std::printf("init %d, released\n", r);
    return 0;
}
