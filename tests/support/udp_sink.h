#pragma once
// A UDP receiver on 127.0.0.1, port 0: the far end of a UDP order path.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace korva_test {

struct udp_sink {
    // recv_one() gives up after timeout_ms.
    explicit udp_sink(int timeout_ms = 200) {
        fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        socklen_t n = sizeof(a);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
        timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    }
    ~udp_sink() { ::close(fd); }
    udp_sink(const udp_sink&) = delete;
    udp_sink& operator=(const udp_sink&) = delete;
    std::string addr() const { return "udp://127.0.0.1:" + std::to_string(port); }
    // The next datagram, or empty after the time-out.
    std::string recv_one() {
        char buf[4096];
        const ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    }
    int fd = -1;
    uint16_t port = 0;
};

} // namespace korva_test
