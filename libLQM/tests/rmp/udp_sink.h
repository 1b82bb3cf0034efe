#pragma once
// A loopback UDP socket that collects the data datagrams sent to it, decoded
// with rmp_frames; every wait is bounded.

#include <cstdint>
#include <vector>

#include "rmp_frames.h"
#include "sock_test_util.h"

namespace rmp_test {

class udp_sink {
public:
    udp_sink() {
        nm_tarn_api::init_sock_service();
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        socklen_t n = sizeof(addr_);
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr_), &n);
    }
    ~udp_sink() { korva_test::close_fd(fd_); }
    udp_sink(const udp_sink&) = delete;
    udp_sink& operator=(const udp_sink&) = delete;

    const sockaddr_in& addr() const { return addr_; }
    // Everything that arrives until the line has been quiet for quiet_ms.
    std::vector<rmp_frames::odata> drain(int quiet_ms = 50) {
        std::vector<rmp_frames::odata> out;
        std::vector<uint8_t> buf(70000);
        while (korva_test::wait_readable(fd_, quiet_ms)) {
            const ssize_t n = korva_test::recv_nowait(fd_, buf.data(), buf.size());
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
