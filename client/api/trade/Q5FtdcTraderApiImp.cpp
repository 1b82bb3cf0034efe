/*
 * Carries the trading API facade from creation to destruction: the factory builds the object and
 * hands it out as a base pointer, Init checks its arguments under a lock, and Release destroys it.
 * A few setters store or ignore their values. The request methods share one helper that gives the
 * same error code for each of them, so no request changes the object's state. Callers learn of
 * that error from the return value alone, since no callback is made on these paths.
 */
#include "Q5FtdcTraderApiImp.h"

#include <cstring>
#include <mutex>
#include <new>

#include "log/smart_log.h"
#include "trade_api_version.h"
#include "trade_log.h"
#include "ts_ret_codes.h"

namespace q5ftdcapi {

// The derived constructor runs this one first, and the base destructor runs last, after the
// derived members are gone.
CQ5FtdcTraderApi::CQ5FtdcTraderApi() = default;
CQ5FtdcTraderApi::~CQ5FtdcTraderApi() = default;

// The caller gets a raw pointer and owns the object until it calls Release, which does the
// matching delete. Plain new throws when memory runs out, so the result is never null.
CQ5FtdcTraderApi* CQ5FtdcTraderApi::CreateCQ5FtdcTraderApi() {
    auto* api = new CQ5FtdcTraderApiImp();
    // Logged once per created object, so a log holding two of these lines shows that two API
    // objects were made.
    SMART_LOG(LOG_LEVEL_CHECK, k_trade_log_module, "API VERSION:%s,API PROTOCOL VERSION:%s\n", k_api_version,
              k_api_protocol_version);
    return api;
}

namespace {
// The result of an operation whose request is not built yet.
int not_built_yet() { return ns_quarlo::TS_RET_INTERNAL_ERROR; }

} // namespace

// Only the protocol version is set here; the other members with plain defaults take them from the
// initializers in the class.
CQ5FtdcTraderApiImp::CQ5FtdcTraderApiImp() {
    // Turns an oversized version constant into a build error. The field has 17 bytes, so a text of
    // 16 characters plus its NUL still fits, and one more character would make the memcpy below
    // overrun.
    static_assert(sizeof(k_api_protocol_version) <= sizeof(api_protocol_version_), "protocol version field");
    // Copies the constant's full size, and any bytes behind it keep the zeros from the member
    // initializer.
    std::memcpy(api_protocol_version_, k_api_protocol_version, sizeof(k_api_protocol_version));
}

// Members go in reverse order of declaration, so spi_agent_ would be destroyed before
// native_api_ptr_ if that pointer were still set. Release avoids this by resetting the pointer
// first.
CQ5FtdcTraderApiImp::~CQ5FtdcTraderApiImp() = default;

// Ends the object's life: the pointer, and every reference or string got from its accessors, is
// invalid afterwards. It must be called once only, and on an object made with new, as the factory
// does.
void CQ5FtdcTraderApiImp::Release() {
    // Before the native layer exists nothing runs that could call back, so the object goes at once.
    native_api_ptr_.reset();
    // Nothing may touch a member after this line. The delete also destroys init_lock_, so no Init
    // may still be running on another thread.
    delete this;
}

// Tests run in a fixed order and the first failure decides the result: trade address, query
// address, callback pointer, then the duplicate check. A null address therefore gives
// TS_RET_INPUT_PARAM_ERROR even on an object that is already initialised. The two core numbers are
// ignored.
int CQ5FtdcTraderApiImp::Init(const char* pszTradeFrontAddr, const char* pszQueryFrontAddr, CQ5FtdcTraderSpi* spi_ptr,
                              int /*output_core*/, int /*input_core*/) {
    // Held until return on every path, so two threads calling Init cannot both pass the is_inited_
    // test at once.
    std::lock_guard<byte_spin_lock> g(init_lock_);
    // Only the pointer is tested. An empty address string passes this check.
    if (pszTradeFrontAddr == nullptr) {
        // The logged text is the condition that did not hold, so it reads as the expected state
        // and not as the error.
        SMART_LOG(LOG_LEVEL_WARN, k_trade_log_module, "check[%s] err \n", "nullptr != pszTradeFrontAddr");
        return ns_quarlo::TS_RET_INPUT_PARAM_ERROR;
    }
    if (pszQueryFrontAddr == nullptr) {
        SMART_LOG(LOG_LEVEL_WARN, k_trade_log_module, "check[%s] err \n", "nullptr != pszQueryFrontAddr");
        return ns_quarlo::TS_RET_INPUT_PARAM_ERROR;
    }
    // Without a receiver there would be nowhere to deliver answers, so a null callback object is
    // refused like a null address.
    if (spi_ptr == nullptr) {
        SMART_LOG(LOG_LEVEL_WARN, k_trade_log_module, "check[%s] err \n", "nullptr != spi_ptr");
        return ns_quarlo::TS_RET_INPUT_PARAM_ERROR;
    }
    // Read under init_lock_, which is what makes the duplicate test reliable between threads.
    if (is_inited_) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "api duplicate init is forbidden\n");
        return ns_quarlo::TS_RET_API_INIT_DUPLICATE;
    }
    // The native layer is not part of this library yet.
    SMART_LOG(LOG_LEVEL_WARN, k_trade_log_module, "check[%s] err \n", "nullptr != native_api_ptr_");
    // is_inited_ stays false on this path, so calling Init again gives this same code and not
    // TS_RET_API_INIT_DUPLICATE.
    return ns_quarlo::TS_RET_INTERNAL_ERROR;
}

void CQ5FtdcTraderApiImp::SetRsaPubKey(unsigned int key_index) {
    // Keeps the low 8 bits only: 3 stays 3, while 257 becomes 1.
    const auto stored = static_cast<std::uint8_t>(key_index);
    rsa_key_index_.store(stored, std::memory_order_seq_cst);
    // Logs the stored value, not the argument, so a narrowed index shows up here.
    SMART_LOG(LOG_LEVEL_CHECK, k_trade_log_module, "SetRsaPubKey %u\n", static_cast<unsigned>(stored));
}

// Both levels are ignored, so a call has no effect on logging.
void CQ5FtdcTraderApiImp::SetLogLevel(int /*log_level*/, int /*flush_level*/) {}

// Reports success for any pair of values without storing them.
int CQ5FtdcTraderApiImp::SetBusyPolling(unsigned int /*low*/, unsigned int /*high*/) { return ns_quarlo::TS_RET_SUCC; }

// Returns at once and does not block the calling thread.
int CQ5FtdcTraderApiImp::Join() { return ns_quarlo::TS_RET_SUCC; }

void CQ5FtdcTraderApiImp::SetMatchInfoAdvanced(bool /*advanced*/) {}

// The same constant that the factory logs. It does not belong to the object, so the pointer stays
// usable after Release.
const char* CQ5FtdcTraderApiImp::GetVersion() { return k_api_version; }

// The text is copied into the string member, so the caller may free its buffer after the call. A
// second call replaces the earlier address.
void CQ5FtdcTraderApiImp::RegUdpAddr(const char* udp_addr) {
    // A null address clears the registration.
    reg_udp_addr_ = udp_addr != nullptr ? udp_addr : "";
}

void CQ5FtdcTraderApiImp::SubscribePrivateTopic(int, unsigned int) {}
// From here on the field pointer is never read, so a null pointer and a filled struct give the
// same code.
int CQ5FtdcTraderApiImp::ReqUserLogin(CQ5FtdcReqRelayLoginField* /*field*/) { return not_built_yet(); }
int CQ5FtdcTraderApiImp::ReqUserLogin(CQ5FtdcReqUserLoginField* /*field*/) { return not_built_yet(); }
int CQ5FtdcTraderApiImp::ReqUserLogout(CQ5FtdcReqUserLogoutField* /*field*/) { return not_built_yet(); }
int CQ5FtdcTraderApiImp::ReqResetPassword(CQ5FtdcReqResetPasswordField* /*field*/) { return not_built_yet(); }
int CQ5FtdcTraderApiImp::ReqInsertOrder(CQ5FtdcInsertOrderField* /*field*/) { return not_built_yet(); }
int CQ5FtdcTraderApiImp::ReqCancelOrder(CQ5FtdcCancelOrderField* /*field*/) { return not_built_yet(); }
int CQ5FtdcTraderApiImp::ReqQryPosition(CQ5FtdcQryPositionField* /*field*/) { return not_built_yet(); }
int CQ5FtdcTraderApiImp::ReqQryPositionDetail(CQ5FtdcQryPositionDetailField* /*field*/) { return not_built_yet(); }
int CQ5FtdcTraderApiImp::ReqQryCustomerCapital(CQ5FtdcQryCapitalField* /*field*/) { return not_built_yet(); }
int CQ5FtdcTraderApiImp::ReqQryExchangeInstrument(CQ5FtdcQryExchangeInstrumentField* /*field*/) {
    return not_built_yet();
}
int CQ5FtdcTraderApiImp::ReqQryOrderInfo(CQ5FtdcQryOrderField* /*field*/) { return not_built_yet(); }
int CQ5FtdcTraderApiImp::ReqQryMatchInfo(CQ5FtdcQryMatchField* /*field*/) { return not_built_yet(); }
int CQ5FtdcTraderApiImp::ReqQrySpecifyInstrument(CQ5FtdcQrySpecificInstrumentField* /*field*/) {
    return not_built_yet();
}
int CQ5FtdcTraderApiImp::ReqQryExchangeStatus(CQ5FtdcQryExchangeStatusField* /*field*/) { return not_built_yet(); }
int CQ5FtdcTraderApiImp::ReqQryArbitrageInstrument(CQ5FtdcAbiInstrumentField* /*field*/) { return not_built_yet(); }
int CQ5FtdcTraderApiImp::ReqQuoteInsert(CQ5FtdcQuoteInsertField* /*field*/) { return not_built_yet(); }
// Takes the same struct type as ReqCancelOrder, so the method called, not the argument, tells a
// quote from an order.
int CQ5FtdcTraderApiImp::ReqQuoteCancel(CQ5FtdcCancelOrderField* /*field*/) { return not_built_yet(); }
int CQ5FtdcTraderApiImp::ReqCancelAllOrder(CQ5FtdcCancelAllOrderField* /*field*/) { return not_built_yet(); }
int CQ5FtdcTraderApiImp::ReqForQuote(CQ5FtdcForQuoteField* /*field*/) { return not_built_yet(); }
int CQ5FtdcTraderApiImp::ReqQryForQuote(CQ5FtdcQryForQuoteField* /*field*/) { return not_built_yet(); }
int CQ5FtdcTraderApiImp::ReqQryQuoteOrderInfo(CQ5FtdcQuoteOrderField* /*field*/) { return not_built_yet(); }
int CQ5FtdcTraderApiImp::ReqQryQuoteNotice(CQ5FtdcQryQuoteNoticeField* /*field*/) { return not_built_yet(); }
int CQ5FtdcTraderApiImp::ReqQryArbitrageCombineDetail(CQ5FtdcArbitrageCombineDetailField* /*field*/) {
    return not_built_yet();
}
int CQ5FtdcTraderApiImp::ReqTradingDay(CQ5FtdcTradingDayField* /*field*/) { return not_built_yet(); }
int CQ5FtdcTraderApiImp::ReqOptOffset(CQ5FtdcOptOffsetField* /*field*/) { return not_built_yet(); }
// Shares its struct type with ReqOptOffset; the perform-offset pair below does the same.
int CQ5FtdcTraderApiImp::ReqCancelOptOffset(CQ5FtdcOptOffsetField* /*field*/) { return not_built_yet(); }
int CQ5FtdcTraderApiImp::ReqQryOptOffset(CQ5FtdcQryOptOffsetField* /*field*/) { return not_built_yet(); }
int CQ5FtdcTraderApiImp::ReqPerformOffset(CQ5FtdcPerformOffsetField* /*field*/) { return not_built_yet(); }
int CQ5FtdcTraderApiImp::ReqCancelPerformOffset(CQ5FtdcPerformOffsetField* /*field*/) { return not_built_yet(); }
int CQ5FtdcTraderApiImp::ReqQryPerformOffset(CQ5FtdcQryPerformOffsetField* /*field*/) { return not_built_yet(); }
int CQ5FtdcTraderApiImp::ReqCombPosi(CQ5FtdcCombPosiField* /*field*/) { return not_built_yet(); }
int CQ5FtdcTraderApiImp::ReqQryCombPosition(CQ5FtdcQryCombPositionField* /*field*/) { return not_built_yet(); }
int CQ5FtdcTraderApiImp::ReqQryCombInstrument(CQ5FtdcQryCombInstrumentField* /*field*/) { return not_built_yet(); }
int CQ5FtdcTraderApiImp::ReqOptExecOrAband(CQ5FtdcOptExecOrAbandField* /*field*/) { return not_built_yet(); }
int CQ5FtdcTraderApiImp::ReqCancelOptExecOrAband(CQ5FtdcCancelOptExecAbandField* /*field*/) { return not_built_yet(); }
int CQ5FtdcTraderApiImp::ReqQryMaxRiskInfo(CQ5FtdcQryMaxRiskInfoField* /*field*/) { return not_built_yet(); }
int CQ5FtdcTraderApiImp::ReqQryServerTime(CQ5FtdcQryServerTimeField* /*field*/) { return not_built_yet(); }
int CQ5FtdcTraderApiImp::ReqQryRuLeInfo(CQ5FtdcQryRuLeInfoField* /*field*/) { return not_built_yet(); }
int CQ5FtdcTraderApiImp::ReqQryRuLeInterVarInfo(CQ5FtdcQryRuLeInterVarInfoField* /*field*/) { return not_built_yet(); }
int CQ5FtdcTraderApiImp::ReqQryRuLeIntraVarInfo(CQ5FtdcQryRuLeIntraVarInfoField* /*field*/) { return not_built_yet(); }
int CQ5FtdcTraderApiImp::ReqQryClientRatioInfo(CQ5FtdcQryClientRatioInfoField* /*field*/) { return not_built_yet(); }
int CQ5FtdcTraderApiImp::ReqQryRuLeVarietyMarginDetail(CQ5FtdcQryRuLeVarietyMarginDetailField* /*field*/) {
    return not_built_yet();
}
int CQ5FtdcTraderApiImp::ReqQryAutoExecAband(CQ5FtdcQryAutoExecAbandField* /*field*/) { return not_built_yet(); }
int CQ5FtdcTraderApiImp::ReqQryOptExecAband(CQ5FtdcQryOptExecAbandField* /*field*/) { return not_built_yet(); }
// The one request without an argument.
int CQ5FtdcTraderApiImp::ReqWarmInsertOrder() { return not_built_yet(); }
// Same argument type as ReqQryOrderInfo, but a separate virtual method, so a change to one does
// not reach the other.
int CQ5FtdcTraderApiImp::ReqQryOrderInfo_for_torvik(CQ5FtdcQryOrderField* /*field*/) { return not_built_yet(); }
int CQ5FtdcTraderApiImp::ReqQryVarietyStatus(CQ5FtdcQryVarietyStatusField* /*field*/) { return not_built_yet(); }
// This method and the two after it are introduced by the implementation class and override
// nothing.
int CQ5FtdcTraderApiImp::ReqPricesTrigger(CQ5FtdcPricesTriggerField* /*field*/) { return not_built_yet(); }
int CQ5FtdcTraderApiImp::ReqQryExtOrder(CQ5FtdcQryExtOrderField* /*field*/) { return not_built_yet(); }
int CQ5FtdcTraderApiImp::ReqCancelExtOrder(CQ5FtdcCancelExtOrderField* /*field*/) { return not_built_yet(); }
} // namespace q5ftdcapi
