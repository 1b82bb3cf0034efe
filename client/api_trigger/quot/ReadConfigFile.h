#pragma once
// tickprobe's settings and request parameters, read from "../conf/config_file.json"
// anew at every call (there is no cache).

#include <string>
#include <vector>

namespace tickprobe {

class ReadConfigFile {
public:
    static constexpr int k_sub_buffers = 32;
    static constexpr int k_unsub_buffers = 64;
    static constexpr int k_instrument_buffer = 64;

    static void ReadDataFromFile();
    static void ShowConfig();
    // buffers: k_sub_buffers (k_unsub_buffers) cleared buffers of k_instrument_buffer bytes.
    static void GetRspSubMarketDataParam(char** tmpInstrumentID, int& nCount);
    static void GetRspUnSubMarketDataParam(char** tmpInstrumentID, int& nCount);
    static void GetSubQuotDataParam(unsigned char& sub_type, std::string& ExchangeName, std::vector<std::string>& vec);
    static void GetUnSubQuotDataParam(unsigned char& unsub_type, std::string& ExchangeName,
                                      std::vector<std::string>& vec);
    static int GetReqTradeDay();
    static void GetSetBusyPollingParam(unsigned int& low, unsigned int& high);

    static char s_pAddress[128];
    static std::vector<std::string> s_iAccountVec;
    static char s_pPassword[128];
    static char s_pInstrumentID[128];
    static int s_iStartCount;
    static int s_iTimerval_us;
    static int s_iLogOut;
    static int s_iOutPutCore;
    static int s_iInPutCore;
};

} // namespace tickprobe
