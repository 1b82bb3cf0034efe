/*
 * Stateless helpers for error text, powers of two, byte order, paths and strings. Failure is
 * reported by an error code, a null pointer or an empty result, and exceptions are caught only in
 * replace_all. The round-up and check functions build on the same highest-set-bit calculation, and
 * the executable name comes from splitting its full path.
 */
#include "common/smart_utils.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/sys_posix.h"

namespace nm_tarn_api {

const char* get_sys_err_msg(int err, uint8_t* buf, uint32_t len) {
    if (buf == nullptr || len < 2) {
        return nullptr;
    }
    buf[len - 1] = 0;
    char* b = reinterpret_cast<char*>(buf);
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
    // This GNU variant may return a pointer to a static string instead of filling b, so callers
    // must use the returned pointer and not read buf.
    return strerror_r(err, b, len - 1);
#else
    if (strerror_r(err, b, len - 1) != 0) {
        std::snprintf(b, len - 1, "Unknown error %d", err);
    }
    return b;
#endif
}

uint64_t round_down_power_of_2(uint64_t n) {
    if (n == 0) {
        return 1;
    }
    // The highest set bit is the answer: 20 has 59 leading zeros, giving 1 << 4 = 16. Zero is
    // handled above because the builtin is undefined for it.
    return uint64_t{1} << (63 - __builtin_clzll(n));
}

uint64_t round_up_power_of_2(uint64_t n) {
    if (n == 0) {
        return 1;
    }
    // No higher power fits in 64 bits, so the result is capped at 2^63; shifting n below would
    // lose its top bit.
    if (n & (uint64_t{1} << 63)) {
        return uint64_t{1} << 63;
    }
    if (is_power_of_2(n)) {
        return n;
    }
    // Doubling and then rounding down gives the next power: 20 becomes 40, then 32.
    return round_down_power_of_2(n << 1);
}

error_code_t check_is_2_pow(uint64_t n, uint64_t& exp) {
    if (n == 0) {
        return E_BAD_ARG;
    }
    uint64_t floor_exp = static_cast<uint64_t>(63 - __builtin_clzll(n));
    if (is_power_of_2(n)) {
        exp = floor_exp;
        return E_OK;
    }
    // For other values exp is the exponent rounded up, so 8 gives 3 with E_OK and 10 gives 4 with
    // E_REFUSED. Zero leaves exp unset.
    exp = floor_exp + 1;
    return E_REFUSED;
}

bool is_little_endian() {
    static const bool little = [] {
        const uint16_t v = 1;
        uint8_t b;
        std::memcpy(&b, &v, 1);
        return b == 1;
    }();
    return little;
}

error_code_t split_file_name(const std::string& path, std::string& dir, std::string& name) {
    // Splits at the last separator of either kind: "/a/b.txt" gives "/a" and "b.txt". Without a
    // separator both outputs are left unchanged.
    size_t pos = path.find_last_of("/\\");
    if (pos == std::string::npos) {
        return E_BAD_ARG;
    }
    dir = path.substr(0, pos);
    name = path.substr(pos + 1);
    return E_OK;
}

std::string get_cur_exe_name() {
    char buf[4096];
    if (get_cur_exe_path(buf, sizeof(buf)) == nullptr) {
        return {};
    }
    std::string dir, name;
    if (split_file_name(buf, dir, name) != E_OK) {
        return {};
    }
    return name;
}

// Copies at most dst_len - 1 bytes and terminates the result. A null source leaves dst as it was.
void smart_strcpy(char* dst, int dst_len, const char* src) {
    if (dst == nullptr || src == nullptr || dst_len <= 0) {
        return;
    }
    size_t n = strnlen(src, static_cast<size_t>(dst_len) - 1);
    std::memcpy(dst, src, n);
    dst[n] = 0;
}

uint64_t smart_split(const char* text, char sep, std::vector<std::string>& out) {
    out.clear();
    if (text == nullptr || *text == 0) {
        return 0;
    }
    const char* start = text;
    for (const char* p = text;; ++p) {
        // The terminator closes the last piece, and empty pieces are kept: "a,,b," gives "a", "",
        // "b" and "".
        if (*p == sep || *p == 0) {
            out.emplace_back(start, static_cast<size_t>(p - start));
            if (*p == 0) {
                break;
            }
            start = p + 1;
        }
    }
    return out.size();
}

std::string smart_string_trim(std::string& s) {
    if (s.empty()) {
        return s;
    }
    // isspace is undefined for negative char values, hence the cast.
    auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    size_t b = 0;
    while (b < s.size() && blank(s[b])) {
        ++b;
    }
    if (b == s.size()) {
        return {};
    }
    size_t e = s.size();
    while (e > b && blank(s[e - 1])) {
        --e;
    }
    s = s.substr(b, e - b);
    return s;
}

std::string& replace_all(std::string& text, const std::string& from, const std::string& to) {
    if (from.empty()) {
        return text;
    }
    // If a replacement throws, the exception is swallowed and text keeps the replacements made so
    // far.
    try {
        if (to.find(from) != std::string::npos) {
            // Rescanning from the start would never end: one pass past each replacement.
            for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
                text.replace(pos, from.size(), to);
            }
            return text;
        }
        // Searching from the start again also catches matches that a replacement creates: "aab"
        // with "ab" replaced by "b" becomes "ab", then "b".
        for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from)) {
            text.replace(pos, from.size(), to);
        }
    } catch (...) {
    }
    return text;
}

} // namespace nm_tarn_api
