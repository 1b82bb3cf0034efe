// ReqInsertOrder on the application thread beside its natural floor, alternated in one run:
// over TCP (busy-polled engine) beside the native post of a ready 227-byte body under the trade
// lock; over UDP beside a bare sendto() of the same datagram on a non-blocking socket. The
// counters give ns per call of each and their ratio.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "Q5FtdcTraderApiImp.h"
#include "bench_console.h"
#include "log/smart_log.h"
#include "paired_batches.h"
#include "sink_front.h"

namespace {

using korva_bench::sink_front;
using steady = std::chrono::steady_clock;
constexpr uint32_t k_pkg = 271; // 1005 with its header
constexpr int k_batch = 4096;
constexpr const char* k_account = "ACC001";
constexpr uint32_t k_account_no = 1001;

struct session_spi : q5ftdcapi::CQ5FtdcTraderSpi {
    void OnFrontConnected(q5ftdcapi::TQ5FtdcApiType) override { up.fetch_add(1); }
    std::atomic<int> up{0};
};

// A UDP socket on loopback that nobody reads: the datagrams' far end.
struct udp_hole {
    udp_hole() {
        fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(a);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), len);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        addr = a;
    }
    ~udp_hole() { ::close(fd); }
    int fd = -1;
    sockaddr_in addr{};
};

struct rig {
    explicit rig(bool udp) {
        api = static_cast<q5ftdcapi::CQ5FtdcTraderApiImp*>(q5ftdcapi::CQ5FtdcTraderApi::CreateCQ5FtdcTraderApi());
        if (udp) {
            api->RegUdpAddr(("udp://127.0.0.1:" + std::to_string(ntohs(hole.addr.sin_port))).c_str());
        }
        const bool pin = std::thread::hardware_concurrency() >= 8;
        ok = api->Init(front.front(0).c_str(), front.front(1).c_str(), &spi, pin ? 5 : -1, pin ? 3 : -1) == 0;
        api->SetLogLevel(LOG_LEVEL_ERR, LOG_LEVEL_CHECK);
        ok = ok && api->SetBusyPolling(0, 0) == 1;
        const auto end = steady::now() + std::chrono::seconds(5);
        while (ok && spi.up.load() < 2 && steady::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ok = ok && spi.up.load() == 2;
        q5ftdcapi::CQ5FtdcReqUserLoginField f;
        std::memset(&f, 0, sizeof(f));
        std::strcpy(f.AccountID, k_account);
        std::strcpy(f.Password, "123456");
        std::strcpy(f.AppID, "bench");
        f.SessionType = 2;
        ok = ok && api->ReqUserLogin(&f) == 0;
        ns_quarlo::pkg_login_rsp rsp;
        std::memset(&rsp, 0, sizeof(rsp));
        rsp.server_version = 3;
        rsp.session_id_ = 55;
        rsp.account_no_ = k_account_no;
        rsp.socket_type_ = udp ? 2 : 1;
        if (ok) {
            api->spi_agent().on_rsp_login(&rsp, 1);
        }
        ok = ok && api->trade_login_status() == 3 && api->udp_order_on() == udp;
        // The directory: cu on SHFE, client id CLI0001 for type 0.
        ns_quarlo::pkg_client_info_nty ci;
        std::memset(&ci, 0, sizeof(ci));
        std::strcpy(ci.client_id_[2][0], "CLI0001");
        ci.client_key_[2][0] = q5ftdcapi::CQ5TraderSpiAgent::client_key(k_account_no, 3, 0);
        api->spi_agent().on_client_info_body(&ci, sizeof(ci));
        std::vector<uint8_t> v(18, 0);
        v[0] = 1;
        v[4] = 1;
        std::memcpy(v.data() + 8, "cu", 2);
        v[17] = 3;
        api->spi_agent().on_variety_info_body(v.data(), v.size());
        native = api->native();
        std::memset(&order, 0, sizeof(order));
        std::strcpy(order.AccountID, k_account);
        std::strcpy(order.InstrumentID, "cu2501");
        order.InsertPrice = 70000.5;
        order.OrderAmount = 3;
        order.BuySellType = 1;
        order.OpenCloseType = 1;
        order.InsertType = 1;
        order.OrderType = 1;
        order.OrderProperty = '0';
        order.RequestID = 1;
        // The ready body and datagram of the same order, for the baselines.
        std::memset(&body, 0, sizeof(body));
        body.request_id_ = 1;
        body.exchange_id_ = 3;
        body.account_no_ = k_account_no;
        std::memcpy(body.client_id_, "CLI0001", 7);
        std::memcpy(body.contract_id_, "cu2501", 6);
        body.insert_price_ = 70000.5;
        body.order_amount_ = 3;
        body.buy_sell_ = 1;
        body.open_close_ = 1;
        body.speculator_ = 1;
        body.order_type_ = 1;
        body.order_property_ = 1;
        body.contract_type_ = 1;
        body.price_type_ = 1;
        body.insert_type_ = 1;
        if (udp) {
            raw = ::socket(AF_INET, SOCK_DGRAM, 0);
            ::fcntl(raw, F_SETFL, ::fcntl(raw, F_GETFL) | O_NONBLOCK);
            // The baseline sends the very datagram the Api sends.
            native->set_udp_send([this](const void* p, int n) {
                datagram.assign(static_cast<const char*>(p), static_cast<const char*>(p) + n);
                return n;
            });
            ok = ok && api->ReqInsertOrder(&order) == 0 && datagram.size() == 44 + 68 + 7 + 6;
            native->set_udp_send(nullptr);
        }
    }
    ~rig() {
        api->Release();
        if (raw >= 0) {
            ::close(raw);
        }
    }
    bool insert() { return api->ReqInsertOrder(&order) == 0; }
    bool native_post() {
        native->lock_trade();
        const q5_api::rb_field_t f = native->get_rb_field(ns_quarlo::pkg_order_insert_req::pkg_opcode, 1, 0);
        bool posted = false;
        if (f.first != nullptr) {
            std::memcpy(f.first, &body, sizeof(body));
            posted = native->post_trade_message() == 0;
        }
        native->unlock_trade();
        return posted;
    }
    bool bare_sendto() {
        return ::sendto(raw, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&hole.addr),
                        sizeof(hole.addr)) == static_cast<ssize_t>(datagram.size());
    }
    bool drain(uint64_t posted) {
        const auto end = steady::now() + std::chrono::seconds(10);
        while (front.bytes() < posted * k_pkg) {
            if (steady::now() > end) {
                std::fprintf(stderr, "drain: posted %llu, front has %llu bytes\n",
                             static_cast<unsigned long long>(posted), static_cast<unsigned long long>(front.bytes()));
                return false;
            }
        }
        return true;
    }

    udp_hole hole;
    sink_front front;
    session_spi spi;
    q5ftdcapi::CQ5FtdcTraderApiImp* api = nullptr;
    q5_api::q5_trader_api_imp* native = nullptr;
    q5ftdcapi::CQ5FtdcInsertOrderField order{};
    ns_quarlo::pkg_order_insert_req body{};
    std::vector<char> datagram;
    int raw = -1;
    bool ok = false;
};

void BM_insert_tcp_paired(benchmark::State& state) {
    rig r(false);
    if (!r.ok) {
        state.SkipWithError("trade Api not connected and logged in");
        return;
    }
    const korva_bench::paired_result p = korva_bench::run_paired_batches(
        state, k_batch, [&] { return r.insert(); }, [&] { return r.native_post(); },
        [&](uint64_t posted) { return r.drain(posted); });
    if (p.ok) {
        state.counters["insert_ns"] = p.a_ns;
        state.counters["native_post_ns"] = p.b_ns;
        state.counters["ratio"] = p.a_ns / p.b_ns;
    }
}
BENCHMARK(BM_insert_tcp_paired)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_insert_udp_paired(benchmark::State& state) {
    rig r(true);
    if (!r.ok) {
        state.SkipWithError("trade Api not on the UDP path");
        return;
    }
    const korva_bench::paired_result p = korva_bench::run_paired_batches(
        state, k_batch, [&] { return r.insert(); }, [&] { return r.bare_sendto(); }, [](uint64_t) { return true; });
    if (p.ok) {
        state.counters["insert_ns"] = p.a_ns;
        state.counters["sendto_ns"] = p.b_ns;
        state.counters["ratio"] = p.a_ns / p.b_ns;
    }
}
BENCHMARK(BM_insert_udp_paired)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace

KORVA_BENCH_MAIN();
