#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "CQ5FtdcTraderSpiTmp.h"
#include "probe_test_util.h"

namespace {

using namespace orderprobe;

TEST(ContractFile, Placeholder) { EXPECT_EQ(get_contract_type("", 1), 0); }

} // namespace
