#pragma once
// The address texts of the transport's sockets. Ports take the automatic base
// (0x1f90 is 8,080); one above 65,535 or followed by other characters is refused,
// never cut to 16 bits.

#include <cstdint>
#include <string>
#include <vector>

#include "common/err_code.h"

namespace nm_tarn_api {

// 2 for an empty text, trailing characters or a value above 65,535.
error_code_t rmp_parse_port(const std::string& text, uint16_t& port);
// Splits at sep and trims every part; empty parts stay.
std::vector<std::string> rmp_split_trimmed(const std::string& text, char sep);
// Exactly "ip:port".
error_code_t rmp_parse_ip_port(const std::string& text, std::string& ip, uint16_t& port);
// "ip[:port]"; no port gives 0.
error_code_t rmp_parse_ip_opt_port(const std::string& text, std::string& ip, uint16_t& port);
// The part before the first ':' (a port that is ignored).
std::string rmp_strip_port(const std::string& text);

} // namespace nm_tarn_api
