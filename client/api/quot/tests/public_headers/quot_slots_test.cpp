// The order of the virtual functions is the ABI applications are compiled against. Under the
// Itanium C++ ABI a pointer to a virtual member holds 1 + its byte offset in the virtual table,
// so row n sits at 1 + 8 * (n - 1): no destructor comes before the rows in either class.
// Each row names the full type, so a changed signature fails to compile here.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "KORVAMdApi.h"
#include "abi_tables.h"

namespace {

using namespace KORVATORVIKMDAPI;

using korva_test::slot_row;
using korva_test::slot_word;

#define API_SLOT(n, ret, name, args) \
    slot_row { n, #name, slot_word(static_cast<ret(KORVAMdApi::*) args>(&KORVAMdApi::name)) }
#define SPI_SLOT(n, name, args) \
    slot_row { n, #name, slot_word(static_cast<void(KORVAMdSpi::*) args>(&KORVAMdSpi::name)) }

using sub_items = const std::vector<std::string>&;

const std::vector<slot_row> k_api_slots = {
    API_SLOT(1, int, Init, (const char*, KORVAMdSpi*, int, int)),
    API_SLOT(2, void, Release, ()),
    API_SLOT(3, int, Join, ()),
    API_SLOT(4, int, SubscribeMarketData, (char**, int, int)),
    API_SLOT(5, int, UnSubscribeMarketData, (char**, int, int)),
    API_SLOT(6, int, SubQuotData, (KORVAQuotSubType, const std::string&, sub_items, std::int64_t)),
    API_SLOT(7, int, UnSubQuotData, (KORVAQuotSubType, const std::string&, sub_items, std::int64_t)),
    API_SLOT(8, int, ReqUserLogin, (KORVAUserLoginField*)),
    API_SLOT(9, int, ReqUserLogout, (KORVAUserLogoutField*)),
    API_SLOT(10, int, ReqTradingDay, (KORVATradingDayField*, int)),
    API_SLOT(11, int, ReqQuotMarketSnapShot, (char**, int, int)),
    API_SLOT(12, void, SetLogLevel, (int, int)),
    API_SLOT(13, int, SetBusyPolling, (unsigned int, unsigned int)),
};

const std::vector<slot_row> k_spi_slots = {
    SPI_SLOT(1, OnFrontConnected, ()),
    SPI_SLOT(2, OnFrontDisconnected, (int)),
    SPI_SLOT(3, OnRspUserLogin, (KORVAUserLoginInfoRtnField*, KORVAErrorRtnField*)),
    SPI_SLOT(4, OnRspUserLogout, (KORVAUserLogoutInfoRtnField*, KORVAErrorRtnField*)),
    SPI_SLOT(5, OnRspError, (KORVAErrorRtnField*)),
    SPI_SLOT(6, OnRspSubMarketData, (KORVASpecificInstrumentField*, KORVAErrorRtnField*)),
    SPI_SLOT(7, OnRspUnSubMarketData, (KORVASpecificInstrumentField*, KORVAErrorRtnField*)),
    SPI_SLOT(8, OnRspSubQuotData, (KORVAQuotRspField&, KORVAQuotErrField&)),
    SPI_SLOT(9, OnRspUnSubQuotData, (KORVAQuotRspField&, KORVAQuotErrField&)),
    SPI_SLOT(10, OnMarketData, (KORVADepthMarketDataField*)),
    SPI_SLOT(11, OnMarketSnapShotData, (KORVADepthMarketDataField*, bool)),
    SPI_SLOT(12, OnRspMarketSnapShotData, (KORVASpecificInstrumentField*, KORVAErrorRtnField*)),
    SPI_SLOT(13, OnRspTradingDay, (KORVATradingDayRtnField*)),
};

void expect_rows(const std::vector<slot_row>& rows) {
    ASSERT_EQ(rows.size(), 13u);
    for (const auto& r : rows) {
        EXPECT_EQ(r.word, 1u + 8u * static_cast<std::uintptr_t>(r.row - 1)) << r.name;
    }
}

TEST(QuotSlots, ApiRowsInOrderDestructorLast) {
    expect_rows(k_api_slots);
    EXPECT_EQ(k_api_slots.back().word, 97u);
    // The only other virtual, placed after the thirteen rows since they fill slots 0 to 12.
    EXPECT_TRUE(std::has_virtual_destructor<KORVAMdApi>::value);
    EXPECT_TRUE(std::is_abstract<KORVAMdApi>::value);
}

TEST(QuotSlots, SpiRowsInOrderWithoutVirtualDestructor) {
    expect_rows(k_spi_slots);
    EXPECT_EQ(k_spi_slots.back().word, 97u);
    EXPECT_FALSE(std::has_virtual_destructor<KORVAMdSpi>::value);
    EXPECT_TRUE(std::is_default_constructible<KORVAMdSpi>::value);
    // No data: only its virtual table pointer.
    EXPECT_EQ(sizeof(KORVAMdSpi), sizeof(void*));
}

// Every callback once, in slot order, through the base class as the library calls them.
void call_every_callback(KORVAMdSpi& spi) {
    KORVAUserLoginInfoRtnField login{};
    KORVAUserLogoutInfoRtnField logout{};
    KORVAErrorRtnField err{};
    KORVASpecificInstrumentField inst{};
    KORVAQuotRspField quot_rsp{};
    KORVAQuotErrField quot_err{};
    KORVADepthMarketDataField depth{};
    KORVATradingDayRtnField day{};
    spi.OnFrontConnected();
    spi.OnFrontDisconnected(4097);
    spi.OnRspUserLogin(&login, nullptr);
    spi.OnRspUserLogout(&logout, &err);
    spi.OnRspError(&err);
    spi.OnRspSubMarketData(&inst, nullptr);
    spi.OnRspUnSubMarketData(&inst, &err);
    spi.OnRspSubQuotData(quot_rsp, quot_err);
    spi.OnRspUnSubQuotData(quot_rsp, quot_err);
    spi.OnMarketData(&depth);
    spi.OnMarketSnapShotData(&depth, true);
    spi.OnRspMarketSnapShotData(&inst, nullptr);
    spi.OnRspTradingDay(&day);
}

TEST(QuotSlots, SpiThatOverridesNothingTakesEveryCallback) {
    struct idle_spi : KORVAMdSpi {};
    idle_spi spi;
    call_every_callback(spi);
}

// A derived Spi that adds a virtual destructor: its slots follow the thirteen, so each call
// through the base class still reaches the matching override.
class recording_md_spi : public KORVAMdSpi {
public:
    virtual ~recording_md_spi() {}
    std::vector<int> calls;

    void OnFrontConnected() override { calls.push_back(1); }
    void OnFrontDisconnected(int) override { calls.push_back(2); }
    void OnRspUserLogin(KORVAUserLoginInfoRtnField*, KORVAErrorRtnField*) override { calls.push_back(3); }
    void OnRspUserLogout(KORVAUserLogoutInfoRtnField*, KORVAErrorRtnField*) override { calls.push_back(4); }
    void OnRspError(KORVAErrorRtnField*) override { calls.push_back(5); }
    void OnRspSubMarketData(KORVASpecificInstrumentField*, KORVAErrorRtnField*) override { calls.push_back(6); }
    void OnRspUnSubMarketData(KORVASpecificInstrumentField*, KORVAErrorRtnField*) override { calls.push_back(7); }
    void OnRspSubQuotData(KORVAQuotRspField&, KORVAQuotErrField&) override { calls.push_back(8); }
    void OnRspUnSubQuotData(KORVAQuotRspField&, KORVAQuotErrField&) override { calls.push_back(9); }
    void OnMarketData(KORVADepthMarketDataField*) override { calls.push_back(10); }
    void OnMarketSnapShotData(KORVADepthMarketDataField*, bool) override { calls.push_back(11); }
    void OnRspMarketSnapShotData(KORVASpecificInstrumentField*, KORVAErrorRtnField*) override { calls.push_back(12); }
    void OnRspTradingDay(KORVATradingDayRtnField*) override { calls.push_back(13); }
};

TEST(QuotSlots, DerivedVirtualDestructorKeepsCallbacksFirst) {
    recording_md_spi spi;
    call_every_callback(spi);
    const std::vector<int> want = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
    EXPECT_EQ(spi.calls, want);
}

} // namespace
