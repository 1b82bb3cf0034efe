// A market-data application: log in on a quote front, subscribe two instruments,
// print their market data and release.
//   quote_example <quote front> <account> <password> [records [instrument instrument]]
// A front is tcp://<IPv4>:<port> or tcp6://[<IPv6>]:<port>. It stops after <records> market-data
// records (default 6), or after waiting 30 s for them. The library writes its log files into the
// working directory.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "KORVAMdApi.h"
#include "events.h"

using namespace KORVATORVIKMDAPI;

namespace {

// Every callback runs on the library's engine thread, one at a time; records are valid only during
// the call, so copy what you keep. Never call Release from a callback.
class quote_spi : public KORVAMdSpi {
public:
    explicit quote_spi(int records) : wanted_(records) {}

    // Also after a lost link, once the library has reconnected by itself: log in again then.
    void OnFrontConnected() override {
        std::printf("connected: quote front\n");
        ev.put("connected");
    }
    void OnRspUserLogin(KORVAUserLoginInfoRtnField* r, KORVAErrorRtnField* e) override {
        if (!refused("login", e) && r != nullptr) {
            std::printf("login: account %s session %" PRId64 "\n", r->accountID, r->sessionID);
            ev.put("login");
        }
    }
    // One answer per instrument of the subscription.
    void OnRspSubMarketData(KORVASpecificInstrumentField* r, KORVAErrorRtnField* e) override {
        if (!refused("subscription", e) && r != nullptr) {
            std::printf("subscribed: %s\n", r->InstrumentID);
        }
    }
    void OnMarketData(KORVADepthMarketDataField* md) override {
        std::printf("market data: %s last %.2f volume %" PRId64 " bid %.2f x %d ask %.2f x %d at %s.%03d\n",
                    md->instrumentID, md->lastPrice, md->Volume, md->BidPrice1, md->BidVolume1, md->AskPrice1,
                    md->AskVolume1, md->UpdateTime, md->UpdateMillisec);
        if (++records_ == wanted_) { // only this thread counts: no lock needed
            ev.put("market data");
        }
    }

    events ev; // what main() waits for

private:
    bool refused(const char* what, const KORVAErrorRtnField* e) {
        if (e == nullptr || e->nErrorID == 0) {
            return false;
        }
        std::printf("%s refused: %d %s\n", what, e->nErrorID, e->errorMsg);
        ev.put("failed");
        return true;
    }

    int records_ = 0;
    const int wanted_;
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <quote front> <account> <password> [records [instrument instrument]]\n",
                     argv[0]);
        return 2;
    }
    char first[] = "ag2612", second[] = "cu2612";
    char* instruments[2] = {argc > 6 ? argv[5] : first, argc > 6 ? argv[6] : second};
    quote_spi spi(argc > 4 ? std::atoi(argv[4]) : 6); // outlives the Api: called until Release returns
    // One Api per quote front and account; a process may hold several.
    KORVAMdApi* api = KORVAMdApi::CreateKORVAMdApi();
    // Init starts the engine thread and connects; -1, -1 pins no thread to a core.
    bool ok = sent("Init", api->Init(argv[1], &spi, -1, -1)) && spi.ev.wait("connected");
    if (ok) {
        KORVAUserLoginField f;
        std::memset(&f, 0, sizeof f); // zero every request record before filling it
        f.lRequestID = 1;
        std::snprintf(f.accountID, sizeof f.accountID, "%s", argv[2]);
        std::snprintf(f.passwd, sizeof f.passwd, "%s", argv[3]);
        ok = sent("ReqUserLogin", api->ReqUserLogin(&f)) && spi.ev.wait("login");
    }
    ok = ok && sent("SubscribeMarketData", api->SubscribeMarketData(instruments, 2, 2)) && spi.ev.wait("market data");
    // Release closes the link, stops the engine thread and deletes the Api (never `delete` it).
    api->Release();
    std::printf("released\n");
    return ok ? 0 : 1;
}
