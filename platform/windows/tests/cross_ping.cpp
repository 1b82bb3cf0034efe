// A Windows program for the cross harness: connects to 127.0.0.1:<port>, sends
// "ping", expects "pong" back, exits 0 (1 on any failure).
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Connect, send and the reply check are chained: rc starts at 1 and becomes 0 only when all four
// reply bytes match.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::printf("usage: cross_ping <port>\n");
        return 1;
    }
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        return 1;
    }
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<u_short>(std::atoi(argv[1])));
    inet_pton(AF_INET, "127.0.0.1", &peer.sin_addr);
    // Winsock takes this timeout as a DWORD of milliseconds, not a timeval. It bounds each recv
    // call, so a silent peer ends the wait after 10 s.
    DWORD wait_ms = 10000;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&wait_ms), sizeof(wait_ms));
    int rc = 1;
    if (s != INVALID_SOCKET && connect(s, reinterpret_cast<sockaddr*>(&peer), sizeof(peer)) == 0 &&
        send(s, "ping", 4, 0) == 4) {
        char got[4];
        int have = 0;
        // TCP may split the reply: after "po", have is 2 and the next recv asks for 2 bytes at got
        // + 2.
        while (have < 4) {
            const int n = recv(s, got + have, 4 - have, 0);
            if (n <= 0) {
                break;
            }
            have += n;
        }
        if (have == 4 && std::memcmp(got, "pong", 4) == 0) {
            std::printf("pong received\n");
            rc = 0;
        }
    }
    if (rc != 0) {
        std::printf("no pong, WSA error %d\n", WSAGetLastError());
    }
    closesocket(s);
    WSACleanup();
    return rc;
}
