// The exchange and client-id directory, fed with notice bodies written byte by byte at the
// offsets of the trade protocol rather than through the library's structs.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "CQ5TraderSpiAgent.h"
#include "Q5FtdcTraderApiImp.h"
#include "log_capture.h"

namespace {

using namespace q5ftdcapi;

using bytes = std::vector<std::uint8_t>;

void put_text(bytes& b, std::size_t at, const std::string& s) { std::memcpy(b.data() + at, s.data(), s.size()); }
void put_u16(bytes& b, std::size_t at, std::uint16_t v) { std::memcpy(b.data() + at, &v, sizeof(v)); }
void put_u64(bytes& b, std::size_t at, std::uint64_t v) { std::memcpy(b.data() + at, &v, sizeof(v)); }

constexpr std::size_t k_client_info_len = 939;
constexpr std::size_t k_variety_status_len = 158;

std::uint64_t key_of(std::uint64_t account, std::uint64_t exchange, std::uint64_t index) {
    return (account << 32) + ((exchange - 1) << 24) + (index << 16);
}

// 1031: ids of exchanges 1..5 at 100*(e-1) + 25*k, their keys at 501 + 8*(4*(e-1) + k);
// exchange 6's ids at 807 + 25*k and keys at 907 + 8*k.
struct client_info_body {
    bytes b = bytes(k_client_info_len, 0);
    client_info_body& entry(int exchange, int index, std::uint64_t key, const std::string& id) {
        if (exchange == 6) {
            put_text(b, 807 + 25 * index, id);
            put_u64(b, 907 + 8 * index, key);
        } else {
            put_text(b, 100 * (exchange - 1) + 25 * index, id);
            put_u64(b, 501 + 8 * (4 * (exchange - 1) + index), key);
        }
        return *this;
    }
};

// 1032: end flag at 0, count (u16) at 4, records of 10 bytes from 8: code at 0, exchange at 9.
bytes variety_body(const std::vector<std::pair<std::string, std::uint8_t>>& varieties) {
    bytes b(8 + 10 * varieties.size(), 0);
    b[0] = 1;
    put_u16(b, 4, static_cast<std::uint16_t>(varieties.size()));
    for (std::size_t i = 0; i < varieties.size(); ++i) {
        put_text(b, 8 + 10 * i, varieties[i].first);
        b[8 + 10 * i + 9] = varieties[i].second;
    }
    return b;
}

// 1042: exchange at 0, variety code (9 bytes) at 1, kind at 147, status at 148.
bytes variety_status_body(std::uint8_t exchange, const std::string& variety, std::uint8_t kind, std::uint8_t status) {
    bytes b(k_variety_status_len, 0);
    b[0] = exchange;
    put_text(b, 1, variety);
    b[147] = kind;
    b[148] = status;
    return b;
}

struct status_spi : CQ5FtdcTraderSpi {
    std::vector<CQ5FtdcExchangeStatusRtnField> seen;
    void OnRtnExchangeStatus(CQ5FtdcExchangeStatusRtnField* f) override { seen.push_back(*f); }
};

std::string client_id(const CQ5TraderSpiAgent& agent, std::uint32_t account, std::uint8_t ex, std::uint8_t i,
                      bool* found = nullptr) {
    CQ5TraderSpiAgent::client_id_text out;
    std::memset(out, 'Z', sizeof(out));
    const char* p = agent.get_client_id(account, ex, i, out);
    if (found != nullptr) {
        *found = p != nullptr;
    }
    return p != nullptr ? std::string(p) : std::string("<null>");
}

TEST(SpiAgentDirectory, VarietyOfAnInstrumentAndTheLatestNoticeWins) {
    CQ5FtdcTraderApi* api = CQ5FtdcTraderApi::CreateCQ5FtdcTraderApi();
    auto* imp = dynamic_cast<CQ5FtdcTraderApiImp*>(api);
    ASSERT_NE(imp, nullptr);
    status_spi spi;
    CQ5TraderSpiAgent& agent = imp->spi_agent();
    agent.bind(imp, &spi);

    EXPECT_EQ(agent.get_exchange_id("cu2501"), 0); // nothing known yet
    const bytes first = variety_body({{"cu", 3}, {"m", 1}});
    agent.on_variety_info_body(first.data(), first.size());
    struct {
        const char* instrument;
        std::uint8_t exchange;
    } const cases[] = {
        {"cu2501", 3}, {"SP cu2501&cu2503", 3}, {"2501", 0}, {"CU2501", 0}, {"m2505", 1}, {"cu", 3}, {"", 0},
        {"zn2501", 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(agent.get_exchange_id(c.instrument), c.exchange) << c.instrument;
    }
    const bytes second = variety_body({{"cu", 5}});
    agent.on_variety_info_body(second.data(), second.size());
    EXPECT_EQ(agent.get_exchange_id("cu2501"), 5);
    EXPECT_EQ(agent.get_exchange_id("m2505"), 1);

    const bytes third = variety_body({{"al", 3}});
    agent.on_variety_info_body(third.data(), third.size());
    char warm[CQ5TraderSpiAgent::k_instrument_id_len];
    agent.copy_warm_instrument_id(warm);
    EXPECT_STREQ(warm, "cu");
    api->Release();
}

TEST(SpiAgentDirectory, InstrumentTextsAreReadWithinTheirField) {
    CQ5TraderSpiAgent agent;
    const bytes b = variety_body({{"cu", 3}});
    agent.on_variety_info_body(b.data(), b.size());
    // Exactly 136 bytes on the heap, no NUL: any read past them is an ASan error.
    std::vector<char> no_nul(CQ5TraderSpiAgent::k_instrument_id_len, 'x');
    EXPECT_EQ(agent.get_exchange_id(no_nul.data()), 0);
    std::memcpy(no_nul.data() + 131, " cu25", 5);
    EXPECT_EQ(agent.get_exchange_id(no_nul.data()), 3);
    EXPECT_EQ(agent.get_exchange_id(nullptr), 0);
}

// The whole-field lookup reads a word at a time, bytes after the NUL included: it must give the
// text's answer at every place the NUL, a blank or the first digit can fall.
TEST(SpiAgentDirectory, WholeFieldsGiveTheTextsAnswer) {
    CQ5TraderSpiAgent agent;
    const bytes b = variety_body({{"cu", 3}, {"m", 1}, {"abcdefgh", 2}, {"ab cd", 5}});
    agent.on_variety_info_body(b.data(), b.size());
    struct {
        std::string field; // NULs inside; the rest of the 136 bytes is fill
        char fill;
        std::uint8_t exchange;
    } const cases[] = {
        {"cu2501", '\0', 3},
        {std::string("cu2501\0 m", 10), 'x', 3}, // a blank after the NUL is not the text's
        {std::string("cu\0", 3), ' ', 3},
        {"m", '\0', 1},
        {"", 'm', 0},
        {"2501", '\0', 0},
        {"abcdefgh", '\0', 2},     // eight letters up to the NUL
        {"abcdefgh2501", '\0', 2}, // eight letters up to a digit in the next word
        {"abcdefghi", '\0', 0},    // nine letters
        {"abcdefghijklmnop", '\0', 0},
        {"SP cu2501&cu2503", '\0', 3},
        {"cu2501 m2505", '\0', 1},   // the blank in the text, after the first word
        {"abcdefghijk m1", '\0', 1}, // a long code before the blank
        {"cu2501C7000", '\0', 3},
        {"ab cd1", '\0', 0},
        {"x m1", '\0', 1}, // the blank and the NUL in one word
    };
    for (const auto& c : cases) {
        char field[CQ5TraderSpiAgent::k_instrument_id_len];
        std::memset(field, c.fill, sizeof(field));
        std::memcpy(field, c.field.data(), c.field.size() + (c.field.size() < sizeof(field) ? 1 : 0));
        EXPECT_EQ(agent.field_exchange_id(field), c.exchange) << c.field;
        EXPECT_EQ(agent.get_exchange_id(field), c.exchange) << c.field;
    }
    char full[CQ5TraderSpiAgent::k_instrument_id_len];
    std::memset(full, 'x', sizeof(full)); // no NUL in the field
    EXPECT_EQ(agent.field_exchange_id(full), 0);
    std::memcpy(full + 131, " cu25", 5); // the blank in the last word
    EXPECT_EQ(agent.field_exchange_id(full), 3);
}

TEST(SpiAgentDirectory, ShortOrOvercountedVarietyBodies) {
    CQ5TraderSpiAgent agent;
    bytes b = variety_body({{"cu", 3}});
    agent.on_variety_info_body(b.data(), 7);
    EXPECT_EQ(agent.get_exchange_id("cu1"), 0);
    put_u16(b, 4, 500); // the count claims more records than the body holds
    agent.on_variety_info_body(b.data(), b.size());
    EXPECT_EQ(agent.get_exchange_id("cu1"), 3);
}

TEST(SpiAgentDirectory, ClientIdsUnderTheirKeys) {
    CQ5TraderSpiAgent agent;
    bool found = true;
    EXPECT_EQ(client_id(agent, 1001, 3, 0, &found), "<null>");
    EXPECT_FALSE(found);

    client_info_body n;
    n.entry(3, 0, key_of(1001, 3, 0), "CLI0001");
    for (int i = 0; i < 4; ++i) {
        n.entry(6, i, key_of(1001, 6, i), "GF" + std::to_string(i));
    }
    n.entry(1, 2, key_of(1001, 1, 2), "");                   // an empty text is stored
    n.entry(2, 3, key_of(1001, 2, 3), std::string(25, 'L')); // 25 bytes: only 24 belong to the id
    agent.on_client_info_body(n.b.data(), n.b.size());

    EXPECT_EQ(client_id(agent, 1001, 3, 0), "CLI0001");
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(client_id(agent, 1001, 6, static_cast<std::uint8_t>(i)), "GF" + std::to_string(i));
    }
    EXPECT_EQ(client_id(agent, 1001, 1, 2, &found), "");
    EXPECT_TRUE(found);
    EXPECT_EQ(client_id(agent, 1001, 2, 3), std::string(24, 'L'));
    EXPECT_EQ(client_id(agent, 1002, 3, 0), "<null>");

    // Resent under the same keys with other texts: the first package stays in force.
    client_info_body again;
    again.entry(3, 0, key_of(1001, 3, 0), "CLI9999");
    again.entry(6, 1, key_of(1001, 6, 1), "NEW1");
    agent.on_client_info_body(again.b.data(), again.b.size());
    EXPECT_EQ(client_id(agent, 1001, 3, 0), "CLI0001");
    EXPECT_EQ(client_id(agent, 1001, 6, 1), "GF1");

    agent.on_client_info_body(n.b.data(), k_client_info_len - 1); // short: dropped

    // A key missing at one lookup is found once a notice brings it, on the same thread.
    EXPECT_EQ(client_id(agent, 1002, 3, 0), "<null>");
    client_info_body later;
    later.entry(3, 0, key_of(1002, 3, 0), "CLI1002");
    agent.on_client_info_body(later.b.data(), later.b.size());
    EXPECT_EQ(client_id(agent, 1002, 3, 0), "CLI1002");

    // Another agent on this thread has a directory of its own.
    CQ5TraderSpiAgent other;
    EXPECT_EQ(client_id(other, 1001, 3, 0), "<null>");
    EXPECT_EQ(client_id(agent, 1001, 3, 0), "CLI0001");
}

TEST(SpiAgentDirectory, ClientIdArgumentsOutOfRangeGiveNull) {
    CQ5TraderSpiAgent agent;
    client_info_body n;
    n.entry(1, 0, key_of(1001, 7, 0), "SEVEN");
    n.entry(1, 1, key_of(1001, 3, 200), "TWOHUNDRED");
    n.entry(1, 2, key_of(1001, 1, 2), "OK");
    agent.on_client_info_body(n.b.data(), n.b.size());
    struct {
        std::uint8_t exchange;
        std::uint8_t index;
    } const cases[] = {{7, 0}, {3, 200}, {0, 0}, {255, 3}, {6, 4}};
    for (const auto& c : cases) {
        bool found = true;
        EXPECT_EQ(client_id(agent, 1001, c.exchange, c.index, &found), "<null>");
        EXPECT_FALSE(found);
    }
    EXPECT_EQ(client_id(agent, 1001, 1, 2), "OK");
}

TEST(SpiAgentDirectory, ExchangeNamesExactly) {
    struct {
        const char* name;
        std::uint8_t id;
    } const names[] = {{"DCE", 1},  {"CZCE", 2},  {"SHFE", 3}, {"CFFEX", 4},  {"INE", 5},  {"GFEX", 6},
                       {"gfex", 0}, {"SHFE ", 0}, {"", 0},     {"CFFEXX", 0}, {nullptr, 0}};
    for (const auto& n : names) {
        EXPECT_EQ(CQ5TraderSpiAgent::get_exchange_id_by_name(n.name), n.id) << (n.name ? n.name : "null");
    }
    // A full 8-byte field without a NUL names no exchange and is not read past.
    std::vector<char> field(CQ5TraderSpiAgent::k_exchange_name_len, 'E');
    std::memcpy(field.data(), "DCE", 3);
    EXPECT_EQ(CQ5TraderSpiAgent::get_exchange_id_by_name(field.data()), 0);

    const char* ids[] = {"", "DCE", "CZCE", "SHFE", "CFFEX", "INE", "GFEX", ""};
    for (std::uint8_t id = 0; id <= 7; ++id) {
        EXPECT_STREQ(CQ5TraderSpiAgent::get_exchange_str(id), ids[id]);
    }
    EXPECT_STREQ(CQ5TraderSpiAgent::get_exchange_str(255), "");
}

TEST(SpiAgentDirectory, VarietyStatusNotice) {
    CQ5TraderSpiAgent agent;
    status_spi spi;
    const bytes none = variety_status_body(3, "cu", 1, 2);
    agent.on_variety_status_body(none.data(), none.size()); // no Spi yet: dropped
    agent.bind(nullptr, &spi);
    EXPECT_TRUE(spi.seen.empty());

    korva_test::log_capture().clear();
    struct {
        std::uint8_t exchange;
        const char* variety;
        std::uint8_t kind;
        std::uint8_t status;
        const char* ex_name;
        const char* variety_id;
        std::int32_t ex_status;
    } const cases[] = {
        {3, "cu", 1, 2, "SHFE", "cu", 3},      {3, "cu", 2, 7, "SHFE", "cu-O", 6},
        {4, "IO", 3, 9, "CFFEX", "IO-TAS", 9}, {6, "lc", 4, 1, "GFEX", "", 0},
        {7, "cu", 1, 6, "", "cu", 1},          {1, "abcdefghi", 3, 5, "DCE", "abcdefghi-TAS", 2},
    };
    for (const auto& c : cases) {
        const bytes b = variety_status_body(c.exchange, c.variety, c.kind, c.status);
        agent.on_variety_status_body(b.data(), b.size());
    }
    ASSERT_EQ(spi.seen.size(), sizeof(cases) / sizeof(cases[0]));
    for (std::size_t i = 0; i < spi.seen.size(); ++i) {
        EXPECT_STREQ(spi.seen[i].ExchangeID, cases[i].ex_name) << i;
        EXPECT_STREQ(spi.seen[i].VarietyID, cases[i].variety_id) << i;
        EXPECT_EQ(spi.seen[i].ExchangeStatus, cases[i].ex_status) << i;
    }
    EXPECT_TRUE(korva_test::log_capture().contains("variety_type<4> \n"));

    agent.on_variety_status_body(none.data(), k_variety_status_len - 1);
    EXPECT_EQ(spi.seen.size(), sizeof(cases) / sizeof(cases[0]));
}

// Four threads look their own client ids up while the engine side keeps feeding notices: each
// caller gets its own copy, never another's text.
TEST(SpiAgentDirectory, ConcurrentLookupsGetTheirOwnText) {
    auto* h = nm_tarn_api::singleton<nm_tarn_api::smart_log_handler, 0>::inst();
    h->set_log_level(LOG_LEVEL_WARN, LOG_LEVEL_CHECK);
    CQ5TraderSpiAgent agent;
    client_info_body n;
    for (int i = 0; i < 4; ++i) {
        n.entry(i + 1, i, key_of(1001, static_cast<std::uint64_t>(i + 1), static_cast<std::uint64_t>(i)),
                "ID-OF-THREAD-" + std::to_string(i));
    }
    agent.on_client_info_body(n.b.data(), n.b.size());
    const bytes varieties = variety_body({{"cu", 3}, {"m", 1}});
    agent.on_variety_info_body(varieties.data(), varieties.size());

    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&, t] {
            const std::string want = "ID-OF-THREAD-" + std::to_string(t);
            while (!stop.load(std::memory_order_relaxed)) {
                CQ5TraderSpiAgent::client_id_text out;
                const char* p =
                    agent.get_client_id(1001, static_cast<std::uint8_t>(t + 1), static_cast<std::uint8_t>(t), out);
                if (p == nullptr || want != p || agent.get_exchange_id("cu2501") == 0) {
                    wrong.fetch_add(1, std::memory_order_relaxed);
                }
            }
        });
    }
    for (std::uint32_t round = 0; round < 2000; ++round) {
        client_info_body other;
        for (int i = 0; i < 4; ++i) {
            other.entry(i + 1, i,
                        key_of(2000 + round, static_cast<std::uint64_t>(i + 1), static_cast<std::uint64_t>(i)),
                        "OTHER");
        }
        agent.on_client_info_body(other.b.data(), other.b.size());
        agent.on_client_info_body(n.b.data(), n.b.size());
        agent.on_variety_info_body(varieties.data(), varieties.size());
    }
    stop.store(true, std::memory_order_relaxed);
    for (auto& r : readers) {
        r.join();
    }
    h->set_log_level(LOG_LEVEL_DEBUG, LOG_LEVEL_CHECK);
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
