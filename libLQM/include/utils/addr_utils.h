#pragma once
// IPv4/IPv6 addresses between text and socket-address form. Inside socket
// addresses, addresses and ports are in network order; texts show the port in
// decimal. Any thread.

#include <cstdint>
#include <string>

#include "common/err_code.h"
#include "common/sys_posix.h"

namespace nm_tarn_api {

// Network-order IPv4 address of a dotted text; 0 when not a valid IPv4 text.
uint32_t ip_pton(const char* text);
// E_BAD_ARG for a null out; else the result of inet_pton (1 valid, 0 invalid, -1 bad family).
int ip_pton(int family, const char* text, void* out);
// E_BAD_ARG unless family is AF_INET or AF_INET6; E_SYS_CALL for an invalid text; else E_OK.
error_code_t ip_ston(int family, const char* text, void* out);

// (port as stored) << 32 | (address as stored); 0 for null.
uint64_t sockaddr_hash(const sockaddr_in* a);

// "a.b.c.d:port"; empty for null.
std::string convert_addr_to_string(const sockaddr_in* a);
// "a.b.c.d:port" or "[v6]:port"; empty for null or another family.
std::string convert_addr_to_string(const sockaddr_storage* a);
// Returns the text above and splits it into ip (IPv6 without brackets) and port;
// an empty text leaves ip empty and port 0.
std::string convert_ip_to_string(const sockaddr_storage* a, std::string& ip, uint16_t& port);

// The local IPv4 address and port the system would use towards peer; sends nothing.
error_code_t get_udp_local_addr_by_peer(const sockaddr_in& peer, sockaddr_in& local);

} // namespace nm_tarn_api
