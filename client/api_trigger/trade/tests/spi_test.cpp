#include <gtest/gtest.h>

#include "CQ5FtdcTraderSpiTmp.h"

q5ftdcapi::CQ5FtdcTraderApi::CQ5FtdcTraderApi() {}
q5ftdcapi::CQ5FtdcTraderApi::~CQ5FtdcTraderApi() {}

TEST(OrderprobeSpi, Placeholder) { SUCCEED(); }
