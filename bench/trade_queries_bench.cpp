// Query answers through the trade Api beside bare decodes of the same bytes, paired in one run:
// 10,000 order records (1504, list packages of 100) fed from memory through the query
// endpoint's dispatch and the agent to a counting Spi, beside a loop that decodes the same
// records into the public record by explicit offsets with the same conversions; 10,000
// instrument records as a compressed 1512 answer (1541 segments) beside LZ4_decompress_safe and
// the same kind of bare decode; and the order answer sent over loopback by the scripted front,
// first byte to the flagged callback.
#include <lz4.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "Q5FtdcTraderApiImp.h"
#include "bench_console.h"
#include "log/smart_log.h"
#include "q5_trader_api_imp.h"
#include "scripted_trade_front.h"
#include "trade_convert.h"
#include "trade_fixtures/query_answers.h"

namespace {

using steady = std::chrono::steady_clock;
using namespace q5ftdcapi;
namespace ao = trade_fixtures::answer_offsets;
using trade_fixtures::answer_record;

// Must be a multiple of k_per_package. The package loops run k_records / k_per_package times, and
// the last-record flag sits on index k_records - 1, so a remainder would drop the flagged record
// and the loopback wait would run to its deadline.
constexpr int k_records = 10000;
constexpr int k_per_package = 100;

// Volatile, so the reads and writes stay in the code and the field each side adds here has to be
// really produced. Both sides of a pair do the same addition, which keeps its cost out of the
// comparison.
volatile std::int64_t g_sink = 0;

// Receives the Api's callbacks in all three benchmarks. The members are atomics because the
// loopback benchmark polls them from its own thread while answers arrive.
struct counting_spi : CQ5FtdcTraderSpi {
    void OnRspQryOrderInfo(CQ5FtdcRspOrderField* r, CQ5FtdcRspErrorField*, bool last) override {
        g_sink = g_sink + r->Q5OrderID;
        records.fetch_add(1, std::memory_order_relaxed);
        if (last) {
            // The release store pairs with the acquire load in the loopback spin. Once the flag is
            // seen there, the relaxed increments made before it are visible too, so the record
            // count can be checked at once.
            flagged.store(true, std::memory_order_release);
        }
    }
    void OnRspQryExchangeInstrument(CQ5FtdcRspExchangeInstrumentField* r, CQ5FtdcRspErrorField*, bool) override {
        g_sink = g_sink + r->OrderTopLimit;
        records.fetch_add(1, std::memory_order_relaxed);
    }
    void OnFrontConnected(TQ5FtdcApiType) override { up.fetch_add(1); }
    void OnRspUserLogin(CQ5FtdcRspUserLoginField*, CQ5FtdcRspErrorField* e) override {
        // A login answer that carries an error object leaves this false, so a refused login shows
        // up as a wait that times out.
        logged_in.store(e == nullptr, std::memory_order_release);
    }
    std::atomic<std::int64_t> records{0};
    std::atomic<bool> flagged{false};
    std::atomic<int> up{0};
    std::atomic<bool> logged_in{false};
};

// Reads through memcpy because a field may sit at any offset in the record, where a cast pointer
// could be misaligned. Bytes are taken in host order and there is no bounds check: the caller
// guarantees off + sizeof(T) lies inside the record.
template <class T>
T get(const std::uint8_t* rec, std::size_t off) {
    T v;
    std::memcpy(&v, rec + off, sizeof(T));
    return v;
}
// Copies up to the first NUL, or at most the smaller of the wire width and the destination size,
// and writes no terminator. The destination must already be zeroed: "cu2601" in a 136-byte field
// copies 6 bytes and relies on the seventh being zero.
template <std::size_t N>
void get_text(char (&dst)[N], const std::uint8_t* rec, std::size_t off, std::size_t width) {
    const char* s = reinterpret_cast<const char*>(rec) + off;
    std::memcpy(dst, s, ::strnlen(s, std::min(width, N)));
}
void get_exchange(char (&dst)[8], std::uint8_t id) {
    const char* n = CQ5TraderSpiAgent::get_exchange_str(id);
    std::memcpy(dst, n, ::strnlen(n, 8));
}

// The bare decode of one order record into the public record, by explicit offsets.
void bare_order(const std::uint8_t* w, CQ5FtdcRspOrderField& r, CQ5FtdcTraderApiImp& api) {
    namespace o = ao::order_info_rsp;
    // Clears everything first because get_text, get_exchange and the status text copy below write
    // text without a terminator, and the caller passes an uninitialised struct.
    std::memset(&r, 0, sizeof(r));
    r.RequestID = get<std::uint32_t>(w, o::request_id_);
    r.Q5OrderID = get<std::int64_t>(w, o::q5_order_id_);
    r.LocalOrderID = get<std::int64_t>(w, o::local_order_id_);
    get_text(r.OrderSysID, w, o::order_sys_id_, 20);
    r.OrderStatus = w[o::order_status_];
    get_text(r.InstrumentID, w, o::contract_id_, 136);
    get_text(r.ClientID, w, o::client_id_, 13);
    r.SessionId = get<std::uint32_t>(w, o::session_id_);
    r.BuySellType = w[o::buy_sell_];
    r.OpenClose = w[o::open_close_];
    r.InsertType = w[o::insert_type_];
    r.InsertPrice = get<double>(w, o::insert_price_);
    r.OrderAmount = get<std::uint32_t>(w, o::order_amount_);
    get_text(r.SubmitTime, w, o::submit_time_, 13);
    get_text(r.CommTime, w, o::comm_time_, 13);
    r.MatchedPrice = get<double>(w, o::matched_price_);
    r.MatchedAmount = get<std::uint32_t>(w, o::matched_amount_);
    r.CancelAmount = get<std::uint32_t>(w, o::cancel_amount_);
    r.Margin = get<double>(w, o::margin_);
    r.Fee = get<double>(w, o::fee_);
    r.ProfitLossPrice = get<double>(w, o::profit_loss_price_);
    r.ErrorNo = static_cast<std::int32_t>(get<std::uint32_t>(w, o::error_no_));
    get_exchange(r.ExchangeID, w[o::exchange_id_]);
    // The wire counts contract types from 1 and the public field from 0, so the 1 set by
    // order_record becomes 0.
    r.InstrumentType = w[o::contract_type_] - 1;
    convert_order_hedge_to_req_speculator(w[o::exchange_id_], w[o::speculator_], r.Speculator);
    // Two wire bytes, order type and price type, together decide the one public order type.
    convert_n_order_type_to_req_order_type(w[o::order_type_], w[o::price_type_], r.OrderType);
    r.OrderProperty = order_property_of_validity_type(w[o::order_property_]);
    // The account comes from the facade and not from the record, which is one reason this decode
    // needs the api.
    api.copy_account_id(r.AccountID);
    // Looks the text up by r.ErrorNo, so it has to follow the line that fills that field. The copy
    // is cut to the size of StatusMsg.
    const std::string& t = api.native()->get_error_message(r.ErrorNo);
    std::memcpy(r.StatusMsg, t.data(), std::min(t.size(), sizeof(r.StatusMsg)));
}

// Same scheme as bare_order, but every field comes from the record itself, so no api is passed.
// The memset is again what terminates the texts.
void bare_instrument(const std::uint8_t* w, CQ5FtdcRspExchangeInstrumentField& r) {
    namespace e = ao::exchange_contract_rsp;
    std::memset(&r, 0, sizeof(r));
    r.RequestID = get<std::uint32_t>(w, e::request_id_);
    get_text(r.InstrumentID, w, e::contract_id_, 136);
    get_text(r.InstrumentPrefix, w, e::contract_prefix_, 9);
    get_text(r.VarietyName, w, e::variety_name_, 31);
    get_text(r.Underlying, w, e::underlying_, 136);
    r.MinPriceFluctuation = get<double>(w, e::min_price_fluctuation_);
    r.StrikePrice = get<double>(w, e::strike_price_);
    r.ExchangeRiskDegree = get<double>(w, e::exchange_risk_degree_);
    r.OrderTopLimit = get<std::int64_t>(w, e::order_top_limit_);
    r.MktOrderTopLimit = get<std::int64_t>(w, e::mkt_order_top_limit_);
    r.TradeSize = get<std::int64_t>(w, e::trade_size_);
    r.PreOpenInterest = get<std::int64_t>(w, e::pre_open_interest_);
    r.UpperLimitPrice = get<double>(w, e::upper_limit_price_);
    r.LowerLimitPrice = get<double>(w, e::lower_limit_price_);
    r.PreSettlementPrice = get<double>(w, e::pre_settlement_price_);
    r.PreClosePrice = get<double>(w, e::pre_close_price_);
    r.SettlementPrice = get<double>(w, e::settlement_price_);
    get_exchange(r.ExchangeID, w[e::exchange_id_]);
    r.InstrumentType = w[e::contract_type_] - 1;
    // An integer on the wire and a double in the public record: 10 becomes 10.0.
    r.ContractMultiplier = static_cast<double>(get<std::uint64_t>(w, e::contract_multiplier_));
    r.OptionType = static_cast<std::int32_t>(get<std::uint32_t>(w, e::option_type_));
    get_text(r.InstrumentMaturity, w, e::contract_maturity_, 12);
    // Both public dates are filled from the one wire maturity field.
    get_text(r.InstrumentExpiration, w, e::contract_maturity_, 12);
}

// Takes the index over the whole answer, 0 to 9999, not the index inside a package. Only index
// 9999 gets the last flag, and prices run from 70000 to 79999, so the records differ.
answer_record order_record(int i) {
    namespace o = ao::order_info_rsp;
    answer_record r = trade_fixtures::make_record(1504, 9, 0, i + 1 == k_records);
    r.i64(o::q5_order_id_, i)
        .text(o::contract_id_, "cu2601")
        .text(o::client_id_, "C0001")
        .u8(o::exchange_id_, 3)
        .u8(o::contract_type_, 1)
        .u8(o::speculator_, 1)
        .u8(o::order_type_, 1)
        .u8(o::price_type_, 1)
        .u8(o::order_property_, 1)
        .text(o::submit_time_, "09:30:00.000")
        .f64(o::insert_price_, 70000 + i);
    return r;
}

// A facade whose native layer runs (its text table serves the status texts), and the query
// endpoint of a second native layer whose handlers feed the facade's agent.
struct feed_rig {
    // A failed Init is kept in ok instead of being thrown, so callers test ok before they feed
    // anything. The agent is bound to the facade and the spi before the second native layer
    // receives it and builds the endpoint.
    feed_rig() {
        api = static_cast<CQ5FtdcTraderApiImp*>(CQ5FtdcTraderApi::CreateCQ5FtdcTraderApi());
        ok = api->Init("tcp://127.0.0.1:9", "tcp://127.0.0.1:9", &spi, -1, -1) == 0;
        api->SetLogLevel(LOG_LEVEL_ERR, LOG_LEVEL_CHECK);
        api->spi_agent().bind(api, &spi);
        imp.set_spi(&api->spi_agent());
        ep = imp.make_ep(2);
    }
    // Release runs in the destructor body, while spi and the other members are still alive. Being
    // declared first, spi is also the last member destroyed.
    ~feed_rig() { api->Release(); }
    // Calls the handler directly on the calling thread with no connection. The body must come
    // without its package header, and the opcode must have a handler in the endpoint's table. The
    // record check after the rounds counts on the callbacks having run by the time this returns.
    void feed(std::uint32_t opcode, std::string& body) {
        auto it = ep->handlers().find(opcode);
        auto* b = reinterpret_cast<std::uint8_t*>(&body[0]);
        nm_tarn_api::package_info rec{opcode, b, b, static_cast<int>(body.size()), {}};
        it->second(nullptr, rec);
    }
    counting_spi spi;
    CQ5FtdcTraderApiImp* api = nullptr;
    q5_api::q5_trader_api_imp imp;
    std::shared_ptr<q5_api::base_ep> ep;
    bool ok = false;
};

// Times both sides once per iteration and swaps which goes first, so that neither always profits
// from caches the other has warmed. The flag flips before use: iteration one runs bare then
// native, iteration two native then bare. The sums are kept apart because the library's own time
// covers both.
template <class F>
void run_paired(benchmark::State& state, double& native_ns, double& bare_ns, F&& round) {
    bool native_first = true;
    for (auto _ : state) {
        native_first = !native_first;
        for (int r = 0; r < 2; ++r) {
            const bool native = (r == 0) == native_first;
            const auto t0 = steady::now();
            round(native);
            (native ? native_ns : bare_ns) += std::chrono::duration<double, std::nano>(steady::now() - t0).count();
        }
    }
}

void report(benchmark::State& state, double native_ns, double bare_ns) {
    const double recs = static_cast<double>(state.iterations()) * k_records;
    state.counters["api_rec_per_s"] = recs / (native_ns * 1e-9);
    state.counters["bare_rec_per_s"] = recs / (bare_ns * 1e-9);
    // Both sides handle the same number of records, so the time ratio equals the speed ratio. With
    // 4 ms native and 2 ms bare per iteration, the rates are 2.5 and 5 million records per second
    // and the ratio is 0.5.
    state.counters["ratio"] = bare_ns / native_ns; // the Api's speed over the bare speed
}

void BM_order_answers_paired(benchmark::State& state) {
    feed_rig rig;
    if (!rig.ok) {
        state.SkipWithError("init failed");
        return;
    }
    std::vector<std::string> bodies;
    for (int p = 0; p < k_records / k_per_package; ++p) {
        std::vector<answer_record> recs;
        for (int i = 0; i < k_per_package; ++i) {
            recs.push_back(order_record(p * k_per_package + i));
        }
        // The header is cut off here because the handlers take the bare body. Packages are built
        // before timing starts, so their cost is in neither sum.
        bodies.push_back(trade_fixtures::list_package(1504, recs).substr(trade_fixtures::hdr_size));
    }
    double native_ns = 0;
    double bare_ns = 0;
    std::int64_t bare = 0;
    rig.spi.records.store(0);
    run_paired(state, native_ns, bare_ns, [&](bool native) {
        for (auto& b : bodies) {
            if (native) {
                rig.feed(1504, b);
                continue;
            }
            const auto* base = reinterpret_cast<const std::uint8_t*>(b.data());
            // The record count is a 16-bit value at byte 4 of the body and the records start at
            // byte 12, packed end to end, so record i begins at 12 + i * size.
            const std::uint16_t cnt = get<std::uint16_t>(base, 4);
            for (std::uint16_t i = 0; i < cnt; ++i) {
                CQ5FtdcRspOrderField r;
                bare_order(base + 12 + static_cast<std::size_t>(i) * ao::order_info_rsp::size, r, *rig.api);
                // Makes the compiler treat the whole struct as used. Without it, stores to fields
                // other than Q5OrderID could be dropped and the bare side would look too fast.
                benchmark::DoNotOptimize(r);
                g_sink = g_sink + r.Q5OrderID;
                ++bare;
            }
        }
    });
    // Both totals run on through all iterations, so after N of them each should be N * 10000. A
    // difference means the two sides did not do the same work, and no rates are reported.
    if (rig.spi.records.load() != bare) {
        state.SkipWithError("record counts differ");
        return;
    }
    report(state, native_ns, bare_ns);
}
BENCHMARK(BM_order_answers_paired)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_compressed_instruments_paired(benchmark::State& state) {
    feed_rig rig;
    if (!rig.ok) {
        state.SkipWithError("init failed");
        return;
    }
    namespace e = ao::exchange_contract_rsp;
    std::string plain;
    for (int i = 0; i < k_records; ++i) {
        answer_record r = trade_fixtures::make_record(1512, 9, 0, i + 1 == k_records);
        // The ids run from cu2601 to cu12600, so the text length varies and the records are not
        // plain repeats for the compressor.
        r.text(e::contract_id_, "cu" + std::to_string(2601 + i))
            .i64(e::order_top_limit_, i)
            .u64(e::contract_multiplier_, 10)
            .u8(e::exchange_id_, 3)
            .u8(e::contract_type_, 1);
        plain += r.bytes();
    }
    std::vector<std::string> bodies;
    for (auto& p : trade_fixtures::compressed_packages(1512, plain, 1, 39, 800)) {
        bodies.push_back(p.substr(trade_fixtures::hdr_size));
    }
    // The bare side's input: the LZ4 block the segments carry, in one piece.
    std::string block;
    for (const auto& b : bodies) {
        const auto* base = reinterpret_cast<const std::uint8_t*>(b.data());
        const std::uint16_t cnt = get<std::uint16_t>(base, 4);
        for (std::uint16_t s = 0; s < cnt; ++s) {
            // Segments have a fixed stride of 817 bytes: 17 bytes in front, then room for 800
            // bytes of data. The length at byte 12 says how many of those are in use, so a short
            // segment adds just its real bytes.
            const std::uint8_t* seg = base + 12 + static_cast<std::size_t>(s) * 817;
            // Appending in package and segment order matters, since the pieces form one LZ4 block
            // that decodes only when rejoined in sequence.
            block.append(reinterpret_cast<const char*>(seg + 17), static_cast<std::size_t>(get<std::int32_t>(seg, 12)));
        }
    }
    // Sized to the exact plain length, which is also the output limit given to LZ4, and allocated
    // once outside the timed rounds.
    std::string out(plain.size(), '\0');
    double native_ns = 0;
    double bare_ns = 0;
    std::int64_t bare = 0;
    rig.spi.records.store(0);
    run_paired(state, native_ns, bare_ns, [&](bool native) {
        if (native) {
            for (auto& b : bodies) {
                rig.feed(1541, b);
            }
            return;
        }
        // Returns the number of bytes written, or a negative value on bad input. In that case the
        // loop below does not run, bare falls behind, and the count check ends the benchmark with
        // an error.
        const int n =
            LZ4_decompress_safe(block.data(), &out[0], static_cast<int>(block.size()), static_cast<int>(out.size()));
        const auto* base = reinterpret_cast<const std::uint8_t*>(out.data());
        // The cast keeps the comparison signed, so a negative n stops the loop instead of turning
        // into a huge unsigned limit.
        for (int i = 0; i * static_cast<int>(e::size) < n; ++i) {
            CQ5FtdcRspExchangeInstrumentField r;
            bare_instrument(base + static_cast<std::size_t>(i) * e::size, r);
            benchmark::DoNotOptimize(r);
            g_sink = g_sink + r.OrderTopLimit;
            ++bare;
        }
    });
    if (rig.spi.records.load() != bare) {
        state.SkipWithError("record counts differ");
        return;
    }
    report(state, native_ns, bare_ns);
}
BENCHMARK(BM_compressed_instruments_paired)->UseRealTime()->Unit(benchmark::kMillisecond);

// Loopback: a logged-in query session; the front sends the 100 packages, timed from the first
// send to the flagged callback.
void BM_order_answers_loopback(benchmark::State& state) {
    korva_test::scripted_trade_front front;
    korva_test::login_reply reply;
    reply.account_id = "ACC001";
    reply.account_no = 1001;
    reply.session_id = 66;
    // Scripted before Init, so the reply is in place by the time the login request arrives.
    front.script_login(korva_test::scripted_trade_front::query, reply);
    counting_spi spi;
    auto* api = static_cast<CQ5FtdcTraderApiImp*>(CQ5FtdcTraderApi::CreateCQ5FtdcTraderApi());
    bool ok = api->Init(front.front(korva_test::scripted_trade_front::trade).c_str(),
                        front.front(korva_test::scripted_trade_front::query).c_str(), &spi, -1, -1) == 0;
    api->SetLogLevel(LOG_LEVEL_ERR, LOG_LEVEL_CHECK);
    // Polls once a millisecond for up to 10 seconds. The predicate is tested again at the end, so
    // a condition that turns true during the last sleep still counts.
    const auto wait = [](auto pred) {
        const auto end = steady::now() + std::chrono::seconds(10);
        while (!pred() && steady::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return pred();
    };
    // Init was given two addresses, trade and query, so two connect callbacks are awaited before
    // login.
    ok = ok && wait([&] { return spi.up.load() >= 2; });
    CQ5FtdcReqUserLoginField f;
    std::memset(&f, 0, sizeof(f));
    std::strcpy(f.AccountID, "ACC001");
    std::strcpy(f.Password, "123456");
    std::strcpy(f.AppID, "bench");
    f.SessionType = 2;
    // The && chain skips the login request when Init or the connections failed, so a bad start
    // goes straight to the error exit.
    ok = ok && api->ReqUserLogin(&f) == 0 && wait([&] { return spi.logged_in.load(); });
    if (!ok) {
        api->Release();
        state.SkipWithError("no query login");
        return;
    }
    std::string all;
    for (int p = 0; p < k_records / k_per_package; ++p) {
        std::vector<answer_record> recs;
        for (int i = 0; i < k_per_package; ++i) {
            recs.push_back(order_record(p * k_per_package + i));
        }
        // Headers stay on here, unlike in the paired benchmark, because these packages travel over
        // the socket and the receiver has to split the stream.
        all += trade_fixtures::list_package(1504, recs);
    }
    double ns = 0;
    for (auto _ : state) {
        // Both are reset before the send. A flag left from the previous iteration would end the
        // wait at once.
        spi.flagged.store(false);
        spi.records.store(0);
        const auto t0 = steady::now();
        front.send(korva_test::scripted_trade_front::query, all);
        const auto deadline = t0 + std::chrono::seconds(10);
        // Spins without sleeping, since a sleep of even a millisecond would be added to the
        // measured time. The deadline keeps a lost last record from hanging the run.
        while (!spi.flagged.load(std::memory_order_acquire) && steady::now() < deadline) {
        }
        ns += std::chrono::duration<double, std::nano>(steady::now() - t0).count();
        // Catches a timeout as well as an answer whose flagged record arrived while others were
        // missing. The break is needed because SkipWithError does not leave the loop by itself.
        if (spi.records.load() != k_records) {
            state.SkipWithError("records lost");
            break;
        }
    }
    state.counters["rec_per_s"] = static_cast<double>(state.iterations()) * k_records / (ns * 1e-9);
    // Reached after a skipped run too. The Api is released while spi and front still exist, as it
    // holds a pointer to the one and a connection to the other.
    api->Release();
}
// Wall time is used because much of the work happens off the benchmark thread, where its CPU time
// would not show it.
BENCHMARK(BM_order_answers_loopback)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

KORVA_BENCH_MAIN();
