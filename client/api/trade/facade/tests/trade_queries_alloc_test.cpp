// A warm query answer path takes nothing from the heap for a list answer (1504) through the query
// endpoint's dispatch, the agent and the Spi, and for a compressed answer (1512 in 1541 segments)
// only the reassembly's two buffers per answer, never per record.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Q5FtdcTraderApiImp.h"
#include "alloc_counter.h"
#include "q5_trader_api_imp.h"
#include "trade_fixtures/query_answers.h"

namespace {

using namespace q5ftdcapi;
namespace ao = trade_fixtures::answer_offsets;

struct counting_spi : CQ5FtdcTraderSpi {
    void OnRspQryOrderInfo(CQ5FtdcRspOrderField* r, CQ5FtdcRspErrorField* e, bool) override {
        orders += r != nullptr ? 1 : 0;
        errors += e != nullptr ? 1 : 0;
    }
    void OnRspQryExchangeInstrument(CQ5FtdcRspExchangeInstrumentField* r, CQ5FtdcRspErrorField*, bool) override {
        instruments += r != nullptr ? 1 : 0;
    }
    long orders = 0, errors = 0, instruments = 0;
};

TEST(trade_queries_alloc, warm_answers_allocate_nothing) {
    counting_spi spi;
    auto* api = static_cast<CQ5FtdcTraderApiImp*>(CQ5FtdcTraderApi::CreateCQ5FtdcTraderApi());
    ASSERT_EQ(api->Init("tcp://127.0.0.1:9", "tcp://127.0.0.1:9", &spi, -1, -1), 0); // nobody answers
    api->spi_agent().bind(api, &spi);
    q5_api::q5_trader_api_imp imp;
    imp.set_spi(&api->spi_agent());
    auto ep = imp.make_ep(2);
    auto feed = [&](std::uint32_t opcode, std::string& body) {
        auto it = ep->handlers().find(opcode);
        auto* b = reinterpret_cast<std::uint8_t*>(&body[0]);
        nm_tarn_api::package_info rec{opcode, b, b, static_cast<int>(body.size()), {}};
        it->second(nullptr, rec);
    };
    namespace o = ao::order_info_rsp;
    std::vector<trade_fixtures::answer_record> recs;
    for (int i = 0; i < 100; ++i) {
        // Every fifth an error record (its message text), the others with a status text.
        recs.push_back(trade_fixtures::make_record(1504, 1, i % 5 == 0 ? 5 : 0, i == 99));
        recs.back().u8(o::speculator_, 1).u8(o::order_type_, 1).u8(o::price_type_, 1).u32(o::error_no_, 45);
    }
    std::string list = trade_fixtures::list_package(1504, recs).substr(trade_fixtures::hdr_size);
    namespace e = ao::exchange_contract_rsp;
    std::string plain;
    for (int i = 0; i < 2000; ++i) {
        auto r = trade_fixtures::make_record(1512, 0, 0, i == 1999);
        r.text(e::contract_id_, "cu" + std::to_string(i)).u8(e::contract_type_, 1);
        plain += r.bytes();
    }
    std::vector<std::string> segs;
    for (auto& p : trade_fixtures::compressed_packages(1512, plain, 1, 39, 800)) {
        segs.push_back(p.substr(trade_fixtures::hdr_size));
    }
    const auto round = [&] {
        feed(1504, list);
        for (auto& s : segs) {
            feed(1541, s);
        }
    };
    round(); // the buffers grow here
    long list_allocations = 0;
    long compressed_allocations = 0;
    for (int i = 0; i < 10; ++i) {
        long before = thread_allocation_count();
        feed(1504, list);
        list_allocations += thread_allocation_count() - before;
        before = thread_allocation_count();
        for (auto& s : segs) {
            feed(1541, s);
        }
        compressed_allocations += thread_allocation_count() - before;
    }
    EXPECT_EQ(spi.orders, 11 * 80);
    EXPECT_EQ(spi.errors, 11 * 20);
    EXPECT_EQ(spi.instruments, 11 * 2000);
    EXPECT_EQ(list_allocations, 0);
    // The reassembly takes its two buffers per answer and frees them at its end; none per record.
    EXPECT_LE(compressed_allocations, 2 * 10);
    api->Release();
}

} // namespace
