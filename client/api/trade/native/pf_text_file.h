#pragma once
// The Windows private-flow record: the last private-flow number of an account
// as decimal text at the start of a text file. Loaded at each login answer,
// rewritten with every new number. Engine thread only; not locked.
// The file keeps an int, so numbers of 2^31 and above are written as negative
// text; the number given back is its low 32 bits, unsigned.

#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

namespace q5_api {

class pf_text_file {
public:
    // Closes and reopens the file (creating an empty one); *number gets the
    // first integer of the file, 0 for an empty or unreadable one.
    bool load_pf_file(const std::string& pf_file_name, std::uint32_t* number);
    // Writes the number and a line end at the start of the file. False before a load.
    bool log_pf_info(std::uint32_t number);

private:
    std::fstream pf_file_;
};

// The Windows refusals of an account id used in the file name: ':' (an
// alternate data stream) and '\\'.
bool pf_account_ok_on_windows(std::string_view account);

} // namespace q5_api
