/*
 * Keeps one decimal number in a text file through a single std::fstream that stays open between
 * calls. A load closes the file held before, creates the new one if it cannot be opened, reads the
 * number through a read-only stream and reopens the file for reading and writing. A save rewrites
 * the text at the start through that last stream, so a successful load has to come first.
 */
#include "pf_text_file.h"

#include "log/smart_log.h"
#include "trade_log.h"

namespace q5_api {

#define PF_LOAD_LOG(level, fmt, ...)                                                                                   \
    SMART_LOG_AS(level, q5ftdcapi::k_trade_log_module, "q5_trader_api_imp", "q5_api::q5_trader_api_imp::load_pf_file", \
                 fmt, ##__VA_ARGS__)
#define PF_SAVE_LOG(level, fmt, ...)                                                                                  \
    SMART_LOG_AS(level, q5ftdcapi::k_trade_log_module, "q5_trader_api_imp", "q5_api::q5_trader_api_imp::log_pf_info", \
                 fmt, ##__VA_ARGS__)

bool pf_text_file::load_pf_file(const std::string& pf_file_name, std::uint32_t* number) {
    if (!number) {
        return false;
    }
    pf_file_.close();
    const char* name = pf_file_name.c_str();
    pf_file_.clear();
    pf_file_.open(pf_file_name, std::ios::in);
    if (!pf_file_.is_open()) {
        PF_LOAD_LOG(LOG_LEVEL_DEBUG, "load_pf_file pf_file_name<%s> not exist \n", name);
        pf_file_.clear();
        pf_file_.open(pf_file_name, std::ios::out);
        if (!pf_file_.is_open()) {
            PF_LOAD_LOG(LOG_LEVEL_ERR, "load_pf_file pf_file_name<%s> not exist \n", name);
            return false;
        }
    }
    PF_LOAD_LOG(LOG_LEVEL_DEBUG, "load_pf_file pf_file_name<%s> exist \n", name);

    pf_file_.close();
    pf_file_.clear();
    // A file just created is open for writing only, so both paths reopen it here for reading.
    pf_file_.open(pf_file_name, std::ios::in);
    if (!pf_file_.is_open()) {
        PF_LOAD_LOG(LOG_LEVEL_ERR, "load_pf_file open fail \n");
        return false;
    }
    int pf_no = 0;
    // A file just created is empty and leaves 0; text that does not parse is set back to 0 as
    // well.
    if (pf_file_.peek() != std::char_traits<char>::eof()) {
        if (!(pf_file_ >> pf_no)) {
            pf_no = 0;
        }
    }
    PF_LOAD_LOG(LOG_LEVEL_CHECK, "load_pf_file pf_file_name<%s> open ios::in ok... pf_no<%d>\n", name, pf_no);
    // The file holds an int: its bits are the number, never sign-extended.
    *number = static_cast<std::uint32_t>(pf_no);

    pf_file_.close();
    pf_file_.clear();
    // Opening with in as well as out keeps the content; out alone would truncate the number just
    // read.
    pf_file_.open(pf_file_name, std::ios::in | std::ios::out);
    if (!pf_file_.is_open()) {
        PF_LOAD_LOG(LOG_LEVEL_ERR, "load_pf_file pf_file_name<%s> not exist \n", name);
        return false;
    }
    pf_file_.clear();
    return true;
}

bool pf_text_file::log_pf_info(std::uint32_t number) {
    if (!pf_file_.is_open()) {
        PF_SAVE_LOG(LOG_LEVEL_ERR, "log_pf_info open fail \n");
        return false;
    }
    // 4294967295 is written as -1, which load_pf_file turns back into 4294967295.
    const int pf_no = static_cast<int>(number);
    pf_file_.clear();
    // Nothing is truncated: with a one-byte line end, 100 written over 99999 leaves "100", a line
    // end and an old "9". The line end keeps the next load from reading 1009.
    pf_file_.seekp(0, std::ios::beg);
    pf_file_ << pf_no << std::endl;
    PF_SAVE_LOG(LOG_LEVEL_DEBUG, "log_pf_info pf_no_to_pf_file<%d>\n", pf_no);
    return true;
}

// An empty account passes, since only the two characters are looked for.
bool pf_account_ok_on_windows(std::string_view account) {
    return account.find(':') == std::string_view::npos && account.find('\\') == std::string_view::npos;
}

} // namespace q5_api
