// Creates the trade Api from the installed library, prints its version before any Init and
// releases it.
#include <cstdio>

#include "q5ftdcapi/trader_api.h"

namespace {

class consumer_spi : public q5ftdcapi::CQ5FtdcTraderSpi {
public:
    void OnFrontConnected(q5ftdcapi::TQ5FtdcApiType type) override { std::printf("connected %u\n", type); }
    void OnRspUserLogin(q5ftdcapi::CQ5FtdcRspUserLoginField* login, q5ftdcapi::CQ5FtdcRspErrorField*) override {
        std::printf("login %lld\n", login != nullptr ? static_cast<long long>(login->RequestID) : -1LL);
    }
};

} // namespace

int main() {
    consumer_spi spi;
    q5ftdcapi::CQ5FtdcTraderApi* api = q5ftdcapi::CQ5FtdcTraderApi::CreateCQ5FtdcTraderApi();
    if (api == nullptr) {
        return 1;
    }
    std::printf("version %s\n", api->GetVersion());
    api->Release();
    return 0;
}
