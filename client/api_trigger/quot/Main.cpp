// tickprobe: drives the quote library through numbered menus, one Api/Spi
// pair per configured account. The end of standard input counts as Quit at
// every prompt: the pairs are torn down and the program ends with 0.
#include <unistd.h>

#include <string>
#include <unordered_map>

#include "CQ5FtdcQuotSpiImp.h"
#include "Common_Test.h"
#include "ReadConfigFile.h"

using probe_common::console_printf;
using probe_common::k_stars;
using tickprobe::ReadConfigFile;

namespace {

// Both maps are keyed by the instance index, which is also the index into the account list. A null
// Api beside an existing Spi means that Init failed or the Api was released. The 10 is a starting
// bucket count and not a limit.
std::unordered_map<int, KORVAMdApi*> s_pApiMap(10);
std::unordered_map<int, CQ5FtdcQuotSpiImp*> s_pSpiMap(10);

// The pause after the instances start.
unsigned start_pause_ms() { return probe_common::env_ms("TICKPROBE_START_PAUSE_MS", 5000u); }

CQ5FtdcQuotSpiImp* spi_of(int i) {
    const auto it = s_pSpiMap.find(i);
    // Uses find because operator[] would insert a null entry for an index that has no Spi.
    return it == s_pSpiMap.end() ? nullptr : it->second;
}

void init(int instance_id) {
    KORVAMdApi* api = KORVAMdApi::CreateKORVAMdApi();
    if (api == nullptr) {
        console_printf("s_pApi is null!\n");
        // Nothing is registered for this index, so spi_of gives null for it and later choices pass
        // it over.
        return;
    }
    // Created before Init because Init is given the Spi to call back on. The map entry keeps it
    // until the tear-down deletes it.
    auto* spi = new CQ5FtdcQuotSpiImp(api, instance_id);
    s_pApiMap.emplace(instance_id, api);
    s_pSpiMap.emplace(instance_id, spi);
    const int ret =
        api->Init(ReadConfigFile::s_pAddress, spi, ReadConfigFile::s_iOutPutCore, ReadConfigFile::s_iInPutCore);
    if (ret != 0) {
        console_printf("s_pApi->Init error : %d\n", ret);
        // Released once here; the Spi forgets it, so no later choice uses it.
        spi->TakeApi()->Release();
        // The Spi itself stays registered. Tests chosen for this instance then log that they
        // cannot run, and the tear-down still deletes it.
        s_pApiMap[instance_id] = nullptr;
    }
}

// False at the end of input.
bool get_choice_num(int& choice_num, int& count) {
    // One write: answers printed on the engine threads must not land inside the menu.
    console_printf(
        "%s\n***********Do_Choice Start****************\n%s\n"
        "******1 Test All\n******2 Test loginout\n******3 Test SubMarketData\n"
        "******4 Test unSubMarketData\n******5 Test TadingDayQry\n******6 Test login\n"
        "******7 Test logout\n******8 Refresh log config\n******9 Quit\n"
        "*****10 Set api log level\n*****11 Release API\n*****12 Set busypolling\n"
        "*****13 Test SubQuotData\n*****14 Test UnSubQuotData\n%s\nchoice(cin>>int):",
        k_stars, k_stars, k_stars);
    if (!GetParamFromCin(choice_num)) {
        return false;
    }
    // Single login and logout take no count, and count keeps its previous value for them. Every
    // other number is followed by the count prompt, 9 included.
    if (choice_num != 6 && choice_num != 7) {
        console_printf("Test count(cin>>int):");
        if (!GetParamFromCin(count)) {
            return false;
        }
    }
    return true;
}

// The numbers must match those in the menu text and in Do_Choice. An instance without a Spi prints
// just the two banners.
void Do_FunctionTest(int type, int instace_id, int count) {
    console_printf("Test count(cin>>int):%s\n***********Do_FunctionTest Start****************\n%s\n", k_stars, k_stars);
    CQ5FtdcQuotSpiImp* spi = spi_of(instace_id);
    if (spi != nullptr) {
        switch (type) {
            case 1:
                spi->StartTest(count);
                break;
            case 2:
                spi->Start_LoginOut(count);
                break;
            case 3:
                spi->Start_SubscribeMarketData(count);
                break;
            case 4:
                spi->Start_UnSubscribeMarketData(count);
                break;
            case 5:
                spi->Start_ReqTradingDay(count);
                break;
            case 13:
                spi->Start_SubQuotData(count);
                break;
            case 14:
                spi->Start_UnSubQuotData(count);
                break;
            default:
                break;
        }
    }
    console_printf("%s\n***********Do_FunctionTest End****************\n%s\n", k_stars, k_stars);
}

// Runs once per instance, so with three accounts the level is asked for three times and can differ
// between them. At the end of input the level is left unchanged.
void SetLogLevel(int thread_id) {
    console_printf("%s\n", k_stars);
    console_printf("cin log level(1:DEBUG 2:INFO 3:WARN 4:ERR 5:FATAL 6:ALL):");
    int level = 0;
    if (!GetParamFromCin(level)) {
        return;
    }
    if (CQ5FtdcQuotSpiImp* spi = spi_of(thread_id)) {
        spi->SetLogLevel(level);
    }
}

void SetBusyPolling(int instance_id) {
    console_printf("%s\nStart_SetBusyPolling begin\n", k_stars);
    if (CQ5FtdcQuotSpiImp* spi = spi_of(instance_id)) {
        spi->SetBusyPolling();
    }
}

// Called for one instance at a time; the caller loops over them, so instances run one after the
// other and not in parallel. Numbers without a case fall through to the short pause and have no
// other effect.
int Do_Choice(int choice_id, int instance_id, int count) {
    CQ5FtdcQuotSpiImp* spi = spi_of(instance_id);
    switch (choice_id) {
        case 1:
        case 2:
        case 3:
        case 4:
        case 5:
        case 13:
        case 14:
            Do_FunctionTest(choice_id, instance_id, count);
            break;
        case 6:
            if (spi != nullptr) {
                spi->doTest_Login();
            }
            break;
        case 7:
            if (spi != nullptr) {
                spi->doTest_LogOut();
            }
            break;
        case 8:
            ReadConfigFile::ReadDataFromFile();
            ReadConfigFile::ShowConfig();
            break;
        case 10:
            SetLogLevel(instance_id);
            break;
        case 11:
            if (spi != nullptr) {
                // The Spi is kept after the release, so later tests on this instance are refused
                // by can_run instead of meeting a dangling pointer.
                spi->ReleaseApi();
                s_pApiMap[instance_id] = nullptr;
            }
            break;
        case 12:
            SetBusyPolling(instance_id);
            break;
        default:
            break;
    }
    ::usleep(10000);
    return choice_id;
}

// False when input ended during the run.
bool NormalTest_Func() {
    // Must come before init, which uses the address and cores from the settings, and before the
    // Spi constructor copies the start count.
    ReadConfigFile::ReadDataFromFile();
    ReadConfigFile::ShowConfig();
    // Fixed for the whole run. The settings may be read again later and the account list may
    // change length, but the loops below must still cover exactly the indexes that init was called
    // for.
    const int n = static_cast<int>(ReadConfigFile::s_iAccountVec.size());
    for (int i = 0; i < n; ++i) {
        init(i);
    }
    ::usleep(start_pause_ms() * 1000);
    int choice = 0;
    int count = 0;
    bool input = true;
    while (true) {
        if (!get_choice_num(choice, count)) {
            input = false;
            break;
        }
        // Handled before Do_Choice so that quitting goes straight to the tear-down. input stays
        // true, which brings main back to its own menu.
        if (choice == 9) {
            break;
        }
        for (int i = 0; i < n; ++i) {
            Do_Choice(choice, i, count);
        }
    }
    // Releasing first ends the instance's engine thread, so no callback reaches a deleted Spi.
    for (int i = 0; i < n; ++i) {
        CQ5FtdcQuotSpiImp* spi = spi_of(i);
        if (spi == nullptr) {
            continue; // the factory gave no Api for this index
        }
        // Null when Init failed or the Api was already released from the menu, so no Api is
        // released twice. The Spi is deleted in either case.
        if (KORVAMdApi* api = spi->TakeApi()) {
            api->Release();
        }
        delete spi;
    }
    // Needed before another run: emplace in init does not replace an existing entry, so old keys
    // would leave pointers to deleted objects in place.
    s_pApiMap.clear();
    s_pSpiMap.clear();
    ReadConfigFile::s_iAccountVec.clear();
    return input;
}

} // namespace

// Loops until 2 is chosen or input ends, and returns 0 in both cases. After a run is left with 9
// the menu appears again and a new run can be started in the same process; another number just
// repeats the prompt.
int main(int argc, char** argv) {
    probe_common::echo_args(argc, argv);
    while (true) {
        console_printf(
            "%s\n***********Choice Test Style****************\n%s\n******1 Normal Test\n******2 Quit\n%s\n"
            "choice(cin>>int):",
            k_stars, k_stars, k_stars);
        int choice = 0;
        if (!GetParamFromCin(choice)) {
            return 0;
        }
        if (choice == 1) {
            if (!NormalTest_Func()) {
                return 0;
            }
        } else if (choice == 2) {
            return 0;
        } else {
            console_printf("Please input a number(1|2)!!!\n");
        }
    }
}
