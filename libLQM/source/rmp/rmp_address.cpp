/*
 * Parses and cleans up textual endpoints of the form host:port. The two endpoint parsers split at
 * the colon, trim both parts and hand the port to rmp_parse_port, but take the host text without
 * checking it.
 */
#include "rmp/rmp_address.h"

#include <cerrno>
#include <cstdlib>

#include "common/smart_utils.h"

namespace nm_tarn_api {

error_code_t rmp_parse_port(const std::string& text, uint16_t& port) {
    // strtoul would take a sign and leading blanks; a port has neither.
    if (text.empty() || text[0] < '0' || text[0] > '9') {
        return E_BAD_ARG;
    }
    // strtoul sets errno on overflow but does not clear it, so a stale value would reject a good
    // port.
    errno = 0;
    char* end = nullptr;
    // Base 0 also accepts prefixed forms: "0x1F90" is 8080 and "010" is 8.
    const unsigned long v = std::strtoul(text.c_str(), &end, 0);
    if (errno != 0 || end == nullptr || *end != '\0' || v > 65535) {
        return E_BAD_ARG;
    }
    port = static_cast<uint16_t>(v);
    return E_OK;
}

std::vector<std::string> rmp_split_trimmed(const std::string& text, char sep) {
    std::vector<std::string> parts;
    smart_split(text.c_str(), sep, parts);
    for (auto& p : parts) {
        p = smart_string_trim(p); // the in-place form leaves an all-blank text as it is
    }
    return parts;
}

error_code_t rmp_parse_ip_port(const std::string& text, std::string& ip, uint16_t& port) {
    const std::vector<std::string> parts = rmp_split_trimmed(text, ':');
    if (parts.size() != 2) {
        return E_BAD_ARG;
    }
    // A bad port returns before ip is assigned, so both outputs keep their old values.
    if (rmp_parse_port(parts[1], port) != E_OK) {
        return E_BAD_ARG;
    }
    ip = parts[0];
    return E_OK;
}

error_code_t rmp_parse_ip_opt_port(const std::string& text, std::string& ip, uint16_t& port) {
    const std::vector<std::string> parts = rmp_split_trimmed(text, ':');
    if (parts.empty() || parts.size() > 2) {
        return E_BAD_ARG;
    }
    // Zero tells the caller that no port was given; it also remains when the port text is bad.
    port = 0;
    if (parts.size() == 2 && rmp_parse_port(parts[1], port) != E_OK) {
        return E_BAD_ARG;
    }
    ip = parts[0];
    return E_OK;
}

std::string rmp_strip_port(const std::string& text) {
    const size_t colon = text.find(':');
    std::string ip = colon == std::string::npos ? text : text.substr(0, colon);
    return smart_string_trim(ip);
}

} // namespace nm_tarn_api
