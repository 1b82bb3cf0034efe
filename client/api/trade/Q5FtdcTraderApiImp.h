/*
 * Declares the one object that holds a trading session's state: the init flag and its lock, the
 * native layer pointer, the callback agent, and login and network status kept separately for the
 * trade and query sides. Applications work through the base class, while code inside the library
 * can also use the accessors and the extra virtual methods. Init comes before trading, and Release
 * ends the object. Values shared between threads are atomics or sit behind a lock, and the
 * comments on the members say which.
 */
#pragma once
// The object behind every CQ5FtdcTraderApi pointer: the facade that checks requests and hands
// them to the native layer, and owner of the callback agent. Operations whose requests are not
// built yet return TS_RET_INTERNAL_ERROR.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "CQ5TraderSpiAgent.h"
#include "byte_spin_lock.h"
#include "q5ftdcapi/trader_api.h"

namespace q5_api {
// A declaration is enough here, because a shared_ptr member can be held, reset and destroyed with
// an incomplete type. Code that creates the object needs the full definition.
class q5_trader_api;
}

namespace q5ftdcapi {

// Unscoped with a one-byte base, so the values go straight into the atomic bytes below without a
// cast. Numbering starts at 1, so a zero byte matches no state.
enum net_status : std::uint8_t { E_NET_CONN_DISCONED = 1, E_NET_CONN_CONED = 2 };
// Logging in and logging out are states of their own, which lets a pending request be told apart
// from a finished one.
enum login_status : std::uint8_t {
    E_LOGIN_STATUS_UNLOG = 1,
    E_LOGIN_STATUS_LOGGING_IN = 2,
    E_LOGIN_STATUS_LOGGED_IN = 3,
    E_LOGIN_STATUS_LOGGING_OUT = 4,
};

// Create it with new only, since Release deletes it.
class CQ5FtdcTraderApiImp : public CQ5FtdcTraderApi {
public:
    CQ5FtdcTraderApiImp();
    ~CQ5FtdcTraderApiImp() override;
    // A copy would share the native layer pointer while owning a second callback agent, so copying
    // and assignment are ruled out.
    CQ5FtdcTraderApiImp(const CQ5FtdcTraderApiImp&) = delete;
    CQ5FtdcTraderApiImp& operator=(const CQ5FtdcTraderApiImp&) = delete;

    void SetRsaPubKey(unsigned int key_index) override;
    // No member may be used after this returns.
    void Release() override;
    int Init(const char* pszTradeFrontAddr, const char* pszQueryFrontAddr, CQ5FtdcTraderSpi* spi_ptr, int output_core,
             int input_core) override;
    void SetLogLevel(int log_level, int flush_level) override;
    int SetBusyPolling(unsigned int low, unsigned int high) override;
    int Join() override;
    void SubscribePrivateTopic(int resume_mode, unsigned int start_no) override;
    void SetMatchInfoAdvanced(bool advanced) override;
    // The argument's type picks the overload, so a bare nullptr is ambiguous and does not compile;
    // a null must be cast to one of the two struct types.
    int ReqUserLogin(CQ5FtdcReqRelayLoginField* field) override;
    int ReqUserLogin(CQ5FtdcReqUserLoginField* field) override;
    int ReqUserLogout(CQ5FtdcReqUserLogoutField* field) override;
    int ReqResetPassword(CQ5FtdcReqResetPasswordField* field) override;
    int ReqInsertOrder(CQ5FtdcInsertOrderField* field) override;
    int ReqCancelOrder(CQ5FtdcCancelOrderField* field) override;
    int ReqQryPosition(CQ5FtdcQryPositionField* field) override;
    int ReqQryPositionDetail(CQ5FtdcQryPositionDetailField* field) override;
    int ReqQryCustomerCapital(CQ5FtdcQryCapitalField* field) override;
    int ReqQryExchangeInstrument(CQ5FtdcQryExchangeInstrumentField* field) override;
    int ReqQryOrderInfo(CQ5FtdcQryOrderField* field) override;
    int ReqQryMatchInfo(CQ5FtdcQryMatchField* field) override;
    int ReqQrySpecifyInstrument(CQ5FtdcQrySpecificInstrumentField* field) override;
    int ReqQryExchangeStatus(CQ5FtdcQryExchangeStatusField* field) override;
    int ReqQryArbitrageInstrument(CQ5FtdcAbiInstrumentField* field) override;
    int ReqQuoteInsert(CQ5FtdcQuoteInsertField* field) override;
    int ReqQuoteCancel(CQ5FtdcCancelOrderField* field) override;
    int ReqCancelAllOrder(CQ5FtdcCancelAllOrderField* field) override;
    int ReqForQuote(CQ5FtdcForQuoteField* field) override;
    int ReqQryForQuote(CQ5FtdcQryForQuoteField* field) override;
    int ReqQryQuoteOrderInfo(CQ5FtdcQuoteOrderField* field) override;
    int ReqQryQuoteNotice(CQ5FtdcQryQuoteNoticeField* field) override;
    int ReqQryArbitrageCombineDetail(CQ5FtdcArbitrageCombineDetailField* field) override;
    int ReqTradingDay(CQ5FtdcTradingDayField* field) override;
    int ReqOptOffset(CQ5FtdcOptOffsetField* field) override;
    int ReqCancelOptOffset(CQ5FtdcOptOffsetField* field) override;
    int ReqQryOptOffset(CQ5FtdcQryOptOffsetField* field) override;
    int ReqPerformOffset(CQ5FtdcPerformOffsetField* field) override;
    int ReqCancelPerformOffset(CQ5FtdcPerformOffsetField* field) override;
    int ReqQryPerformOffset(CQ5FtdcQryPerformOffsetField* field) override;
    int ReqCombPosi(CQ5FtdcCombPosiField* field) override;
    int ReqQryCombPosition(CQ5FtdcQryCombPositionField* field) override;
    int ReqQryCombInstrument(CQ5FtdcQryCombInstrumentField* field) override;
    int ReqOptExecOrAband(CQ5FtdcOptExecOrAbandField* field) override;
    int ReqCancelOptExecOrAband(CQ5FtdcCancelOptExecAbandField* field) override;
    int ReqQryMaxRiskInfo(CQ5FtdcQryMaxRiskInfoField* field) override;
    int ReqQryServerTime(CQ5FtdcQryServerTimeField* field) override;
    int ReqQryRuLeInfo(CQ5FtdcQryRuLeInfoField* field) override;
    int ReqQryRuLeInterVarInfo(CQ5FtdcQryRuLeInterVarInfoField* field) override;
    int ReqQryRuLeIntraVarInfo(CQ5FtdcQryRuLeIntraVarInfoField* field) override;
    int ReqQryClientRatioInfo(CQ5FtdcQryClientRatioInfoField* field) override;
    int ReqQryRuLeVarietyMarginDetail(CQ5FtdcQryRuLeVarietyMarginDetailField* field) override;
    int ReqQryAutoExecAband(CQ5FtdcQryAutoExecAbandField* field) override;
    int ReqQryOptExecAband(CQ5FtdcQryOptExecAbandField* field) override;
    const char* GetVersion() override;
    int ReqWarmInsertOrder() override;
    int ReqQryOrderInfo_for_torvik(CQ5FtdcQryOrderField* field) override;
    int ReqQryVarietyStatus(CQ5FtdcQryVarietyStatusField* field) override;
    void RegUdpAddr(const char* udp_addr) override;
    // Not in the public class, so applications cannot reach them.
    virtual int ReqPricesTrigger(CQ5FtdcPricesTriggerField* field);
    // Reaching it takes a CQ5FtdcTraderApiImp pointer, as the base class has no such method.
    virtual int ReqQryExtOrder(CQ5FtdcQryExtOrderField* field);
    virtual int ReqCancelExtOrder(CQ5FtdcCancelExtOrderField* field);

    // Refers to the member itself, so it is valid only while this object lives.
    CQ5TraderSpiAgent& spi_agent() noexcept { return spi_agent_; }
    // Points into the object's own buffer, which reads as an empty string until it is filled.
    const char* account_id() const noexcept { return account_id_; }
    // Relaxed order gives a whole, untorn value but does not make other writes of the setting
    // thread visible.
    std::uint8_t rsa_key_index() const noexcept { return rsa_key_index_.load(std::memory_order_relaxed); }
    // A reference, not a copy: a later RegUdpAddr changes what the holder sees and can invalidate
    // a c_str() taken from it.
    const std::string& reg_udp_addr() const noexcept { return reg_udp_addr_; }

private:
    friend class CQ5TraderSpiAgent; // fills warm_instrument_id_ under its directory lock

    // Read with init_lock_ held; any write needs the same lock.
    bool is_inited_ = false;
    byte_spin_lock init_lock_;
    [[maybe_unused]] std::uint32_t session_id = 0;
    [[maybe_unused]] std::uint32_t qry_session_id = 0;
    // 17 bytes, checked against the constant's size at compile time in the constructor.
    char api_protocol_version_[17] = {};
    // Declared before spi_agent_, so by default it would be destroyed after the agent. Release
    // drops it earlier, and moving either member changes that order.
    std::shared_ptr<q5_api::q5_trader_api> native_api_ptr_;
    CQ5TraderSpiAgent spi_agent_;
    // Trade and query sides each have their own login state, so one can be logged in while the
    // other is not. Both start logged out.
    std::atomic<std::uint8_t> trade_login_status_{E_LOGIN_STATUS_UNLOG};
    std::atomic<std::uint8_t> qry_login_status_{E_LOGIN_STATUS_UNLOG};
    // Tracked apart from login, since a connected side may still be logged out.
    std::atomic<std::uint8_t> trade_net_status_{E_NET_CONN_DISCONED};
    std::atomic<std::uint8_t> qry_net_status_{E_NET_CONN_DISCONED};
    // Room for 12 characters and the NUL.
    char account_id_[13] = {};
    [[maybe_unused]] std::uint32_t account_no_ = 0;
    [[maybe_unused]] std::uint8_t server_version_ = 0;
    // Sized by the agent's own constant, because the agent writes it; the two lengths cannot drift
    // apart.
    char warm_instrument_id_[CQ5TraderSpiAgent::k_instrument_id_len] = {};
    // Starts at the clock's epoch, not at the current time, so it marks no real order. The steady
    // clock never runs backwards, so differences survive wall clock changes.
    std::chrono::steady_clock::time_point last_order_time_{};
    // Holds one byte, which is why SetRsaPubKey narrows its argument.
    std::atomic<std::uint8_t> rsa_key_index_{0};
    // Empty means no address is registered.
    std::string reg_udp_addr_;
    [[maybe_unused]] bool udp_order_on_ = false;
};

} // namespace q5ftdcapi
