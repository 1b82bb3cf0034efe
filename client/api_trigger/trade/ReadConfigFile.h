#pragma once
// orderprobe's settings and request parameters, read from "../conf/config_file.json"
// anew at every call (there is no cache). Every request reader clears the
// record it is given first; index is the instance whose account goes into the
// record's AccountID.

#include <string>
#include <vector>

#include "q5ftdcapi/trader_records.h"

namespace orderprobe {

using namespace q5ftdcapi;

class ReadConfigFile {
public:
    static void ReadDataFromFile();
    static void ShowConfig();

    static void GetInsertOrderParam(CQ5FtdcInsertOrderField& field, int index);
    static void GetQuoteInsertOrderParam(CQ5FtdcQuoteInsertField& field, int index);
    static void GetCancleOrderParam(CQ5FtdcCancelOrderField& field, int index);
    static void GetQuoteCancleOrderParam(CQ5FtdcCancelOrderField& field, int index);
    static void GetCancelAllOrderParam(CQ5FtdcCancelAllOrderField& field, int index);
    static void GetQryCustomerParam(CQ5FtdcQryCapitalField& field, int index);
    static void GetReqQryServerTimeParam(CQ5FtdcQryServerTimeField& field, int index);
    static void GetReqQryRuLeVarMarginDetailParam(CQ5FtdcQryRuLeVarietyMarginDetailField& field, int index);
    static void GetReqQryClientRatioParam(CQ5FtdcQryClientRatioInfoField& field, int index);
    static void GetReqQryRuleIntraVarParam(CQ5FtdcQryRuLeIntraVarInfoField& field, int index);
    static void GetReqQryRuleInterVarParam(CQ5FtdcQryRuLeInterVarInfoField& field, int index);
    static void GetQryVarietyStatus(CQ5FtdcQryVarietyStatusField& field, int index);
    static void GetQryArbitrageInstrument(CQ5FtdcAbiInstrumentField& field, int index);
    static void GetQryExchangeInstrument(CQ5FtdcQryExchangeInstrumentField& field, int index);
    static void GetQryExchangeStatus(CQ5FtdcQryExchangeStatusField& field);
    static void get_sub_pf_para(int& sub_type, int& sub_pf_no);
    static void GetSetBusyPollingParam(unsigned int& low, unsigned int& high);

    // The account of instance index into a record's AccountID; false (with one
    // line) when there is no such instance.
    static bool CopyAccount(char (&account)[13], int index);

    static char s_pAddress[128];
    static char s_pAddressQry[128];
    static char s_pAddressUdp[128];
    static std::vector<std::string> s_iAccountVec;
    static char s_pPassword[128];
    static char s_pAppID[31];
    static char s_pAuthCode[33];
    static char s_pInstrumentID[128];
    static int s_iSocketType;
    static int s_iOutPutCore;
    static int s_iIutPutCore;
    static int s_iStartCount;
    static unsigned int s_iTimerval_us;
    static int s_SessionType;
    static char s_RelayIP[64];
    static unsigned int s_RelayPort;
    static char s_RelayLoginTime[24];
    static int s_iLogOut;
};

} // namespace orderprobe
