// Soak: 10,000-record answers, plain (1504) and compressed (1512 in 1541 segments), for 60 s,
// with 20 drops of the query link in mid-answer. Memory stays flat, every answer that completes
// is delivered whole and in order, and no part of a compressed answer cut by a drop comes later.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <mutex>

#include "proc_stats.h"
#include "query_spi.h"
#include "trade_fixtures/query_answers.h"

namespace trade_queries_test {
namespace {

namespace ao = trade_fixtures::answer_offsets;
using trade_fixtures::answer_record;

constexpr int k_records = 10000;
// Dividing a segment id by this gives the answer back, which holds as long as an answer has fewer
// than 1000 segments: answer 2, s 5 gives 2005, and 2005 / 1000 is 2.
constexpr std::uint32_t k_ids_per_answer = 1000; // compressed: segment ids answer * 1000 + s

// Counts records per answer and checks their order; keeps no records.
class soak_spi : public recording_trader_spi {
public:
    struct tally {
        std::int64_t count = 0;
        // Index the next record must carry; it starts at 0, so an answer whose first records are
        // lost also counts as out of order.
        std::int64_t next = 0;
        bool in_order = true;
        bool flagged = false;
    };
    void OnRspQryOrderInfo(CQ5FtdcRspOrderField* r, CQ5FtdcRspErrorField*, bool last) override {
        add(r->RequestID, r->Q5OrderID, last);
    }
    void OnRspQryExchangeInstrument(CQ5FtdcRspExchangeInstrumentField* r, CQ5FtdcRspErrorField*, bool last) override {
        // The 1 << 20 offset keeps compressed keys apart from plain ones in the shared map,
        // provided answer numbers stay below 1048576. Request id 2005 gives key 1048578, the same
        // key the test computes for answer 2.
        add(r->RequestID / k_ids_per_answer + (1 << 20), r->OrderTopLimit, last);
    }
    // Returns a copy made under the lock, so the caller can walk it while callbacks may still
    // arrive.
    std::map<std::int64_t, tally> tallies() {
        std::lock_guard<std::mutex> lk(mu_);
        return t_;
    }
    bool flagged(std::int64_t answer) {
        std::lock_guard<std::mutex> lk(mu_);
        // Uses find, not operator[], because polling must not create an entry: the test takes the
        // mere presence of a key as proof that records were delivered.
        auto it = t_.find(answer);
        return it != t_.end() && it->second.flagged;
    }

private:
    void add(std::int64_t answer, std::int64_t index, bool last) {
        std::lock_guard<std::mutex> lk(mu_);
        tally& t = t_[answer];
        // Once false, in_order stays false, even though next resynchronises on the line below. A
        // truncated run 0..499 still passes as in order, so the count has to be checked as well.
        t.in_order = t.in_order && index == t.next;
        t.next = index + 1;
        ++t.count;
        // Set under the same lock as the count, so whoever sees flagged also sees the last record
        // counted.
        t.flagged = t.flagged || last;
    }
    std::mutex mu_;
    std::map<std::int64_t, tally> t_;
};

std::vector<std::string> plain_answer(std::uint32_t answer) {
    namespace o = ao::order_info_rsp;
    std::vector<std::string> out;
    // Pages of 100 records, so k_records must be a multiple of 100. Page 3, record 7 gets index
    // 307, and only index 9999 carries the last mark.
    for (int p = 0; p < k_records / 100; ++p) {
        std::vector<answer_record> recs;
        for (int i = 0; i < 100; ++i) {
            const int n = p * 100 + i;
            recs.push_back(trade_fixtures::make_record(1504, answer, 0, n + 1 == k_records));
            recs.back()
                .i64(o::q5_order_id_, n)
                .text(o::contract_id_, "cu" + std::to_string(n))
                .u8(o::speculator_, 1)
                .u8(o::order_type_, 1)
                .u8(o::price_type_, 1); // valid codes: no ERR line per record
        }
        out.push_back(trade_fixtures::list_package(1504, recs));
    }
    return out;
}

std::vector<std::string> compressed_answer(std::uint32_t answer) {
    namespace e = ao::exchange_contract_rsp;
    // The records are joined into one stream before compression, so the index runs on across
    // segment boundaries.
    std::string plain;
    for (int n = 0; n < k_records; ++n) {
        answer_record r = trade_fixtures::make_record(1512, 0, 0, n + 1 == k_records);
        r.i64(e::order_top_limit_, n).text(e::contract_id_, "m" + std::to_string(n * 7));
        plain += r.bytes();
    }
    return trade_fixtures::compressed_packages(1512, plain, answer * k_ids_per_answer, 39, 800);
}

TEST(trade_queries_soak, answers_survive_drops_of_the_query_link) {
    logged_in_with<soak_spi> s;
    ASSERT_TRUE(s.ok);
    const char* secs_env = std::getenv("SOAK_SECONDS");
    const char* mode_env = std::getenv("SOAK_MODE"); // for a look at one kind alone
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(secs_env ? std::atoi(secs_env) : 60);
    const auto drop_every = std::chrono::seconds(3); // 20 drops in 60 s
    auto next_drop = std::chrono::steady_clock::now() + drop_every;
    long rss_start = 0;
    std::vector<std::int64_t> completed_plain, completed_compressed, cut_compressed;
    int drops = 0;
    // Drops are timed, so a loaded machine may reach the end short of them: go on until all are
    // made, within a bound.
    const auto hard_end = end + std::chrono::seconds(60);
    for (std::uint32_t answer = 1;
         (std::chrono::steady_clock::now() < end || drops < 20) && std::chrono::steady_clock::now() < hard_end;
         ++answer) {
        // Only the first letter of SOAK_MODE counts: c gives compressed answers alone, anything
        // else plain alone. When unset, even answers are compressed and odd ones plain.
        const bool compressed = mode_env ? mode_env[0] == 'c' : answer % 2 == 0;
        const auto pkgs = compressed ? compressed_answer(answer) : plain_answer(answer);
        const std::int64_t key = compressed ? answer + (1 << 20) : answer;
        const bool drop = std::chrono::steady_clock::now() >= next_drop && drops < 20;
        // Half the packages leaves out the one with the last record, so a cut answer can't
        // complete.
        const size_t upto = drop ? pkgs.size() / 2 : pkgs.size();
        for (size_t i = 0; i < upto; ++i) {
            ASSERT_TRUE(s.a.front.send(scripted_trade_front::query, pkgs[i]));
        }
        if (drop) {
            ++drops;
            // Stepping from the due time, not from now, keeps a late drop from delaying the rest;
            // overdue drops fall on the following answers.
            next_drop += drop_every;
            // Both counts are read before the drop, so the waits below can't be satisfied by
            // events of an earlier one.
            const size_t downs = s.a.spi.count("disconnected", 2);
            const size_t ups = s.a.spi.count("connected", 2);
            s.a.front.peer(scripted_trade_front::query).drop_connection();
            ASSERT_TRUE(s.a.spi.wait("disconnected", downs + 1, 2));
            ASSERT_TRUE(s.a.spi.wait("connected", ups + 1, 2));
            ASSERT_TRUE(s.a.login(2));
            if (compressed) {
                cut_compressed.push_back(key);
            }
            // A cut answer is not sent again; the loop moves on to a new number, so its key stays
            // free of later records.
            continue;
        }
        // Waiting for each answer before building the next keeps unsent or undelivered packages
        // from piling up and distorting the memory figure.
        ASSERT_TRUE(trade_api_test::wait_until([&] { return s.a.spi.flagged(key); }, 20s)) << "answer " << answer;
        (compressed ? completed_compressed : completed_plain).push_back(key);
        if (answer == 10) {
            rss_start = korva_test::rss_kb();
        }
    }
    const long rss_end = korva_test::rss_kb();
    EXPECT_EQ(drops, 20);
    const auto t = s.a.spi.tallies();
    for (auto key : completed_plain) {
        // The key must exist here, since an answer joins the completed list only after its flagged
        // record was seen.
        const auto& x = t.at(key);
        EXPECT_EQ(x.count, k_records) << key;
        EXPECT_TRUE(x.in_order) << key;
    }
    for (auto key : completed_compressed) {
        const auto& x = t.at(key);
        EXPECT_EQ(x.count, k_records) << key;
        EXPECT_TRUE(x.in_order) << key;
    }
    for (auto key : cut_compressed) {
        EXPECT_EQ(t.count(key), 0u) << "a cut compressed answer delivered records: " << key;
    }
    // Guards against a run that passes the loops above with almost nothing to check.
    EXPECT_GT(completed_plain.size() + completed_compressed.size(), 20u);
    EXPECT_LT(rss_end - rss_start, 64 * 1024) << "RSS grew from " << rss_start << " to " << rss_end << " kB";
}

} // namespace
} // namespace trade_queries_test
