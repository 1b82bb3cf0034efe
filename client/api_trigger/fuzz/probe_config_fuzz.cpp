// Arbitrary file contents through every configuration reader of both test
// programs: no crash, nothing thrown out of a reader, no over-read.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Common_Test.h"
#include "config_json.h"

#include "../quot/ReadConfigFile.h"
#include "../trade/ReadConfigFile.h"

namespace {

// Sink for fault lines, which malformed inputs would otherwise print in great numbers; it stays
// open as long as the process runs because the readers keep writing to it.
std::FILE* g_null = nullptr;

// Builds the bin and conf folders and makes bin the working directory, since the readers open the
// configuration by the relative path ../conf/config_file.json.
void enter_scratch() {
    // mkdtemp writes the chosen name into this array, so it cannot be a pointer to a literal.
    char tmpl[] = "/tmp/probe_fuzz_XXXXXX";
    const char* root = ::mkdtemp(tmpl);
    if (root == nullptr) {
        std::abort();
    }
    const std::string r = root;
    ::mkdir((r + "/bin").c_str(), 0755);
    ::mkdir((r + "/conf").c_str(), 0755);
    if (::chdir((r + "/bin").c_str()) != 0) {
        std::abort();
    }
    g_null = std::fopen("/dev/null", "w");
    probe_common::set_fault_stream(g_null);
    // Instance lines are not written by the readers; the console is.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) {
        std::abort();
    }
}

// Lends a reader N text buffers of 64 characters each, in the char** form it expects. N comes from
// the reader class's own constant, so the pointer count follows it when it changes.
template <std::size_t N>
void read_names(void (*reader)(char**, int&)) {
    std::vector<std::string> store(N, std::string(64, '\0'));
    std::vector<char*> ptrs;
    for (auto& s : store) {
        // These pointers go straight into the strings, so store must not grow or be reassigned
        // before the reader returns.
        ptrs.push_back(&s[0]);
    }
    int n = 0;
    reader(ptrs.data(), n);
}

void run_tickprobe() {
    using tickprobe::ReadConfigFile;
    // The account list is static and outlives one input; emptying it keeps accounts of an earlier
    // input from affecting this one, so a crash can be repeated from its input alone.
    ReadConfigFile::s_iAccountVec.clear();
    ReadConfigFile::ReadDataFromFile();
    ReadConfigFile::ShowConfig();
    read_names<tickprobe::ReadConfigFile::k_sub_buffers>(ReadConfigFile::GetRspSubMarketDataParam);
    read_names<tickprobe::ReadConfigFile::k_unsub_buffers>(ReadConfigFile::GetRspUnSubMarketDataParam);
    unsigned char t = 0;
    std::string ex;
    std::vector<std::string> vec;
    ReadConfigFile::GetSubQuotDataParam(t, ex, vec);
    ReadConfigFile::GetUnSubQuotDataParam(t, ex, vec);
    ReadConfigFile::GetReqTradeDay();
    unsigned lo = 0, hi = 0;
    ReadConfigFile::GetSetBusyPollingParam(lo, hi);
}

void run_orderprobe() {
    using orderprobe::ReadConfigFile;
    using namespace q5ftdcapi;
    ReadConfigFile::s_iAccountVec.clear();
    ReadConfigFile::ReadDataFromFile();
    ReadConfigFile::ShowConfig();
    const int idx = 0;
    CQ5FtdcInsertOrderField a;
    ReadConfigFile::GetInsertOrderParam(a, idx);
    CQ5FtdcQuoteInsertField b;
    ReadConfigFile::GetQuoteInsertOrderParam(b, idx);
    CQ5FtdcCancelOrderField c;
    ReadConfigFile::GetCancleOrderParam(c, idx);
    // Takes the same field object as the call before, with whatever that left in it, and is the
    // one call here that passes index 1 instead of 0.
    ReadConfigFile::GetQuoteCancleOrderParam(c, 1);
    CQ5FtdcCancelAllOrderField d;
    ReadConfigFile::GetCancelAllOrderParam(d, idx);
    CQ5FtdcQryCapitalField e;
    ReadConfigFile::GetQryCustomerParam(e, idx);
    CQ5FtdcQryServerTimeField f;
    ReadConfigFile::GetReqQryServerTimeParam(f, idx);
    CQ5FtdcQryRuLeVarietyMarginDetailField g;
    ReadConfigFile::GetReqQryRuLeVarMarginDetailParam(g, idx);
    CQ5FtdcQryClientRatioInfoField h;
    ReadConfigFile::GetReqQryClientRatioParam(h, idx);
    CQ5FtdcQryRuLeIntraVarInfoField i;
    ReadConfigFile::GetReqQryRuleIntraVarParam(i, idx);
    CQ5FtdcQryRuLeInterVarInfoField j;
    ReadConfigFile::GetReqQryRuleInterVarParam(j, idx);
    CQ5FtdcQryVarietyStatusField k;
    ReadConfigFile::GetQryVarietyStatus(k, idx);
    CQ5FtdcAbiInstrumentField l;
    ReadConfigFile::GetQryArbitrageInstrument(l, idx);
    CQ5FtdcQryExchangeInstrumentField m;
    ReadConfigFile::GetQryExchangeInstrument(m, idx);
    CQ5FtdcQryExchangeStatusField n;
    ReadConfigFile::GetQryExchangeStatus(n);
    int st = 0, pf = 0;
    ReadConfigFile::get_sub_pf_para(st, pf);
    unsigned lo = 0, hi = 0;
    ReadConfigFile::GetSetBusyPollingParam(lo, hi);
}

} // namespace

// Writes the input as the configuration file, then runs the readers of both programs over it.
// Results are ignored: a rejected file is a normal outcome, and only a crash or an escaped
// exception counts as a failure.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A local static is initialised once, so the directory is set up on the first input only, and
    // before the relative path below is used.
    static const bool entered = (enter_scratch(), true);
    (void)entered;
    // Mode "wb" truncates, so no bytes of a longer earlier input remain. The file is closed before
    // the readers run so that buffered data has reached it.
    if (std::FILE* f = std::fopen("../conf/config_file.json", "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    // Lets the input length choose the output switch, so both settings are exercised without
    // spending input bytes: 10 bytes turn it on, 11 turn it off.
    IS_LOG_OUTPUT.store(size % 2 == 0);
    try {
        run_tickprobe();
        run_orderprobe();
    } catch (...) {
        std::abort(); // a reader let an exception out
    }
    return 0;
}
