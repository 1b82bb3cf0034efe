/*
 * Cleans short texts in place. Each function builds its result in a zeroed work buffer, and
 * copy_back writes it over the argument; a result is never longer than its source, so it fits.
 */
#include "common.h"

#include <cstring>

namespace {
constexpr int k_work = 64;

int copy_back(char* text, const char* work) {
    const int len = static_cast<int>(std::strlen(work));
    std::memcpy(text, work, static_cast<std::size_t>(len) + 1);
    return len;
}

inline bool blank(char c) { return c == ' ' || c == '\t'; }
} // namespace

int trim_blank(char* text) {
    if (!text) {
        return -1;
    }
    char work[k_work] = {};
    int n = 0;
    const char* p = text;
    while (blank(*p)) {
        ++p;
    }
    for (; *p && n < k_work - 1; ++p) {
        // Keeps the first blank of a run, so "  a \t b " becomes "a b". At most one blank can then
        // be left at the end for the step below.
        if (blank(*p) && n > 0 && blank(work[n - 1])) {
            continue;
        }
        work[n++] = *p;
    }
    if (n > 0 && blank(work[n - 1])) {
        work[--n] = '\0';
    }
    return copy_back(text, work);
}

int delete_char(char* text, char c) {
    if (!text) {
        return -1;
    }
    char work[k_work] = {};
    int n = 0;
    for (const char* p = text; *p && n < k_work - 1; ++p) {
        if (*p != c) {
            work[n++] = *p;
        }
    }
    return copy_back(text, work);
}

int trim_return(char* text) {
    if (!text) {
        return -1;
    }
    delete_char(text, '\n');
    return delete_char(text, '\r');
}

int trim(char* text) {
    if (trim_blank(text) < 0) {
        return -1;
    }
    return trim_return(text);
}

int delete_halfchn(char* text, int len) {
    if (!text) {
        return -1;
    }
    char work[k_work] = {};
    std::strncpy(work, text, k_work - 1);
    if (len > k_work - 1) {
        len = k_work - 1;
    }
    int i = 0;
    while (i < len && work[i]) {
        const auto b = static_cast<unsigned char>(work[i]);
        if (b >= 0xE0) {
            // With len 4, "ab" and a three-byte character give 2 + 3 > 4, so the text is cut at 2.
            // If no character crosses len, the text behind it stays.
            if (i + 3 > len) {
                work[i] = '\0';
                break;
            }
            i += 3;
        } else {
            ++i;
        }
    }
    return copy_back(text, work);
}
