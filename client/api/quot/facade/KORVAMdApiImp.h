#pragma once
// The quote facade and its callback agent. The facade checks each request,
// fills its package under the native layer's request lock and posts it; the
// agent turns every answer and push into public records on the engine thread
// and keeps the session state the requests read.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "KORVAMdApi.h"
#include "q5_merlin_imp.h"
#include "q5_quot_spi.h"

namespace KORVATORVIKMDAPI {

inline constexpr const char* k_quot_api_version = "1.1.30.0";
inline constexpr const char* k_quot_protocol_version = "1.2.10.0";

class KORVAMdApiImp;

class KORVAMdSpiAgent final : public q5_api::q5_quot_spi {
public:
    void bind(KORVAMdApiImp* api, KORVAMdSpi* spi) {
        api_ = api;
        spi_ = spi;
    }

    void on_front_connected(int code) override;
    void on_front_disconnected(int reason) override;
    void on_rsp_login(ns_quarlo::pkg_quot_login_rsp* p, std::uint32_t len) override;
    void on_rsp_logout(ns_quarlo::pkg_quot_logout_rsp* p, std::uint32_t len) override;
    void on_rsp_subscribe_market_data(ns_quarlo::pkg_order_sub_mkt_data_rsp* p, std::uint32_t len) override;
    void on_rsp_sub_quot_data(ns_quarlo::pkg_sub_mkt_rsp* p, std::uint32_t len) override;
    void on_rsp_unsub_quot_data(ns_quarlo::pkg_unsub_mkt_rsp* p, std::uint32_t len) override;
    void on_rsp_unsubscribe_market_data(ns_quarlo::pkg_quot_unsubscribe_rsp* p, std::uint32_t len) override;
    void on_rtn_market_data(ns_quarlo::mkt_quot_data_rtn* p, std::uint32_t len) override;
    void on_rtn_message(ns_quarlo::pkg_message_rtn* p, std::uint32_t len) override;
    void on_rsp_tradingday_data(ns_quarlo::pkg_tradingday_rsp* p, std::uint32_t len) override;
    void on_rtn_qry_quot_snapshot(ns_quarlo::pkg_quot_qry_data_batch_rtn* p, std::uint32_t len) override;
    void on_rsp_qry_quot_snapshot(ns_quarlo::pkg_order_qry_mkt_data_rsp* p, std::uint32_t len) override;

    // "*", "DCE" … "GFEX" for 0 … 6, else empty; a static text.
    static const char* get_exchange_str(std::uint8_t id);
    // Wire kind 1 … 4 to the public kind; anything else passes with a WARN.
    static KORVAQuotSubType convert_sub_type_to_api(std::uint8_t wire);
    // One 448-byte wire record into a zeroed public record.
    static void fill_depth(const ns_quarlo::mkt_quot_data_rtn* rec, KORVADepthMarketDataField& out);

private:
    template <class Rsp, class Cb>
    void on_rsp_market_data(Rsp* p, std::uint32_t len, Cb cb, bool snapshot);
    template <class Rsp>
    void on_rsp_quot_data(Rsp* p, std::uint32_t len, void (KORVAMdSpi::*cb)(KORVAQuotRspField&, KORVAQuotErrField&));
    // The message of code into a 64-byte field: 63 characters and a NUL at most.
    void error_message(int code, char (&out)[64]) const;
    const char* message_of(int code) const;
    void session_account(char (&out)[13]) const;

    KORVAMdApiImp* api_ = nullptr;
    KORVAMdSpi* spi_ = nullptr;
};

class KORVAMdApiImp final : public KORVAMdApi {
public:
    KORVAMdApiImp();
    ~KORVAMdApiImp() override;
    KORVAMdApiImp(const KORVAMdApiImp&) = delete;
    KORVAMdApiImp& operator=(const KORVAMdApiImp&) = delete;

    int Init(const char* pszFrontAddr, KORVAMdSpi* pSpi, int engineCore, int callerCore) override;
    void Release() override;
    int Join() override { return 0; }
    int SubscribeMarketData(char** ppInstrumentID, int nCount, int nRequestID) override;
    int UnSubscribeMarketData(char** ppInstrumentID, int nCount, int nRequestID) override;
    int SubQuotData(KORVAQuotSubType subType, const std::string& exchangeName, const std::vector<std::string>& subData,
                    std::int64_t requestId) override;
    int UnSubQuotData(KORVAQuotSubType subType, const std::string& exchangeName,
                      const std::vector<std::string>& subData, std::int64_t requestId) override;
    int ReqUserLogin(KORVAUserLoginField* pReqUserLogin) override;
    int ReqUserLogout(KORVAUserLogoutField* pReqUserLogout) override;
    int ReqTradingDay(KORVATradingDayField* pReqTradingDay, int exchangeId) override;
    int ReqQuotMarketSnapShot(char** ppInstrumentID, int nCount, int nRequestID) override;
    void SetLogLevel(int logLevel, int flushLevel) override;
    int SetBusyPolling(unsigned int low, unsigned int high) override;

    // "*" 0, "DCE" 1 … "GFEX" 6, exact; else -1.
    static int get_exchange_id_by_name(const std::string& name);
    // Public kind 0 … 3 to wire 1 … 4; anything else is sent as it is, with a WARN.
    static std::uint8_t convert_sub_type_to_internal(std::uint32_t type);

    // Session state, written by the agent on the engine thread, read by the requests.
    std::atomic<bool> net_status_{false};
    // One state, so that no moment shows neither a login on its way nor a session: a login
    // request moves it from unlogged only, under the request lock, before its post.
    enum class login_state : std::uint8_t { unlogged, logging_in, logged_in };
    std::atomic<login_state> login_state_{login_state::unlogged};
    bool logged_in() const { return login_state_.load() == login_state::logged_in; }
    std::atomic<std::uint32_t> account_no_{0};
    std::atomic<std::uint64_t> session_id_{0};
    std::atomic<std::uint8_t> trade_version_{0};

    void account_copy(char (&out)[13]) const;
    const std::shared_ptr<q5_api::q5_merlin_imp>& native() const { return native_api_; }
    // Test seam: the layer before Init (tick period, endpoint).
    q5_api::q5_merlin_imp* native_layer() { return native_api_.get(); }

private:
    int session_precheck(const char (&account)[13]) const;
    enum class contracts_kind { subscribe, unsubscribe, snapshot };
    int comb_pkg_and_send(char** ids, int count, int request_id, contracts_kind kind);
    int handle_quot_req(std::uint32_t tid, KORVAQuotSubType type, const std::string& exchange,
                        const std::vector<std::string>& items, std::int64_t request_id);
    int send_sub_list(std::uint32_t tid, std::uint32_t request_id, std::uint8_t exchange, std::uint8_t type,
                      const std::string& text, std::int32_t n);

    std::shared_ptr<q5_api::q5_merlin_imp> native_api_;
    KORVAMdSpiAgent spi_agent_;
    q5_api::request_lock_word init_lock_{0};
    bool inited_ = false; // under init_lock_
    // The account of the last login, written under the request lock by the
    // login and read by the agent under account_mu_ (off the market-data path).
    mutable std::mutex account_mu_;
    char account_id_[13] = {};
};

} // namespace KORVATORVIKMDAPI
