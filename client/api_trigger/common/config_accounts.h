#pragma once
// The "Account" key both programs read the same way: a string or an array of
// strings, each non-empty one appended to the list.

#include <string>
#include <vector>

#include "Common_Test.h"
#include "config_json.h"

namespace probe_common {

// Longest account the request records hold.
constexpr std::size_t k_account_max = 12;

// Appends the accounts of "Account"; false when the key is null ("Error::AccountData
// is null\n") or faulty. An account over k_account_max characters is skipped with one line.
bool read_accounts(config_section& s, std::vector<std::string>& list);

// "IsLogOut" into log_out and the output switch.
bool read_log_switch(config_section& s, int& log_out);

} // namespace probe_common
