// Uses both DLLs as an application does: derives a Spi of each (one with a virtual
// destructor of its own), prints the trade version, creates both Apis, starts the quote
// Api on a loopback port that nobody listens on, and releases both.
#include <winsock2.h>

#include <cstdio>

#include "KORVAMdApi.h"
#include "q5ftdcapi/trader_api.h"

namespace {

class trade_spi : public q5ftdcapi::CQ5FtdcTraderSpi {
public:
    void OnFrontConnected(q5ftdcapi::TQ5FtdcApiType t) override { std::printf("trade connected %u\n", t); }
    void OnFrontDisconnected(q5ftdcapi::TQ5FtdcApiType t) override { std::printf("trade disconnected %u\n", t); }
};

class quot_spi : public KORVATORVIKMDAPI::KORVAMdSpi {
public:
    virtual ~quot_spi() {}
    void OnFrontConnected() override { std::printf("quot connected\n"); }
    void OnFrontDisconnected(int reason) override { std::printf("quot disconnected %d\n", reason); }
};

// A port that was free a moment ago: bound, read back and closed again.
int closed_port() {
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) {
        return -1;
    }
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof(a);
    int port = -1;
    if (s != INVALID_SOCKET && bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
        port = ntohs(a.sin_port);
    }
    if (s != INVALID_SOCKET) {
        closesocket(s);
    }
    return port;
}

} // namespace

int main() {
    q5ftdcapi::CQ5FtdcTraderApi* trade = q5ftdcapi::CQ5FtdcTraderApi::CreateCQ5FtdcTraderApi();
    KORVATORVIKMDAPI::KORVAMdApi* quot = KORVATORVIKMDAPI::KORVAMdApi::CreateKORVAMdApi();
    if (trade == nullptr || quot == nullptr) {
        return 1;
    }
    std::printf("%s ", trade->GetVersion());
    const int port = closed_port();
    if (port <= 0) {
        return 2;
    }
    char front[64];
    std::snprintf(front, sizeof(front), "tcp://127.0.0.1:%d", port);
    trade_spi tspi;
    quot_spi* qspi = new quot_spi;
    const int r = quot->Init(front, qspi, -1, -1);
    std::printf("quot init %d ", r);
    quot->Release();
    trade->Release();
    delete qspi;
    std::printf("released both\n");
    std::fflush(stdout);
    return 0;
}
