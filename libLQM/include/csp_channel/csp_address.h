#pragma once
// Address texts of a socket channel: "ip:port" or "[ipv6]:port", optionally
// followed by ",local" naming the local side (same forms, port optional).
// Pure functions: any thread.

#include <cstdint>
#include <string>

#include "common/err_code.h"
#include "common/sys_posix.h"

namespace nm_tarn_api {

// One address. strict: a port is required (the target); relaxed: it may be left
// out (the local side, port 0). ip_text and port, when given, receive the
// trimmed address text and the port. out is written only on success. E_BAD_ARG on any
// malformed text, an address that does not convert, or a port beyond 65535.
error_code_t parse_sockaddr_storage(const std::string& piece, bool strict, sockaddr_storage& out,
                                    std::string* ip_text = nullptr, uint16_t* port = nullptr);

// The whole text: target (strict) and optional local (relaxed; family 0 when
// absent). Outputs are written only on success; E_BAD_ARG otherwise.
error_code_t parse_address(const std::string& text, sockaddr_storage& target, sockaddr_storage& local,
                           std::string& ip_text, uint16_t& port);

} // namespace nm_tarn_api
