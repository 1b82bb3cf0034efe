/*
 * Checks how an instrument id and an exchange number give a contract type, how trim takes the
 * value out of a "key: value" piece, and how get_contract_info loads contract_info.txt. A file may
 * open with a settings line, followed by one contract per line. The results land in members of
 * CQ5FtdcTraderSpiTmp, so each file case uses a new object and reads those members after the call.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "CQ5FtdcTraderSpiTmp.h"
#include "Common_Test.h"
#include "probe_test_util.h"

namespace {

using namespace orderprobe;

struct type_case {
    const char* instrument;
    unsigned char exchange;
    int type;
};

TEST(ContractType, Table) {
    // Type 1 goes with a C or P mark and type 2 with TAS, and the exchange decides which form
    // counts: with 1 and 4 the bare letter in m2501C3000 or IF2501C4000 gives 0 and dashes are
    // needed, while 2 and 3 accept it. A mark at the very start does not count, as CP and TASm2501
    // show.
    const type_case cases[] = {
        {"", 1, 0},
        {"IF2501-C-4000", 4, 1},
        {"IF2501C4000", 4, 0},
        {"cu2501C60000", 3, 1},
        {"cu2501P60000", 3, 1},
        {"m2501-P-3000", 1, 1},
        {"m2501C3000", 1, 0},
        {"m2501TAS", 1, 2},
        {"TASm2501", 1, 0},
        {"CP", 3, 0},
        {"ag2612", 3, 0},
        {"si2501-C-100", 6, 1},
        {"SR501C5000", 2, 1},
        {"x1C", 200, 1},
    };
    for (const type_case& c : cases) {
        // The int conversion makes a failure print the exchange as a number instead of a
        // character.
        EXPECT_EQ(get_contract_type(c.instrument, c.exchange), c.type) << c.instrument << " " << int(c.exchange);
    }
}

TEST(ContractTrim, Values) {
    // The value runs from the colon to the next comma. Only spaces are removed: a carriage return
    // or tab stays, a value of nothing but spaces comes back whole, and text without a colon gives
    // an empty string.
    EXPECT_EQ(trim("k:  v  , x"), "v");
    EXPECT_EQ(trim("k: v\r"), "v\r");
    EXPECT_EQ(trim("k:\tv "), "\tv");
    EXPECT_EQ(trim("k:   "), "   ");
    EXPECT_EQ(trim("k"), "");
}

struct file_case {
    const char* name;
    std::string text;
    int ret;
    int per_order, max_volume, interval;
    std::size_t contracts;
    // Null with one expected contract means that the id's length is checked instead of its text.
    const char* first_id;
    unsigned first_exchange;
};

class ContractFile : public ::testing::Test {
protected:
    void SetUp() override { IS_LOG_OUTPUT.store(true); }
    void TearDown() override { IS_LOG_OUTPUT.store(false); }
    probe_test::scratch s;
};

TEST_F(ContractFile, Table) {
    const std::string set =
        "contract_per_order_volume: 5, max_contract_order_volume: 50, "
        "contract_per_interval_time_ms: 20\n";
    // Keys may come in any order, and 7.9 is cut to 7. One bad setting rejects its whole line, so
    // 500, 10000 and 100 remain. A contract line with a missing key, a missing colon or an
    // unreadable or overflowing number is skipped, whereas an overlong line stops the reading, so
    // the good line after it is not loaded.
    const file_case cases[] = {
        {"plain", set + "contract_id: a2501, high_price: 4101, low_price: 3900, exchange_id: 1\n", 0, 5, 50, 20, 1,
         "a2501", 1},
        {"fraction and order",
         "max_contract_order_volume:50,contract_per_interval_time_ms : 20 ,"
         "contract_per_order_volume: 7.9\nexchange_id:4 , low_price: 30,contract_id: "
         "IF2501-C-4000, high_price: 50",
         0, 7, 50, 20, 1, "IF2501-C-4000", 4},
        {"empty first line", "\ncontract_id: a2501, high_price: 1, low_price: 0, exchange_id: 257\n\n", 0, 500, 10000,
         100, 1, "a2501", 1},
        {"windows ends", set + "high_price: 1, low_price: 0, exchange_id: 3, contract_id: cu2501\r\n", 0, 5, 50, 20, 1,
         "cu2501\r", 3},
        {"empty", "", -1, 500, 10000, 100, 0, nullptr, 0},
        {"settings only", set, -1, 5, 50, 20, 0, nullptr, 0},
        {"faulty lines skipped",
         "contract_per_order_volume: x, max_contract_order_volume: 1, contract_per_interval_time_ms: 1\n"
         "contract_id a2501, high_price: 1, low_price: 0, exchange_id: 1\n"
         "contract_id: a2501, high_price: 1, exchange_id: 1\n"
         "contract_id: a2501, high_price: zz, low_price: 0, exchange_id: 1\n"
         "contract_id: a2501, high_price: 1e999, low_price: 0, exchange_id: 1\n"
         "contract_id: b2501, high_price: 1, low_price: 0, exchange_id: 99999999999999999999\n"
         "contract_id: ok, high_price: 1, low_price: 0, exchange_id: 2\n",
         0, 500, 10000, 100, 1, "ok", 2},
        {"long line ends the reading",
         set + "contract_id: " + std::string(600, 'x') + ", high_price: 1, low_price: 0, exchange_id: 1\n" +
             "contract_id: next, high_price: 1, low_price: 0, exchange_id: 1\n",
         -1, 5, 50, 20, 0, nullptr, 0},
        {"long id cut", set + "high_price: 1, low_price: 0, exchange_id: 1, contract_id: " + std::string(200, 'y'), 0,
         5, 50, 20, 1, nullptr, 1},
    };
    for (const file_case& c : cases) {
        SCOPED_TRACE(c.name);
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // it is read. Binary mode keeps line ends as written.
        std::ofstream("contract_info.txt", std::ios::binary | std::ios::trunc) << c.text;
        auto spi = std::make_unique<CQ5FtdcTraderSpiTmp>(nullptr, 0);
        probe_test::fd_capture out(1);
        EXPECT_EQ(spi->get_contract_info(), c.ret);
        const std::string text = out.text();
        EXPECT_EQ(text.find("do Test Performance Contract info is NULL\n") != std::string::npos, c.ret != 0);
        EXPECT_EQ(spi->m_iContractPerOrderVolume, c.per_order);
        EXPECT_EQ(spi->m_iMaxContractOrderVolume, c.max_volume);
        EXPECT_EQ(spi->m_iContractPerIntervalMs, c.interval);
        // Stops the test on a wrong count, before element 0 is used.
        ASSERT_EQ(spi->m_vecContractInfo.size(), c.contracts);
        if (c.contracts > 0) {
            const contract_info_t& k = spi->m_vecContractInfo[0];
            if (c.first_id != nullptr) {
                EXPECT_STREQ(k.contract_id, c.first_id);
            } else {
                EXPECT_EQ(std::strlen(k.contract_id), 136u);
            }
            // The exchange number is narrowed to one byte: 257 becomes 257 - 256 = 1.
            EXPECT_EQ(k.exchange_id, c.first_exchange);
        }
    }
    // A missing file must give the same -1 and message as an empty one.
    std::remove("contract_info.txt");
    auto spi = std::make_unique<CQ5FtdcTraderSpiTmp>(nullptr, 0);
    probe_test::fd_capture out(1);
    EXPECT_EQ(spi->get_contract_info(), -1);
    EXPECT_NE(out.text().find("do Test Performance Contract info is NULL\n"), std::string::npos);
}

} // namespace
