// The members that merlin.dll exports besides the factory: the Spi's default
// callbacks (each its own empty body) and the special members of both tables,
// which the Windows header declares so that applications import them.
#include "KORVAMdApi.h"

namespace KORVATORVIKMDAPI {

KORVAMdApi::KORVAMdApi(const KORVAMdApi&) = default;
KORVAMdApi& KORVAMdApi::operator=(const KORVAMdApi&) = default;

KORVAMdSpi::KORVAMdSpi() = default;
KORVAMdSpi::KORVAMdSpi(KORVAMdSpi&&) = default;
KORVAMdSpi::KORVAMdSpi(const KORVAMdSpi&) = default;
KORVAMdSpi& KORVAMdSpi::operator=(KORVAMdSpi&&) = default;
KORVAMdSpi& KORVAMdSpi::operator=(const KORVAMdSpi&) = default;

void KORVAMdSpi::OnFrontConnected() {}
void KORVAMdSpi::OnFrontDisconnected(int) {}
void KORVAMdSpi::OnRspUserLogin(KORVAUserLoginInfoRtnField*, KORVAErrorRtnField*) {}
void KORVAMdSpi::OnRspUserLogout(KORVAUserLogoutInfoRtnField*, KORVAErrorRtnField*) {}
void KORVAMdSpi::OnRspError(KORVAErrorRtnField*) {}
void KORVAMdSpi::OnRspSubMarketData(KORVASpecificInstrumentField*, KORVAErrorRtnField*) {}
void KORVAMdSpi::OnRspUnSubMarketData(KORVASpecificInstrumentField*, KORVAErrorRtnField*) {}
void KORVAMdSpi::OnRspSubQuotData(KORVAQuotRspField&, KORVAQuotErrField&) {}
void KORVAMdSpi::OnRspUnSubQuotData(KORVAQuotRspField&, KORVAQuotErrField&) {}
void KORVAMdSpi::OnMarketData(KORVADepthMarketDataField*) {}
void KORVAMdSpi::OnMarketSnapShotData(KORVADepthMarketDataField*, bool) {}
void KORVAMdSpi::OnRspMarketSnapShotData(KORVASpecificInstrumentField*, KORVAErrorRtnField*) {}
void KORVAMdSpi::OnRspTradingDay(KORVATradingDayRtnField*) {}

} // namespace KORVATORVIKMDAPI
