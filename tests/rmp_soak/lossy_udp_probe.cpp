// Run under the shim's preload form: sends datagrams to itself on 127.0.0.1 and
// prints how many it sent and how many arrived.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

int main() {
    const int a = ::socket(AF_INET, SOCK_DGRAM, 0);
    const int b = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof(to);
    if (::bind(b, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0 ||
        ::getsockname(b, reinterpret_cast<sockaddr*>(&to), &n) != 0) {
        return 1;
    }
    constexpr unsigned k_total = 20000;
    unsigned got = 0;
    char buf[64] = {};
    for (unsigned i = 0; i < k_total; ++i) {
        if (::sendto(a, buf, 32, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 32) {
            return 2;
        }
        while (::recvfrom(b, buf, sizeof(buf), MSG_DONTWAIT, nullptr, nullptr) > 0) {
            ++got;
        }
    }
    std::printf("%u %u\n", k_total, got);
    ::close(a);
    ::close(b);
    return 0;
}
