/*
 * Turns configuration members into the account list and the output switch. read_accounts takes one
 * string or an array and hands the texts to append_account, which drops empty and overlong ones
 * without failing the read.
 */
#include "config_accounts.h"

#include "Common_Test.h"

namespace probe_common {

namespace {

void append_account(config_section& s, const std::string& a, std::vector<std::string>& list) {
    if (a.empty()) {
        return;
    }
    if (a.size() > k_account_max) {
        report_fault(s.name(), "Account", "an account longer than 12 characters is skipped");
        return;
    }
    list.push_back(a);
}

} // namespace

bool read_accounts(config_section& s, std::vector<std::string>& list) {
    const nlohmann::json* v = s.member("Account");
    if (v == nullptr) {
        return false;
    }
    if (v->is_null()) {
        TestLogOut("Error::AccountData is null\n");
        return false;
    }
    std::string a;
    if (v->is_array()) {
        for (const auto& e : *v) {
            // A non-string element ends the read, but accounts already appended stay: ["A1", 5]
            // returns false with "A1" in the list.
            if (!s.string_of(e, "Account", a)) {
                return false;
            }
            append_account(s, a, list);
        }
        return true;
    }
    if (!s.string_of(*v, "Account", a)) {
        return false;
    }
    append_account(s, a, list);
    return true;
}

bool read_log_switch(config_section& s, int& log_out) {
    if (!s.number<int>("IsLogOut", log_out)) {
        return false;
    }
    IS_LOG_OUTPUT.store(log_out > 0, std::memory_order_relaxed);
    return true;
}

} // namespace probe_common
