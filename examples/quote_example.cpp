// A market-data application: log in on a quote front, subscribe one or two instruments,
// print their market data and release.
//   quote_example <quote front> <account> <password> [records [instrument [instrument]]]
// A front is tcp://<IPv4>:<port> or tcp6://[<IPv6>]:<port>. It stops after <records> market-data
// records (default 6), or after waiting 30 s for them. The library writes its log files into the
// working directory.
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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
        if (!refused("login", "login", e) && r != nullptr) {
            std::printf("login: account %s session %" PRId64 "\n", r->accountID, r->sessionID);
            ev.put("login");
        }
    }
    // One answer per instrument of the subscription.
    void OnRspSubMarketData(KORVASpecificInstrumentField* r, KORVAErrorRtnField* e) override {
        if (!refused("subscription", "market data", e) && r != nullptr) {
            std::printf("subscribed: %s\n", r->InstrumentID);
        }
    }
    // Pushes go on until Release returns, also while main() is past its wait.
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
    bool refused(const char* what, const std::string& key, const KORVAErrorRtnField* e) {
        if (e == nullptr || e->nErrorID == 0) {
            return false;
        }
        // The front's own text; docs/return-codes.md lists the codes.
        std::printf("%s refused: %d %s\n", what, e->nErrorID, e->errorMsg);
        ev.refused(key);
        return true;
    }

    int records_ = 0;
    const int wanted_;
};

// The record count: a whole number from 1 on, or 0 when the text is not one.
int record_count(const char* text) {
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(text, &end, 10);
    return end != text && *end == '\0' && errno == 0 && n > 0 && n <= INT_MAX ? static_cast<int>(n) : 0;
}

} // namespace

int main(int argc, char** argv) {
    const int records = argc > 4 ? record_count(argv[4]) : 6;
    if (argc < 4 || argc > 7 || records == 0) {
        std::fprintf(stderr, "usage: %s <quote front> <account> <password> [records [instrument [instrument]]]\n%s",
                     argv[0], "  records: how many market-data records to print, a whole number from 1 on\n");
        return 2;
    }
    using login = KORVAUserLoginField;
    if (!fit({{"account", argv[2], sizeof(login::accountID)}, {"password", argv[3], sizeof(login::passwd)}})) {
        return 2;
    }
    // The instruments given, else these two.
    char first[] = "ag2612", second[] = "cu2612";
    char* instruments[2] = {first, second};
    int count = 2;
    if (argc > 5) {
        count = argc - 5;
        std::copy(argv + 5, argv + argc, instruments);
    }
    quote_spi spi(records); // outlives the Api: called until Release returns
    // One Api per quote front and account; a process may hold several.
    KORVAMdApi* api = KORVAMdApi::CreateKORVAMdApi();
    // Init starts the engine thread and connects; -1, -1 pins no thread to a core.
    bool ok =
        sent("Init", api->Init(argv[1], &spi, -1, -1)) && spi.ev.wait("connected", "connection to the quote front");
    if (ok) {
        KORVAUserLoginField f;
        std::memset(&f, 0, sizeof f); // zero every request record before filling it
        f.lRequestID = 1;
        std::snprintf(f.accountID, sizeof f.accountID, "%s", argv[2]);
        std::snprintf(f.passwd, sizeof f.passwd, "%s", argv[3]);
        ok = sent("ReqUserLogin", api->ReqUserLogin(&f)) && spi.ev.wait("login", "login answer from the quote front");
    }
    ok = ok && sent("SubscribeMarketData", api->SubscribeMarketData(instruments, count, 2)) &&
         spi.ev.wait("market data", std::to_string(records) + " market-data records from the quote front");
    // Release closes the link, stops the engine thread and deletes the Api (never `delete` it).
    api->Release();
    std::printf("released\n");
    return ok ? 0 : 1;
}
