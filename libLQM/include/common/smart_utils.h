#pragma once
// Helpers of the framework base: powers of two, paths and directories, texts
// and the build description. Any thread; none keeps state between calls except
// is_little_endian's cached answer.
#include <cstdint>
#include <string>
#include <vector>

#include "common/err_code.h"

namespace nm_tarn_api {

// null when buf is null or len < 2; the result may be a static text rather than buf.
const char* get_sys_err_msg(int err, uint8_t* buf, uint32_t len);

inline bool is_power_of_2(uint64_t n) { return n != 0 && (n & (n - 1)) == 0; }
// 0 gives 1; a value with the top bit set gives 2^63.
uint64_t round_down_power_of_2(uint64_t n);
uint64_t round_up_power_of_2(uint64_t n);
// E_BAD_ARG for 0; E_OK with exp = log2(n) for a power of two; E_REFUSED with the exponent of
// the next power above.
error_code_t check_is_2_pow(uint64_t n, uint64_t& exp);
bool is_little_endian();

// The running executable's path, NUL-terminated in buf; null when unreadable or too long.
const char* get_cur_exe_path(char* buf, uint32_t size);
// Splits at the last '/' or '\\'; E_BAD_ARG (outputs untouched) without a separator.
error_code_t split_file_name(const std::string& path, std::string& dir, std::string& name);
std::string get_cur_exe_name();
// Creates every missing level of path; E_BAD_ARG for a bad path, E_MKDIR when a mkdir fails.
error_code_t create_recursive_dir_ex(const char* path, uint32_t mode);

void smart_strcpy(char* dst, int dst_len, const char* src);
// Every run between separators is one element, empty runs included; 0 for null or empty text.
uint64_t smart_split(const char* text, char sep, std::vector<std::string>& out);
// Trims s in place and returns the result; an all-blank s is left as it was and "" returned.
std::string smart_string_trim(std::string& s);
std::string& replace_all(std::string& text, const std::string& from, const std::string& to);

// The build description, in lqm_build_description: linked only where it is printed, so
// that a new commit relinks those programs alone.
std::string get_platform_version();
void print_platform_version();

} // namespace nm_tarn_api
