/*
 * Turns address text into socket address structures for the channel. parse_address splits
 * "target,local" at commas and hands each side to parse_sockaddr_storage, which picks the IPv6
 * parser for bracketed text and the IPv4 parser for the rest. Both parsers check the port through
 * parse_port and write their outputs through store_result only once everything has parsed, so a
 * refused text leaves the caller's values as they were.
 */
#include "csp_channel/csp_address.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/smart_utils.h"

namespace nm_tarn_api {

namespace {

// Base 0 (0x hex, leading 0 octal); the whole text must be a number within 0..65535.
bool parse_port(std::string text, uint16_t& port) {
    smart_string_trim(text);
    // strtoul accepts a sign and would wrap a negative number into a large positive one, so signs
    // are refused first.
    if (text.empty() || text[0] == '-' || text[0] == '+') {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    const unsigned long v = std::strtoul(text.c_str(), &end, 0);
    // errno catches overflow of unsigned long, and the end pointer catches trailing text: "80x"
    // stops at 'x' and is refused.
    if (errno != 0 || end == text.c_str() || *end != '\0' || v > 65535ul) {
        return false;
    }
    port = static_cast<uint16_t>(v);
    return true;
}

template <typename SockAddr>
void store_result(const SockAddr& sa, const std::string& addr_text, uint16_t port, sockaddr_storage& out,
                  std::string* ip_text, uint16_t* port_out) {
    // The storage is larger than either address type, so the bytes past the copy are zeroed rather
    // than left stale.
    std::memset(&out, 0, sizeof(out));
    std::memcpy(&out, &sa, sizeof(sa));
    if (ip_text) {
        *ip_text = addr_text;
    }
    if (port_out) {
        *port_out = port;
    }
}

error_code_t parse_ipv4_sockaddr(const std::string& piece, sockaddr_storage& out, std::string* ip_text,
                                 uint16_t* port_out) {
    std::vector<std::string> parts;
    smart_split(piece.c_str(), ':', parts);
    std::string addr_text = parts.empty() ? std::string() : parts[0];
    smart_string_trim(addr_text);

    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    // Empty address text skips the conversion and leaves sin_addr zero, the any-address.
    if (!addr_text.empty() && inet_pton(AF_INET, addr_text.c_str(), &sa.sin_addr) != 1) {
        return E_BAD_ARG;
    }
    uint16_t port = 0;
    if (parts.size() > 1 && !parse_port(parts[1], port)) {
        return E_BAD_ARG;
    }
    sa.sin_port = htons(port);
    store_result(sa, addr_text, port, out, ip_text, port_out);
    return E_OK;
}

// Unlike the IPv4 parser, this one refuses an empty address. A null port_text means that no port
// was given and yields port 0.
error_code_t parse_ipv6_sockaddr(const std::string& addr, const std::string* port_text, sockaddr_storage& out,
                                 std::string* ip_text, uint16_t* port_out) {
    std::string addr_text = addr;
    smart_string_trim(addr_text);
    if (addr_text.empty()) {
        return E_BAD_ARG;
    }
    sockaddr_in6 sa{};
    sa.sin6_family = AF_INET6;
    if (inet_pton(AF_INET6, addr_text.c_str(), &sa.sin6_addr) != 1) {
        return E_BAD_ARG;
    }
    uint16_t port = 0;
    if (port_text && !parse_port(*port_text, port)) {
        return E_BAD_ARG;
    }
    sa.sin6_port = htons(port);
    store_result(sa, addr_text, port, out, ip_text, port_out);
    return E_OK;
}

} // namespace

// With strict set, the text must carry a port separator; otherwise a missing port becomes 0.
error_code_t parse_sockaddr_storage(const std::string& piece, bool strict, sockaddr_storage& out, std::string* ip_text,
                                    uint16_t* port) {
    if (piece.empty()) {
        return E_BAD_ARG;
    }
    size_t colons = 0;
    for (char c : piece) {
        colons += (c == ':');
    }

    const size_t close_br = piece.find(']');
    // For "[::]:80" the bracket closes at index 3 and the last colon is at 4, so the address is
    // "::" and the port text "80".
    if (piece[0] == '[' && close_br != std::string::npos) {
        if (colons < 2) {
            return E_BAD_ARG;
        }
        const std::string addr = piece.substr(1, close_br - 1);
        const size_t last_colon = piece.rfind(':');
        // The last colon lies inside the brackets, so there is no port: in "[::]" it is at index
        // 2, before the bracket at 3.
        if (last_colon == std::string::npos || last_colon < close_br) {
            if (strict) {
                return E_BAD_ARG;
            }
            return parse_ipv6_sockaddr(addr, nullptr, out, ip_text, port);
        }
        const std::string port_text = piece.substr(last_colon + 1);
        if (port_text.empty()) {
            return E_BAD_ARG;
        }
        return parse_ipv6_sockaddr(addr, &port_text, out, ip_text, port);
    }

    // Without brackets, several colons cannot be split into address and port, so a bare IPv6
    // address is refused.
    if (colons > 1 || (strict && colons == 0)) {
        return E_BAD_ARG;
    }
    return parse_ipv4_sockaddr(piece, out, ip_text, port);
}

// The first piece is the target and needs a port; the second, if present, is the local side and
// may omit it. Further pieces are ignored.
error_code_t parse_address(const std::string& text, sockaddr_storage& target, sockaddr_storage& local,
                           std::string& ip_text, uint16_t& port) {
    std::vector<std::string> pieces;
    if (smart_split(text.c_str(), ',', pieces) == 0) {
        return E_BAD_ARG;
    }

    sockaddr_storage new_local{};
    // A local side that does not parse is refused rather than silently dropped:
    // binding somewhere the caller did not ask for is worse than failing.
    if (pieces.size() >= 2 && parse_sockaddr_storage(pieces[1], false, new_local) != E_OK) {
        return E_BAD_ARG;
    }

    sockaddr_storage new_target{};
    std::string new_ip;
    uint16_t new_port = 0;
    if (parse_sockaddr_storage(pieces[0], true, new_target, &new_ip, &new_port) != E_OK) {
        return E_BAD_ARG;
    }

    // Outputs change only after both sides have parsed, so reset can fail on a bad address and
    // keep the old one.
    target = new_target;
    local = new_local;
    ip_text = new_ip;
    port = new_port;
    return E_OK;
}

} // namespace nm_tarn_api
