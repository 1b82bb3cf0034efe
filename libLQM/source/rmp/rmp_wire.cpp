/*
 * Prints both status words as 32 hex digits, words_[1] first; the 33rd char is the terminator.
 */
#include "rmp/rmp_wire.h"

#include <cinttypes>
#include <cstdio>

namespace nm_tarn_api {

std::string rmp_member_status::to_string() const {
    char text[33];
    std::snprintf(text, sizeof(text), "%016" PRIx64 "%016" PRIx64, words_[1], words_[0]);
    return text;
}

} // namespace nm_tarn_api
