#pragma once
// The console menus of tickprobe and orderprobe as they print them, for the
// tests and the demo run that drive the programs.
#include <string>

namespace korva_test {

inline const std::string k_probe_stars(46, '*');

inline std::string tickprobe_menu() {
    return k_probe_stars + "\n***********Do_Choice Start****************\n" + k_probe_stars +
           "\n******1 Test All\n******2 Test loginout\n******3 Test SubMarketData\n"
           "******4 Test unSubMarketData\n******5 Test TadingDayQry\n******6 Test login\n"
           "******7 Test logout\n******8 Refresh log config\n******9 Quit\n"
           "*****10 Set api log level\n*****11 Release API\n*****12 Set busypolling\n"
           "*****13 Test SubQuotData\n*****14 Test UnSubQuotData\n" +
           k_probe_stars + "\nchoice(cin>>int):";
}

inline std::string tickprobe_top_menu() {
    return k_probe_stars + "\n***********Choice Test Style****************\n" + k_probe_stars +
           "\n******1 Normal Test\n******2 Quit\n" + k_probe_stars + "\nchoice(cin>>int):";
}

inline std::string orderprobe_top_menu() {
    return k_probe_stars + "\n***********Choice Test Style****************\n" + k_probe_stars +
           "\n******1 Normal Test\n******2 Performance Test\n******3 Quit\n" + k_probe_stars + "\nchoice(cin>>int):";
}

} // namespace korva_test
