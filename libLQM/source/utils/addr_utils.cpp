/*
 * Converts IPv4 and IPv6 addresses between text and the socket structures, packs an IPv4 endpoint
 * into one integer, and finds which local address the system would use to reach a peer. Addresses
 * and ports stay in network byte order inside the structures; a port is turned to host order only
 * when it is printed or handed out as a number. The string conversions all pass through
 * format_addr, and convert_ip_to_string takes its result apart again, so the two must agree on the
 * text layout.
 */
#include "utils/addr_utils.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/scope_guard.h"
#include "log/smart_log.h"

namespace nm_tarn_api {

uint32_t ip_pton(const char* text) {
    in_addr a{};
    if (text == nullptr || ::inet_pton(AF_INET, text, &a) != 1) {
        return 0;
    }
    return a.s_addr;
}

// Passes on inet_pton's own result: 1 for success, 0 for text that does not parse, -1 for an
// unknown family. Test for exactly 1, because E_BAD_ARG is nonzero too.
int ip_pton(int family, const char* text, void* out) {
    if (out == nullptr) {
        return E_BAD_ARG;
    }
    return ::inet_pton(family, text, out);
}

error_code_t ip_ston(int family, const char* text, void* out) {
    if (family != AF_INET && family != AF_INET6) {
        return E_BAD_ARG;
    }
    if (text == nullptr || out == nullptr || ::inet_pton(family, text, out) != 1) {
        return E_SYS_CALL;
    }
    return E_OK;
}

uint64_t sockaddr_hash(const sockaddr_in* a) {
    if (a == nullptr) {
        return 0;
    }
    return (static_cast<uint64_t>(a->sin_port) << 32) | static_cast<uint64_t>(a->sin_addr.s_addr);
}

namespace {

// "ip:port", or "[ip]:port" for IPv6; empty (after perror) when inet_ntop fails.
std::string format_addr(int family, const void* addr, uint16_t port_n) {
    char ip[INET6_ADDRSTRLEN];
    if (::inet_ntop(family, addr, ip, sizeof(ip)) == nullptr) {
        std::perror("inet_ntop");
        return std::string();
    }
    // Ten extra bytes cover two brackets, a colon and five port digits; INET6_ADDRSTRLEN already
    // counts the terminator.
    char text[INET6_ADDRSTRLEN + 10];
    std::snprintf(text, sizeof(text), family == AF_INET6 ? "[%s]:%u" : "%s:%u", ip,
                  static_cast<unsigned>(ntohs(port_n)));
    return text;
}

} // namespace

std::string convert_addr_to_string(const sockaddr_in* a) {
    if (a == nullptr) {
        return std::string();
    }
    return format_addr(AF_INET, &a->sin_addr, a->sin_port);
}

std::string convert_addr_to_string(const sockaddr_storage* a) {
    if (a == nullptr) {
        return std::string();
    }
    if (a->ss_family == AF_INET) {
        return convert_addr_to_string(reinterpret_cast<const sockaddr_in*>(a));
    }
    if (a->ss_family == AF_INET6) {
        const auto* a6 = reinterpret_cast<const sockaddr_in6*>(a);
        return format_addr(AF_INET6, &a6->sin6_addr, a6->sin6_port);
    }
    return std::string();
}

std::string convert_ip_to_string(const sockaddr_storage* a, std::string& ip, uint16_t& port) {
    port = 0;
    ip.clear();
    std::string text = convert_addr_to_string(a);
    if (text.empty()) {
        return text;
    }
    // The last colon is the one before the port, even in an IPv6 text full of colons.
    const size_t colon = text.rfind(':');
    if (text[0] == '[') {
        // For "[::1]:80" the bracket closes at index 4, so three characters are taken from index
        // 1: "::1".
        ip = text.substr(1, text.rfind(']') - 1);
    } else {
        ip = text.substr(0, colon);
    }
    port = static_cast<uint16_t>(std::strtoul(text.c_str() + colon + 1, nullptr, 0));
    return text;
}

error_code_t get_udp_local_addr_by_peer(const sockaddr_in& peer, sockaddr_in& local) {
    init_sock_service();
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        SMART_LOG(LOG_LEVEL_ERR, 0, "get_udp_local_addr_by_peer no fd\n");
        return E_CREATE_FD;
    }
    scope_guard close_fd([&fd] { close_socket(fd); });
    // Connecting a UDP socket sends nothing. It makes the kernel pick a route, and with it the
    // local address that getsockname reads below.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof(peer)) != 0) {
        const int err = errno;
        SMART_LOG(LOG_LEVEL_ERR, 0, "get_udp_local_addr_by_peer connect sys_call_no=%d\n", err);
        return E_SYS_CALL;
    }
    socklen_t len = sizeof(local);
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) {
        const int err = errno;
        SMART_LOG(LOG_LEVEL_ERR, 0, "get_udp_local_addr_by_peer getsockname sys_call_no=%d\n", err);
        return E_SYS_CALL;
    }
    return E_OK;
}

} // namespace nm_tarn_api
