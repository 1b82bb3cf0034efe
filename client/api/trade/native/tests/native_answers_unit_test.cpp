// The native trade layer's answer dispatch fed from memory: record arrays,
// the variety notices, and compressed answers (reassembly, delivery, faults).
#include <gtest/gtest.h>
#include <lz4.h>

#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "log_capture.h"
#include "pkg_frame.h"
#include "q5_trader_api_imp.h"
#include "recording_spi.h"

using korva_test::get_le;
using korva_test::log_capture;
using korva_test::put_le;

namespace {

// Keeps whole records of the two compressed kinds the tests use; can throw on the nth of them.
class record_spi : public korva_test::recording_spi {
public:
    // The record is kept before the base class counts the call, so a call that throws appears in
    // records but not in calls().
    void on_rsp_exchange_contract_query(ns_quarlo::pkg_exchange_contract_rsp* p) override {
        keep(p, 463);
        recording_spi::on_rsp_exchange_contract_query(p);
    }
    void on_rsp_max_risk_info_query(ns_quarlo::pkg_max_risk_info_rsp* p) override {
        keep(p, 188);
        recording_spi::on_rsp_max_risk_info_query(p);
    }
    std::vector<std::string> records;
    // Counts from 1 over the records kept since the last clear; 0 means no throw.
    size_t throw_at = 0;

private:
    void keep(const void* p, size_t n) {
        // The copy is needed because the pointer is only known to be good during the callback. It
        // is stored before the throw, so the record that throws is counted too.
        records.emplace_back(static_cast<const char*>(p), n);
        if (throw_at != 0 && records.size() == throw_at) {
            throw std::runtime_error("application fault");
        }
    }
};

// Each test gets a fresh instance, Spi and endpoint of type 2. No connection is opened: feed looks
// up the handler in the endpoint's map and calls it directly.
struct unit : ::testing::Test {
    unit() {
        imp.set_spi(&spi);
        ep = imp.make_ep(2);
    }
    // The body is taken by value, so a handler that writes into it can't spoil a package the test
    // feeds again later.
    void feed(uint32_t opcode, std::string body) {
        auto it = ep->handlers().find(opcode);
        ASSERT_NE(it, ep->handlers().end()) << opcode;
        auto* b = reinterpret_cast<uint8_t*>(&body[0]);
        nm_tarn_api::package_info rec{opcode, b, b, static_cast<int>(body.size()), {}};
        it->second(nullptr, rec);
    }
    q5_api::q5_trader_api_imp imp;
    record_spi spi;
    std::shared_ptr<q5_api::base_ep> ep;
};

struct array_case {
    uint32_t opcode;
    const char* callback;
};

TEST_F(unit, record_arrays_deliver_whole_records_in_order) {
    const array_case cases[] = {
        {1504, "on_rsp_order_info_query"},
        {1545, "on_rsp_order_info_query_for_torvik"},
        {1532, "on_rsp_quote_rtn_query"},
        {1534, "on_rsp_quote_nty_query"},
        {1536, "on_rsp_quote_order_query"},
        {1508, "on_rsp_customer_position_query"},
        {1510, "on_rsp_customer_position_detail_query"},
        {1528, "on_rsp_comb_position_query"},
        {1512, "on_rsp_exchange_contract_query"},
        {1514, "on_rsp_arbitrage_contract_query"},
        {1530, "on_rsp_comb_contract_query"},
        {1540, "on_rsp_max_risk_info_query"},
        {1506, "on_rsp_match_info_query"},
        {1524, "on_rsp_arbi_position_detail_query"},
        {1549, "on_rsp_qry_auto_exec_aband_query"},
        {1551, "on_rsp_qry_opt_exec_aband_query"},
        {1563, "on_rsp_rule_var_margin_detail_query"},
        {1557, "on_rsp_rule_inter_var_info_query"},
        {1559, "on_rsp_rule_intra_var_info_query"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.opcode);
        const ns_quarlo::pkg_desc* d = ns_quarlo::find_pkg(c.opcode);
        ASSERT_NE(d, nullptr);
        // The header length is written out here and checked against the catalogue, so a change to
        // either one shows up.
        const size_t head = (c.opcode == 1514 || c.opcode == 1524) ? 8 : 12;
        ASSERT_EQ(d->body, head);
        const size_t rec = d->record;
        // The count stated (cnt) and the records present (held) are set apart so that they can
        // disagree. Each record's first byte is a letter, A for the first, which lets the loop
        // below check the order.
        auto answer = [&](uint16_t cnt, size_t held) {
            std::string b(head + held * rec, '\0');
            b[0] = 1;
            put_le(b, 4, cnt, 2);
            for (size_t i = 0; i < held; ++i) {
                b[head + i * rec] = static_cast<char>('A' + i);
            }
            return b;
        };
        spi.clear();
        feed(c.opcode, answer(0, 0));
        EXPECT_EQ(spi.count(c.callback), 0u);
        feed(c.opcode, answer(3, 3));
        auto calls = spi.calls();
        ASSERT_EQ(calls.size(), 3u);
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(calls[i].name, c.callback);
            EXPECT_EQ(calls[i].head[0], static_cast<char>('A' + i));
        }
        spi.clear();
        log_capture().clear();
        // The header claims 5 records but the body holds 2 and a third that is one byte short.
        // Delivery has to follow the bytes present, so two callbacks and a warning are expected.
        std::string over = answer(5, 2);
        over.append(rec - 1, '\0'); // a record cut short is not handed over
        feed(c.opcode, over);
        EXPECT_EQ(spi.count(c.callback), 2u);
        EXPECT_TRUE(log_capture().contains("cnt<5> above the 2 whole records"));
    }
}

TEST_F(unit, variety_answers_and_notices) {
    // The body has room for two 24-byte entries throughout; only the count at offset 4 changes.
    std::string q(12 + 2 * 24, '\0');
    put_le(q, 4, 0xFFFFFFFFu, 4); // a count of -1
    feed(1555, q);
    EXPECT_EQ(spi.count("on_rsp_qry_variety_status"), 0u);
    put_le(q, 4, 2, 4);
    feed(1555, q);
    EXPECT_EQ(spi.count("on_rsp_qry_variety_status"), 2u);
    // The Spi isn't cleared between feeds, so 4 is the earlier 2 plus 2 more: a count of 3 is held
    // to the two entries present.
    put_le(q, 4, 3, 4);
    feed(1555, q);
    EXPECT_EQ(spi.count("on_rsp_qry_variety_status"), 4u);

    std::string v(8, '\0');
    v[0] = 1;
    feed(1032, v);
    EXPECT_EQ(spi.count("on_rtn_variety_info"), 1u) << "an empty list still reaches the Spi";
}

// A compressed answer as the front sends it: an LZ4 block cut into segments of
// up to 800 bytes, up to 39 a package; each segment numbered by its request id.
struct compressed_answer {
    uint32_t inner = 1512;
    size_t rec = 463;
    std::string plain;
    std::string block;
    std::vector<std::string> packages; // bodies of 1541

    compressed_answer(uint32_t inner_opcode, size_t rec_size, size_t records, bool last_flag, uint32_t seed = 1)
        : inner(inner_opcode), rec(rec_size) {
        // Random bytes barely compress, so the block stays about as long as the plain data and the
        // record count decides the number of packages. The fixed seed gives the same bytes on
        // every run.
        std::mt19937 rng(seed);
        plain.assign(records * rec, '\0');
        for (auto& ch : plain) {
            ch = static_cast<char>(rng() & 0xFF);
        }
        for (size_t i = 0; i < records; ++i) {
            // The last byte of a record is its last flag. It is set outright because a random
            // non-zero value there could pass for the end of the answer.
            plain[i * rec + rec - 1] = (last_flag && i + 1 == records) ? 1 : 0;
        }
        block.assign(LZ4_compressBound(static_cast<int>(plain.size())), '\0');
        // The block was sized for the worst case and is now cut to the length really written.
        block.resize(LZ4_compress_default(plain.data(), &block[0], static_cast<int>(plain.size()),
                                          static_cast<int>(block.size())));
    }
    // Cuts the block; request ids 100 + the segment's number.
    void cut(size_t per_pkg = 39, size_t seg_bytes = 800) {
        // Rounds up, so a block of 1,700 bytes gives segments of 800, 800 and 100.
        const size_t segs = (block.size() + seg_bytes - 1) / seg_bytes;
        for (size_t first = 0; first < segs; first += per_pkg) {
            const size_t cnt = std::min(per_pkg, segs - first);
            // A 12-byte header, then 817 bytes a segment: the request id at 0, the error code at
            // 4, the plain length at 8, the data length at 12, the last flag at 16 and 800 bytes
            // of data from 17. A short final segment still takes the full 817.
            std::string b(12 + cnt * 817, '\0');
            put_le(b, 4, cnt, 2);
            put_le(b, 8, inner, 4);
            for (size_t i = 0; i < cnt; ++i) {
                const size_t s = first + i;
                const size_t off = s * seg_bytes;
                const size_t n = std::min(seg_bytes, block.size() - off);
                const size_t at = 12 + i * 817;
                // The number runs on across packages, so with 39 a package they start at ids 100,
                // 139 and 178.
                put_le(b, at, 100 + s, 4);
                put_le(b, at + 8, plain.size(), 4);
                put_le(b, at + 12, n, 4);
                b[at + 16] = s + 1 == segs ? 1 : 0;
                b.replace(at + 17, n, block.substr(off, n));
            }
            b[0] = first + cnt == segs ? 1 : 0;
            packages.push_back(b);
        }
    }
    static uint32_t first_id(const std::string& pkg) { return static_cast<uint32_t>(get_le(pkg.data(), 12, 4)); }
};

TEST_F(unit, compressed_answer_over_three_packages) {
    // 200 records of 463 bytes are 92,600 bytes, slightly more once packed, which makes 117
    // segments and fills three packages of 39.
    compressed_answer a(1512, 463, 200, true);
    a.cut();
    ASSERT_EQ(a.packages.size(), 3u);
    feed(1541, a.packages[0]);
    feed(1541, a.packages[1]);
    // Nothing may reach the Spi until the final segment is in, since the block can only be
    // unpacked whole.
    EXPECT_EQ(spi.records.size(), 0u);
    feed(1541, a.packages[2]);
    ASSERT_EQ(spi.records.size(), 200u);
    // Delivered records carry a request id in their first four bytes, here 178, the first id of
    // the package that completed the answer. Only the 459 bytes after it can be compared with the
    // plain data.
    const uint32_t id = compressed_answer::first_id(a.packages[2]);
    for (size_t i = 0; i < 200; ++i) {
        EXPECT_EQ(get_le(spi.records[i].data(), 0, 4), id) << i;
        EXPECT_EQ(spi.records[i].substr(4), a.plain.substr(i * 463 + 4, 459)) << i;
    }
    EXPECT_EQ(spi.records.back()[462], 1);
    EXPECT_EQ(imp.lz4_src_cap(), 0u) << "state freed";

    compressed_answer no_last(1540, 188, 50, false);
    no_last.cut();
    spi.records.clear();
    for (const auto& p : no_last.packages) {
        feed(1541, p);
    }
    EXPECT_EQ(spi.records.size(), 50u) << "no last flag: to the end of the data";
}

TEST_F(unit, compressed_buffer_growth_corrupt_block_and_ignored_inner) {
    // A corrupt block: one error record with 14, and the state freed.
    compressed_answer junk(1512, 463, 1, true);
    // The block is replaced after the plain length was fixed, so the segments still announce 463
    // bytes while carrying 160,000 that don't unpack to that.
    junk.block.assign(160000, '\x7f');
    junk.cut(39);
    log_capture().clear();
    for (const auto& p : junk.packages) {
        feed(1541, p);
    }
    EXPECT_TRUE(log_capture().contains("decompress fail "));
    ASSERT_EQ(spi.records.size(), 1u);
    // In this record type the error code sits at 458, just before the last flag at 462.
    EXPECT_EQ(get_le(spi.records[0].data(), 458, 4), 14u);
    EXPECT_EQ(imp.lz4_src_cap(), 0u);

    // 160,000 compressed bytes: the 131,072-byte buffer grows once.
    compressed_answer grown(1512, 463, 1, true);
    grown.block.assign(160000, '\x7f');
    grown.cut(39);
    for (size_t i = 0; i + 1 < grown.packages.size(); ++i) {
        feed(1541, grown.packages[i]);
    }
    std::string last = grown.packages.back();
    // 200 segments leave 5 for the sixth package, so this clears the flag of the fifth one there.
    // The answer then stays open, and the grown buffer can be measured before it is freed.
    last[12 + (get_le(last.data(), 4, 2) - 1) * 817 + 16] = 0; // hold the end back
    feed(1541, last);
    EXPECT_EQ(imp.lz4_src_cap(), 262144u);

    spi.records.clear();
    spi.clear();
    compressed_answer other(1504, 325, 3, true);
    other.cut();
    feed(1541, other.packages[0]);
    EXPECT_EQ(spi.calls().size(), 0u) << "inner 1504 ignored";
}

TEST_F(unit, compressed_error_segment_and_throwing_spi) {
    compressed_answer a(1540, 188, 10, true);
    a.cut();
    std::string err = a.packages[0];
    // Turns the first segment into an error that also ends the answer. It yields a single record
    // with the request id, the code and the last flag set, and no data.
    put_le(err, 12 + 4, 1039, 4);
    err[12 + 16] = 1;
    feed(1541, err);
    ASSERT_EQ(spi.records.size(), 1u);
    EXPECT_EQ(get_le(spi.records[0].data(), 0, 4), 100u);
    EXPECT_EQ(get_le(spi.records[0].data(), 4, 4), 1039u);
    EXPECT_EQ(spi.records[0][187], 1);

    spi.records.clear();
    spi.throw_at = 3;
    log_capture().clear();
    feed(1541, a.packages[0]);
    // Two records arrive, the third throws after being kept, and the fourth is the error record
    // with 14. The exception must not leave the handler, or feed would fail the test.
    ASSERT_EQ(spi.records.size(), 4u);
    EXPECT_EQ(get_le(spi.records[3].data(), 4, 4), 14u);
    EXPECT_TRUE(log_capture().contains("decompress fail "));
}

struct fault_case {
    const char* what;
    int seg; // the segment field to spoil, in the last package
    int off; // its offset in the segment (-1: the package's count)
    // Signed and wide enough for -1 and 65 MiB alike; put_le then writes only the low bytes, so -1
    // becomes all ones in the field.
    int64_t value;
};

TEST_F(unit, compressed_faults_free_the_answer_and_the_next_is_right) {
    const fault_case cases[] = {
        {"cnt 0", 0, -1, 0},
        {"cnt 40 over one segment", 0, -1, 40},
        {"data_len 801", 0, 12, 801},
        {"data_len -1", 0, 12, -1},
        {"total_len 0", -1, 8, 0},
        {"total_len -1", -1, 8, -1},
        {"total_len 65 MiB", -1, 8, 65 << 20},
    };
    compressed_answer good(1540, 188, 400, true, 7);
    good.cut();
    ASSERT_EQ(good.packages.size(), 3u);
    // Sends the whole answer again and checks the count and one field, which shows that nothing
    // from the spoiled answer was carried over.
    auto expect_good = [&] {
        spi.records.clear();
        for (const auto& p : good.packages) {
            feed(1541, p);
        }
        ASSERT_EQ(spi.records.size(), 400u);
        EXPECT_EQ(get_le(spi.records[0].data(), 4, 4), get_le(good.plain.data(), 4, 4));
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Two sound packages go first, so each fault strikes while a partly collected answer is
        // held.
        feed(1541, good.packages[0]);
        feed(1541, good.packages[1]);
        std::string bad = good.packages[2];
        const size_t cnt = get_le(bad.data(), 4, 2);
        if (c.off < 0) {
            // With one segment's bytes left, a count of 40 claims far more than the body holds,
            // and a count of 0 ignores the one that is there.
            bad = bad.substr(0, 12 + 817);
            put_le(bad, 4, static_cast<uint64_t>(c.value), 2);
        } else {
            const size_t seg = c.seg < 0 ? cnt - 1 : static_cast<size_t>(c.seg);
            put_le(bad, 12 + seg * 817 + c.off, static_cast<uint64_t>(c.value), 4);
        }
        spi.records.clear();
        log_capture().clear();
        feed(1541, bad);
        EXPECT_TRUE(log_capture().contains("pkg_compress_data_send_rsp dropped: "));
        ASSERT_EQ(spi.records.size(), 1u);
        EXPECT_EQ(get_le(spi.records[0].data(), 4, 4), 14u);
        // The error record takes the first id of the latest package that had a segment to read. A
        // count of 0 offers none, so the id stays at 139 from the second package; the other faults
        // give 178 from the third.
        EXPECT_EQ(get_le(spi.records[0].data(), 0, 4), c.value == 0 && c.off < 0 ? 100u + 39 : 100u + 78);
        EXPECT_EQ(imp.lz4_src_cap(), 0u);
        expect_good();
    }

    // An error segment after two packages ends the answer with its own code.
    feed(1541, good.packages[0]);
    feed(1541, good.packages[1]);
    std::string err = good.packages[2];
    put_le(err, 12 + 4, 1039, 4);
    spi.records.clear();
    feed(1541, err);
    ASSERT_EQ(spi.records.size(), 1u);
    EXPECT_EQ(get_le(spi.records[0].data(), 4, 4), 1039u);
    EXPECT_EQ(imp.lz4_src_cap(), 0u);
    expect_good();

    // The link the answer came on closed half-way.
    feed(1541, good.packages[0]);
    // The two notices need bodies of 264 and 12 bytes. The close must drop the half-collected
    // answer, since its remaining packages can't arrive on that link.
    feed(nm_tarn_api::ZUB_OPCODE_CONNECTED, std::string(264, '\0'));
    feed(nm_tarn_api::ZUB_OPCODE_CLOSED, std::string(12, '\0'));
    EXPECT_EQ(imp.lz4_src_cap(), 0u);
    expect_good();
}

} // namespace
