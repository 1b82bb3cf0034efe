// orderprobe: drives the trade library through numbered menus, one Api/Spi
// pair per configured account, or one pair for the performance tests. The end
// of standard input counts as Quit at every prompt: the pairs are torn down
// and the program ends with 0.
#include <sys/select.h>
#include <unistd.h>

#include <string>

#include "CQ5FtdcTraderSpiTmp.h"
#include "Common_Test.h"
#include "ReadConfigFile.h"

using namespace orderprobe;
using probe_common::console_printf;
using probe_common::k_stars;

namespace {

using probe_common::env_ms;

// The pause after the pairs start.
unsigned start_pause_ms() { return env_ms("ORDERPROBE_START_PAUSE_MS", 5000u); }

// Looks up with find, since operator[] would insert a null entry for an instance that was never
// started. A non-null result does not mean there is an Api to call: after a failed Init the Spi
// stays registered with its m_pApi set to null, so callers that use m_pApi directly test it as
// well.
CQ5FtdcTraderSpiTmp* spi_of(int i) {
    const auto it = s_pSpiMap.find(i);
    return it == s_pSpiMap.end() ? nullptr : it->second;
}

// The live Api of instance i (none after a failed Init).
CQ5FtdcTraderApi* api_of(int i) {
    const auto it = s_pApiMap.find(i);
    return it == s_pApiMap.end() ? nullptr : it->second;
}

// Ends in one of three states that the other functions must cope with. If no Api could be created,
// neither map gets an entry; if Init fails, the Spi alone stays registered; on success both are. A
// failure is printed and not returned, so the remaining accounts still start and the menu runs
// with whatever pairs exist.
void start_pair(int i) {
    CQ5FtdcTraderApi* api = CQ5FtdcTraderApi::CreateCQ5FtdcTraderApi();
    if (api == nullptr) {
        console_printf("s_pApi is null!\n");
        return;
    }
    auto* spi = new CQ5FtdcTraderSpiTmp(api, i);
    s_pApiMap[i] = api;
    s_pSpiMap[i] = spi;
    // For socket type 2 the UDP address has to be handed over here, ahead of the Init call that
    // starts the instance.
    if (ReadConfigFile::s_iSocketType == 2) {
        api->RegUdpAddr(ReadConfigFile::s_pAddressUdp);
    }
    const int ret = api->Init(ReadConfigFile::s_pAddress, ReadConfigFile::s_pAddressQry, spi,
                              ReadConfigFile::s_iOutPutCore, ReadConfigFile::s_iIutPutCore);
    if (ret != 0) {
        console_printf("s_pApi->Init error : %d\n", ret);
        // Released once here; nothing reaches it again.
        api->Release();
        // Clearing both the Spi's pointer and the map entry keeps the released Api out of reach:
        // tests through the Spi can see the null, and api_of returns null, so tear_down does not
        // release a second time. The Spi remains in its map because tear_down is what deletes it.
        spi->m_pApi = nullptr;
        s_pApiMap.erase(i);
    }
}

void show_normal_menu() {
    // One write: answers printed on the engine threads must not land inside the menu.
    std::string m = std::string(k_stars) + "\n***********Do_Choice Start****************\n" + k_stars + "\n";
    // The position in this table is the menu number, and do_choice switches on the same numbers,
    // so an entry may be added at the end but not inserted or removed in the middle. The null
    // entry keeps place 43 without showing it; without it "Test QryRuLeInfo" would move from 44 to
    // 43.
    static const char* const k_items[] = {"Test All",
                                          "Test Loginout",
                                          "Test InsertOrder",
                                          "Test CancelOrder",
                                          "Test QryCustomer",
                                          "Test QryOrderInfo",
                                          "Test QryPosition",
                                          "Test Login",
                                          "Test Logout",
                                          "Quit",
                                          "Refresh log config",
                                          "Test QryExchangeInstrument",
                                          "Test QryArbitrageInstrument",
                                          "Test QrySpecifyInstrument",
                                          "Test QryExchangeStatus",
                                          "Test QryPositionDetail",
                                          "Test QryMatchInfo",
                                          "Test Sub priavteflow topic",
                                          "Test QryArbiPositionDetail",
                                          "Set api log level",
                                          "Send warm",
                                          "Warm insert order",
                                          "Reset Passwd",
                                          "Test CombPosiOrder",
                                          "Test ReqQryCombInstrument",
                                          "Test ReqQryCombPosition",
                                          "Test QuoteInsertOrder",
                                          "Test QuoteCancelOrder",
                                          "Test CancelAllOrder",
                                          "Test ForQuote",
                                          "Test QryForQuote",
                                          "Test QryQuoteOrderInfo",
                                          "Test QryQuoteNotice",
                                          "Test SetBusyPolling",
                                          "Test SetRsaPubKeyDummy",
                                          "Test QryMaxRiskInfo",
                                          "Test QryServerTime",
                                          "Test QryTradeDay",
                                          "Test OptExecOrAband",
                                          "Test CancelOptExecOrAband",
                                          "Test ReqQryOptExecAband",
                                          "Test ReqQryAutoExecAband",
                                          nullptr,
                                          "Test QryRuLeInfo",
                                          "Test QryVarietyStatus",
                                          "Test QryRuLeInterVarInfo",
                                          "Test QryRuLeIntraVarInfo",
                                          "Test QryClientRatioInfo",
                                          "Test QryRuleVarMarginDetail"};
    for (std::size_t n = 0; n < sizeof k_items / sizeof k_items[0]; ++n) {
        if (k_items[n] != nullptr) {
            // The index counts from 0 and the menu from 1: index 7, "Test Login", prints as 8,
            // which is the case do_choice handles as login.
            m += "******" + std::to_string(n + 1) + " " + k_items[n] + "\n";
        }
    }
    m += std::string(k_stars) + "\nchoice(cin>>int):";
    console_printf("%s", m.c_str());
}

// The banners are printed even when instance `index` has no Spi, so an empty block between them
// can mean that the pair was not created. The result of run_menu_test is dropped: a choice without
// a test there also just gives an empty block.
void Do_FunctionTest(int choice, int index, int count) {
    console_printf("%s\n***********Do_FunctionTest Start****************\n%s\n", k_stars, k_stars);
    if (CQ5FtdcTraderSpiTmp* spi = spi_of(index)) {
        static_cast<void>(spi->run_menu_test(choice, count));
    }
    console_printf("%s\n***********Do_FunctionTest End****************\n%s\n", k_stars, k_stars);
}

// Whether standard input has data within 10 microseconds.
bool input_ready() {
    // Both the set and the timeout are rebuilt for every call because select may overwrite them.
    // Its first argument is the highest descriptor plus one, so 1 covers descriptor 0. End of
    // input also counts as readable, which lets send_warm leave its loop; an error returns -1 and
    // reads as "no data".
    fd_set set;
    FD_ZERO(&set);
    FD_SET(0, &set);
    timeval tv{0, 10};
    return ::select(1, &set, nullptr, nullptr, &tv) > 0;
}

// False at the end of input.
bool send_warm(CQ5FtdcTraderSpiTmp* spi) {
    console_printf("%s\nstart send warm, cin any key to quit ", k_stars);
    // One warm request goes out about every 100 ms until input arrives. Without a Spi or a live
    // Api the loop still waits for input, so the item behaves the same for an instance that failed
    // to start.
    while (!input_ready()) {
        if (spi != nullptr && spi->m_pApi != nullptr) {
            static_cast<void>(spi->m_pApi->ReqWarmInsertOrder());
        }
        ::usleep(100000);
    }
    // The word that ended the loop is read here and thrown away; left in the stream, it would be
    // taken as the next menu choice.
    std::string word;
    return GetParamFromCin(word);
}

void busy_polling(int i, CQ5FtdcTraderSpiTmp* spi) {
    console_printf("%s\nStart_SetBusyPolling begin\n", k_stars);
    if (spi == nullptr || spi->m_pApi == nullptr) {
        TestLogOut(i, "SetBusyPolling can not do!\n");
        return;
    }
    // Both sessions, 1 trade and 2 query, must be connected before the setting is tried. The flags
    // are atomics, so this main-thread read is sound while callbacks run on the engine thread, but
    // a connection can still drop right after the check.
    if (!spi->net_state(1) || !spi->net_state(2)) {
        TestLogOut(i, "SetBusyPolling not connect!\n");
        return;
    }
    unsigned int low = 0;
    unsigned int high = 0;
    ReadConfigFile::GetSetBusyPollingParam(low, high);
    if (spi->m_pApi->SetBusyPolling(low, high) != 0) {
        TestLogOut(i, "SetBusyPolling  success!\n");
    } else {
        TestLogOut(i, "SetBusyPolling  falied!\n");
    }
}

// False when input ended inside the item.
bool do_choice(int choice, int i, int count) {
    // May be null, and so may api_of(i) below; the cases check before use, so a choice made for
    // all accounts passes over the ones that failed to start.
    CQ5FtdcTraderSpiTmp* spi = spi_of(i);
    switch (choice) {
        case 8:
            if (spi != nullptr) {
                static_cast<void>(spi->doTest_Login());
            }
            break;
        case 9:
            if (spi != nullptr) {
                static_cast<void>(spi->doTest_LogOut());
            }
            break;
        case 11:
            // NormalTest_Func calls do_choice once per account, so with three accounts the
            // configuration is read and shown three times.
            ReadConfigFile::ReadDataFromFile();
            ReadConfigFile::ShowConfig();
            break;
        case 18:
            if (spi != nullptr) {
                static_cast<void>(spi->exec_cmd_sub_pf());
            }
            break;
        case 20: {
            console_printf("%s\ncin log level : ", k_stars);
            int level = 0;
            // The level is asked for separately for each instance, and before the Api is looked
            // up, so input must supply one number per account even if some have no live Api.
            if (!GetParamFromCin(level)) {
                return false;
            }
            if (CQ5FtdcTraderApi* api = api_of(i)) {
                api->SetLogLevel(level, 3);
            }
            break;
        }
        case 21:
            if (!send_warm(spi)) {
                return false;
            }
            break;
        case 34:
            busy_polling(i, spi);
            break;
        case 35:
            if (CQ5FtdcTraderApi* api = api_of(i)) {
                api->SetRsaPubKey(1);
            }
            break;
        default:
            // Numbers with a case above do not get here; this passes on the rest of 1 to 49. 10 is
            // Quit, which the menu loop handles itself, and 43 is the unlisted place in the menu.
            // Anything else, such as 0 or 50, is ignored without a message.
            if (choice >= 1 && choice <= 49 && choice != 10 && choice != 43) {
                Do_FunctionTest(choice, i, count);
            }
            break;
    }
    return true;
}

void tear_down(int n) {
    // Releasing first ends the instance's engine thread, so no callback reaches a deleted Spi.
    for (int i = 0; i < n; ++i) {
        if (CQ5FtdcTraderApi* api = api_of(i)) {
            api->Release();
        }
        // Also runs for an instance whose Init failed, where only the Spi is left, and for one
        // without any pair, where deleting null does nothing.
        delete spi_of(i);
    }
    // The test-style menu can start another mode in the same process, so the maps must not keep
    // pointers to the objects just destroyed.
    s_pApiMap.clear();
    s_pSpiMap.clear();
    ReadConfigFile::s_iAccountVec.clear();
}

// False when input ended during the mode.
bool NormalTest_Func() {
    ReadConfigFile::ReadDataFromFile();
    ReadConfigFile::ShowConfig();
    // Taken once, so the loops and the final tear_down cover the same instances even if choice 11
    // reads the configuration again and the account list changes size.
    const int n = static_cast<int>(ReadConfigFile::s_iAccountVec.size());
    for (int i = 0; i < n; ++i) {
        start_pair(i);
    }
    ::usleep(start_pause_ms() * 1000);
    int choice = 0;
    int count = 0;
    bool input = true;
    while (input) {
        show_normal_menu();
        if (!GetParamFromCin(choice)) {
            input = false;
            break;
        }
        // Login and logout take no count, so none is asked for. Quit does: input must hold "10"
        // and then one more number before the loop ends, which matters when the menus are fed from
        // a script.
        if (choice != 8 && choice != 9) {
            console_printf("Test count(cin>>int):");
            if (!GetParamFromCin(count)) {
                input = false;
                break;
            }
            if (choice == 10) {
                break;
            }
        }
        // Stops at the first instance whose item hit the end of input; the others would find
        // nothing to read either.
        for (int i = 0; i < n && input; ++i) {
            input = do_choice(choice, i, count);
            ::usleep(10000);
        }
    }
    tear_down(n);
    // True after Quit, which leads back to the test-style menu; false at the end of input, which
    // ends the program. The pairs are already torn down in both cases.
    return input;
}

void show_performance_menu() {
    console_printf(
        "%s\n***********Do_PerformanceChoice Start****************\n%s\n******1 Performance All\n"
        "******2 Performance InsertOrder\n******3 Performance QuoteInsertOrder\n"
        "******4 Performance CancelOrder\n******5 Performance QuoteCancelOrder\n"
        "******6 Performance Quit\n%s\nchoice(cin>>int):",
        k_stars, k_stars, k_stars);
}

// Login, its pause, the test, the configured pause and the test's statistics.
void run_performance_test(CQ5FtdcTraderSpiTmp* spi, int choice, unsigned login_pause_ms) {
    // The login result is not looked at, so the test and its statistics run even after a refused
    // login. The pause that follows gives the answer time to arrive on the engine thread.
    static_cast<void>(spi->doTest_Login());
    ::usleep(login_pause_ms * 1000);
    switch (choice) {
        case 2:
            static_cast<void>(spi->doTest_PerformanceInsertOrder());
            break;
        case 3:
            static_cast<void>(spi->doTest_PerformanceQuoteInsertOrder());
            break;
        case 4:
            // The cancel tests work through the notices that this same Spi has collected, so an
            // insert test has to come before them in the same performance session. A notice that
            // arrives late is picked up by the next cancel run.
            static_cast<void>(spi->doTest_PerformanceCancelOrder());
            break;
        // Stands for 5: the caller passes on 2 to 5 only.
        default:
            static_cast<void>(spi->doTest_PerformanceQuoteCancelOrder());
            break;
    }
    ::usleep(ReadConfigFile::s_iTimerval_us);
    // Picks the insert or the cancel figures: 2 and 3 give false, 4 and 5 give true. The pause
    // before it is already in microseconds, unlike the millisecond pauses elsewhere, and lets late
    // answers be counted before the lines are printed.
    spi->performance_stats(choice >= 4);
}

void end_performance(CQ5FtdcTraderApi* api, CQ5FtdcTraderSpiTmp* spi) {
    console_printf("pApi->Join!\n");
    // A failed Join is only reported; the release and the delete below must still happen.
    if (api->Join() != 0) {
        console_printf("pApi->Join error!\n");
    }
    // Releasing first ends the engine thread, so no callback reaches the deleted Spi.
    api->Release();
    delete spi;
    // Only the Spi map is cleaned up, because this mode never enters its Api in s_pApiMap and
    // holds it in a local variable instead.
    s_pSpiMap.erase(0);
    ReadConfigFile::s_iAccountVec.clear();
}

// One pair on instance 0. False when input ended during the mode.
bool PerformanceTest_Func() {
    ReadConfigFile::ReadDataFromFile();
    ReadConfigFile::ShowConfig();
    if (ReadConfigFile::s_iAccountVec.empty()) {
        // Every request would name an account that is not there.
        console_printf("Performance Test needs an account: none is configured\n");
        // True means "back to the test-style menu", here as in the other early exits; false is
        // kept for the end of input.
        return true;
    }
    CQ5FtdcTraderApi* api = CQ5FtdcTraderApi::CreateCQ5FtdcTraderApi();
    if (api == nullptr) {
        console_printf("s_pApi is null!\n");
        ReadConfigFile::s_iAccountVec.clear();
        return true;
    }
    auto* spi = new CQ5FtdcTraderSpiTmp(api, 0);
    s_pSpiMap[0] = spi;
    const int ret = api->Init(ReadConfigFile::s_pAddress, ReadConfigFile::s_pAddressQry, spi,
                              ReadConfigFile::s_iOutPutCore, ReadConfigFile::s_iIutPutCore);
    if (ret != 0) {
        console_printf("s_pApi->Init error : %d\n", ret);
        api->Release();
        // Unlike start_pair, which keeps the Spi for the menu, this mode has a single pair and
        // nothing to do without it, so both objects go at once, Api first.
        delete spi;
        s_pSpiMap.erase(0);
        ReadConfigFile::s_iAccountVec.clear();
        return true;
    }
    ::usleep(start_pause_ms() * 1000);
    // ORDERPROBE_PERF_PAUSE_MS stands for both pauses of a choice in tests.
    const unsigned login_pause = env_ms("ORDERPROBE_PERF_PAUSE_MS", 3000u);
    const unsigned choice_pause = env_ms("ORDERPROBE_PERF_PAUSE_MS", 2000u);
    while (true) {
        show_performance_menu();
        int choice = 0;
        if (!GetParamFromCin(choice)) {
            end_performance(api, spi);
            return false;
        }
        if ((choice >= 1 && choice <= 5) || choice == 19) {
            console_printf("%s\n***********Do_PerformanceTest Start****************\n%s\n", k_stars, k_stars);
            if (choice >= 2 && choice <= 5) {
                run_performance_test(spi, choice, login_pause);
            }
            console_printf("%s\n***********Do_PerformanceTest End****************\n%s\n", k_stars, k_stars);
        } else if (choice == 18) {
            static_cast<void>(spi->exec_cmd_sub_pf());
        }
        ::usleep(choice_pause * 1000);
        // Quit is tested after the pause, so choice 6 also waits choice_pause, 2000 ms by default,
        // before the pair is torn down. An unlisted number just waits and shows the menu again.
        if (choice == 6) {
            end_performance(api, spi);
            return true;
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    probe_common::set_untagged_flush(false);
    probe_common::echo_args(argc, argv);
    while (true) {
        console_printf(
            "%s\n***********Choice Test Style****************\n%s\n******1 Normal Test\n"
            "******2 Performance Test\n******3 Quit\n%s\nchoice(cin>>int):",
            k_stars, k_stars, k_stars);
        int choice = 0;
        if (!GetParamFromCin(choice)) {
            return 0;
        }
        if (choice == 1) {
            // Each mode destroys its pairs and empties the account list before it returns, so the
            // modes can be run repeatedly and in either order. An unknown number falls through and
            // prints the menu again.
            if (!NormalTest_Func()) {
                return 0;
            }
        } else if (choice == 2) {
            if (!PerformanceTest_Func()) {
                return 0;
            }
        } else if (choice == 3) {
            return 0;
        }
    }
}
