#pragma once
// Loss made in user space: the machine's kernel has no netem. The shim stands in
// for sendmmsg, sendmsg, sendto, recvmmsg, recvmsg and recvfrom (and close, to
// forget a socket) and acts only on UDP sockets whose peer is on loopback or in
// a multicast group (any peer once lossy_udp_allow_any_address(1): inside a
// private namespace whose only interface is lo).
//
// Two forms of one source: the object tests link (sanitizer builds, several
// nodes in one process with a stream per socket), and liblossy_udp_preload.so
// for LD_PRELOAD. The preload form reads its settings from the environment:
//   LOSSY_UDP_SEED=<u64>  LOSSY_UDP_SEND=<drop>,<dup>,<reorder>  LOSSY_UDP_RECV=...
//   LOSSY_UDP_HOLD_US=<us>  LOSSY_UDP_ANY_ADDR=1
// and prints one summary line on stderr at exit. The linked form reads the same
// variables at its first call; lossy_udp_configure overrides them.
//
// Each datagram draws once from its socket's stream for its direction: drop,
// duplicate, reorder (it goes out, or is handed up, after the datagram that
// follows it), or pass. A dropped send still reports the datagram as sent. A
// datagram held for reorder on send leaves alone after the hold bound when
// nothing follows it; one held on receive comes up with the first receive call
// after the bound (a caller that only waits for readiness sees it with the
// socket's next datagram).

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct lossy_udp_rates {
    double drop;
    double dup;
    double reorder;
};

struct lossy_udp_counts {
    uint64_t seen;
    uint64_t dropped;
    uint64_t duplicated;
    uint64_t held;
};

enum { LOSSY_UDP_SEND = 0, LOSSY_UDP_RECV = 1 };

// Seeds every socket's streams afresh (from seed and the descriptor number) and
// sets both directions' rates; null rates mean none. Clears the counts and
// prints the summary at exit from then on.
void lossy_udp_configure(uint64_t seed, const struct lossy_udp_rates* send, const struct lossy_udp_rates* recv);
// A socket's own streams, so that nodes in one process differ and a run repeats
// whatever descriptor numbers it gets.
void lossy_udp_set_socket_seed(int fd, uint64_t seed);
// Longest time a held send waits for a follower (default 2,000 us).
void lossy_udp_set_hold_us(uint64_t us);
void lossy_udp_allow_any_address(int on);
uint64_t lossy_udp_seed(void);
void lossy_udp_get_counts(int direction, struct lossy_udp_counts* out);
// The summary line (no newline) into buf; its length.
size_t lossy_udp_summary(char* buf, size_t size);
// Writes the summary line to stderr now (for a process that ends with _exit).
void lossy_udp_print_summary(void);

#ifdef __cplusplus
}
#endif
