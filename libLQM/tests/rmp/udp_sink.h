#pragma once
// A loopback UDP socket that collects the data datagrams sent to it, decoded
// with rmp_frames; every wait is bounded.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "rmp_frames.h"

namespace rmp_test {

class udp_sink {
public:
    udp_sink() {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        socklen_t n = sizeof(addr_);
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr_), &n);
    }
    ~udp_sink() { close(fd_); }
    udp_sink(const udp_sink&) = delete;
    udp_sink& operator=(const udp_sink&) = delete;

    const sockaddr_in& addr() const { return addr_; }
    // Everything that arrives until the line has been quiet for quiet_ms.
    std::vector<rmp_frames::odata> drain(int quiet_ms = 50) {
        std::vector<rmp_frames::odata> out;
        std::vector<uint8_t> buf(70000);
        pollfd p{fd_, POLLIN, 0};
        while (poll(&p, 1, quiet_ms) > 0) {
            const ssize_t n = recv(fd_, buf.data(), buf.size(), 0);
            if (n <= 0) {
                break;
            }
            rmp_frames::odata f;
            if (rmp_frames::decode(rmp_frames::bytes(buf.begin(), buf.begin() + n), f)) {
                out.push_back(f);
            }
        }
        return out;
    }

private:
    int fd_ = -1;
    sockaddr_in addr_{};
};

} // namespace rmp_test
