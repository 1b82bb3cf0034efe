/*
 * Fills the probe's static settings and the arguments of its requests from sections of a JSON
 * config file. Every reader builds a config_section for its own section and pulls typed values
 * through it. Reads are chained so that the first failure ends the chain, and whatever was stored
 * before it stays. The subscribe and unsubscribe readers share two local helpers and differ in
 * section name, key names and buffer count. Nothing is returned on failure except the 0 of the
 * trading-day reader, so callers must set their output arguments beforehand.
 */
#include "ReadConfigFile.h"

#include <cstring>

#include "Common_Test.h"
#include "config_accounts.h"
#include "config_json.h"

namespace tickprobe {

using probe_common::config_section;
using probe_common::text_rule;

// These initial values serve as defaults: a key that is not reached or is refused leaves its
// variable as it was.
char ReadConfigFile::s_pAddress[128] = "tcp://127.0.0.1:5050";
std::vector<std::string> ReadConfigFile::s_iAccountVec;
char ReadConfigFile::s_pPassword[128] = "";
char ReadConfigFile::s_pInstrumentID[128] = "";
int ReadConfigFile::s_iStartCount = 20;
int ReadConfigFile::s_iTimerval_us = 200000;
int ReadConfigFile::s_iLogOut = 0;
int ReadConfigFile::s_iOutPutCore = -1;
int ReadConfigFile::s_iInPutCore = -1;

// The order of the && chain matters. If Password is missing, Address and the accounts are already
// stored, while InstrumentID and all later keys keep their old values. Accounts are appended, so a
// second call without clearing s_iAccountVec doubles them.
void ReadConfigFile::ReadDataFromFile() {
    config_section s("base");
    static_cast<void>(
        s.text("Address", s_pAddress, text_rule::non_empty) && probe_common::read_accounts(s, s_iAccountVec) &&
        s.text("Password", s_pPassword, text_rule::always) &&
        s.text("InstrumentID", s_pInstrumentID, text_rule::always) && s.number<unsigned>("StartCount", s_iStartCount) &&
        s.number<unsigned>("Timerval_us", s_iTimerval_us) && probe_common::read_log_switch(s, s_iLogOut) &&
        s.number<int>("OutPutCore", s_iOutPutCore) && s.number<int>("InPutCore", s_iInPutCore));
}

void ReadConfigFile::ShowConfig() {
    const std::string rule(66, '$');
    TestLogOut("%s\n", rule.c_str());
    TestLogOut("ReadConfigFile::s_pAddress:%s\n", s_pAddress);
    // The mask is a fixed text, so not even the password's length shows.
    TestLogOut("ReadConfigFile::s_iPassword:******\n");
    TestLogOut("ReadConfigFile::s_pInstrumentID:%s\n", s_pInstrumentID);
    TestLogOut("ReadConfigFile::s_iStartCount:%d\n", s_iStartCount);
    TestLogOut("ReadConfigFile::s_iTimerval_us:%d\n", s_iTimerval_us);
    TestLogOut("ReadConfigFile::s_iLogOut:%d\n", s_iLogOut);
    TestLogOut("ReadConfigFile::OutPutCore:%d\n", s_iOutPutCore);
    TestLogOut("ReadConfigFile::s_iInPutCore:%d\n", s_iInPutCore);
    TestLogOut("%s\n", rule.c_str());
}

namespace {

// Copies the names into the caller's buffers and the configured count into nCount. The two are
// read independently: nCount comes from its own key, not from the number of names.
void read_instruments(const char* section, char** buffers, int buffers_n, int& nCount) {
    config_section s(section);
    const nlohmann::json* names = s.member("ppInstrumentID");
    // The names are looked up first, so a missing ppInstrumentID leaves nCount untouched.
    if (names == nullptr || !s.number<unsigned>("nCount", nCount)) {
        return;
    }
    // The value passes through unsigned into an int, so -1 in the file arrives here as -1 and
    // becomes 0, while 40 with 32 buffers becomes 32. Callers can therefore use nCount as a bound
    // on the buffers.
    if (nCount < 0 || nCount > buffers_n) {
        probe_common::report_fault(section, "nCount",
                                   "is clamped to 0.." + std::to_string(buffers_n) + " (there are no more buffers)");
        nCount = nCount < 0 ? 0 : buffers_n;
    }
    // A JSON null is a present member, unlike the nullptr above, and by now nCount is already
    // stored.
    if (names->is_null()) {
        TestLogOut("Error::ppInstrumentID is null\n");
        return;
    }
    const std::size_t cap = ReadConfigFile::k_instrument_buffer;
    std::string name;
    std::size_t size = 1;
    if (names->is_array()) {
        size = names->size();
        for (std::size_t i = 0; i < size; ++i) {
            if (!s.string_of((*names)[i], "ppInstrumentID", name)) {
                return;
            }
            // Dropping names leaves size at the full array length: 34 names for 32 buffers still
            // print the mismatch message below, since nCount is at most 32.
            if (i >= static_cast<std::size_t>(buffers_n)) {
                probe_common::report_fault(section, "ppInstrumentID",
                                           "names beyond the " + std::to_string(buffers_n) + " buffers are dropped");
                break;
            }
            // The terminator counts too, so 63 characters fit a 64-byte buffer and 64 do not.
            // Names copied before the refused one stay.
            if (name.size() + 1 > cap) {
                s.fail(probe_common::read_fault::too_long, "ppInstrumentID", "a name is longer than 63 characters");
                return;
            }
            // An empty name leaves its buffer as the caller prepared it but still uses up the
            // index, so later names keep their positions.
            if (!name.empty()) {
                std::memcpy(buffers[i], name.c_str(), name.size() + 1);
            }
        }
    } else {
        if (!s.string_of(*names, "ppInstrumentID", name)) {
            return;
        }
        if (name.size() + 1 > cap) {
            s.fail(probe_common::read_fault::too_long, "ppInstrumentID", "a name is longer than 63 characters");
            return;
        }
        if (!name.empty() && buffers_n > 0) {
            std::memcpy(buffers[0], name.c_str(), name.size() + 1);
        }
    }
    // A mismatch is printed and nothing more; nCount keeps its value.
    if (static_cast<std::size_t>(nCount) != size) {
        TestLogOut("Error::ppInstrumentID size != nCount \n");
    }
}

// Stores the type and the exchange, then appends to vec without clearing it. An empty exchange
// name is stored as well, whereas empty list items are skipped.
void read_quot_data(const char* section, const char* type_key, const char* vec_key, unsigned char& type,
                    std::string& exchange, std::vector<std::string>& vec) {
    config_section s(section);
    if (!s.number<unsigned char>(type_key, type) || !s.string("ExchangeName", exchange)) {
        return;
    }
    const nlohmann::json* v = s.member(vec_key);
    if (v == nullptr) {
        return;
    }
    if (v->is_null()) {
        TestLogOut("Error::%s is null\n", vec_key);
        return;
    }
    std::string item;
    if (v->is_array()) {
        // Items ahead of one that is not a string remain in vec.
        for (const auto& e : *v) {
            if (!s.string_of(e, vec_key, item)) {
                return;
            }
            if (!item.empty()) {
                vec.push_back(item);
            }
        }
        return;
    }
    if (s.string_of(*v, vec_key, item) && !item.empty()) {
        vec.push_back(item);
    }
}

} // namespace

void ReadConfigFile::GetRspSubMarketDataParam(char** tmpInstrumentID, int& nCount) {
    read_instruments("SubMarketData", tmpInstrumentID, k_sub_buffers, nCount);
}

void ReadConfigFile::GetRspUnSubMarketDataParam(char** tmpInstrumentID, int& nCount) {
    read_instruments("UnSubMarketData", tmpInstrumentID, k_unsub_buffers, nCount);
}

void ReadConfigFile::GetSubQuotDataParam(unsigned char& sub_type, std::string& ExchangeName,
                                         std::vector<std::string>& vec) {
    read_quot_data("SubQuotData", "SubType", "SubVec", sub_type, ExchangeName, vec);
}

void ReadConfigFile::GetUnSubQuotDataParam(unsigned char& unsub_type, std::string& ExchangeName,
                                           std::vector<std::string>& vec) {
    read_quot_data("UnSubQuotData", "UnSubType", "UnSubVec", unsub_type, ExchangeName, vec);
}

// Returns 0 when the section or key cannot be read, which a caller cannot tell from a configured
// 0.
int ReadConfigFile::GetReqTradeDay() {
    config_section s("ReqTradeDay");
    int id = 0;
    if (!s.number<unsigned>("exchange_id", id)) {
        return 0;
    }
    TestLogOut("excg_id is %d!\n", id);
    return id;
}

// If high cannot be read, low may already hold its new value.
void ReadConfigFile::GetSetBusyPollingParam(unsigned int& low, unsigned int& high) {
    config_section s("setBusyPolling", "setBusyInfo is null\n");
    static_cast<void>(s.number<unsigned>("low", low) && s.number<unsigned>("high", high));
}

} // namespace tickprobe
