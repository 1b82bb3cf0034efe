// The datagram calls of the process pass through here (see lossy_udp.h). On
// Linux the real calls are found with dlsym(RTLD_NEXT): in a sanitizer build that
// is the sanitizer's own interceptor, so its checks still run. On Windows the
// shim replaces the table of datagram calls of common/sys_posix.h when the
// program starts, and the real calls are the system's entries of that table.
#include "lossy_udp.h"

#ifdef _WIN32
#include <process.h>

#include "common/sys_posix.h"
#else
#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <vector>

#ifdef _WIN32
// Plain C linkage is enough here, as the calls are taken over through a table and not by symbol
// name.
#define LOSSY_EXPORT extern "C"
#ifndef MSG_ERRQUEUE
// Zero makes the test for this flag in the receive calls match nothing, so MSG_PEEK alone decides
// there.
#define MSG_ERRQUEUE 0
#endif
#else
// Default visibility keeps these symbols in the dynamic table even in a build with hidden
// visibility; without it the interposed calls would not be found from other modules.
#define LOSSY_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

#ifdef _WIN32
// Has the same member names as the Linux struct, so that real().sendmsg_(...) and the like read
// the same on both platforms.
struct real_calls {
    const nm_tarn_api::datagram_calls& sys = nm_tarn_api::system_datagram_calls();
    int sendmmsg_(int fd, mmsghdr* m, unsigned n, int f) const { return sys.sendmmsg(fd, m, n, f); }
    ssize_t sendmsg_(int fd, const msghdr* m, int f) const { return static_cast<ssize_t>(sys.sendmsg(fd, m, f)); }
    ssize_t sendto_(int fd, const void* b, size_t n, int f, const sockaddr* to, socklen_t tl) const {
        return static_cast<ssize_t>(sys.sendto(fd, b, n, f, to, tl));
    }
    // The table's receive call takes no timeout, so the last argument is dropped.
    int recvmmsg_(int fd, mmsghdr* m, unsigned n, int f, timespec*) const { return sys.recvmmsg(fd, m, n, f); }
    ssize_t recvmsg_(int fd, msghdr* m, int f) const { return static_cast<ssize_t>(sys.recvmsg(fd, m, f)); }
    ssize_t recvfrom_(int fd, void* b, size_t n, int f, sockaddr* from, socklen_t* fl) const {
        return static_cast<ssize_t>(sys.recvfrom(fd, b, n, f, from, fl));
    }
    int close_(int fd) const { return sys.close(fd); }
};
#else
using sendmmsg_fn = int (*)(int, mmsghdr*, unsigned int, int);
using sendmsg_fn = ssize_t (*)(int, const msghdr*, int);
using sendto_fn = ssize_t (*)(int, const void*, size_t, int, const sockaddr*, socklen_t);
using recvmmsg_fn = int (*)(int, mmsghdr*, unsigned int, int, timespec*);
using recvmsg_fn = ssize_t (*)(int, msghdr*, int);
using recvfrom_fn = ssize_t (*)(int, void*, size_t, int, sockaddr*, socklen_t*);
using close_fn = int (*)(int);

// Finds the next definition of name after this module in the lookup order. A missing one ends the
// process at once, since a null pointer kept here would crash later at some unrelated send or
// receive.
template <typename F>
F next_symbol(const char* name) {
    F f = reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
    if (f == nullptr) {
        std::fprintf(stderr, "lossy_udp: no next %s\n", name);
        std::abort();
    }
    return f;
}

// All seven pointers are looked up together when the struct is built, so a missing symbol shows at
// the first real call of any kind.
struct real_calls {
    sendmmsg_fn sendmmsg_ = next_symbol<sendmmsg_fn>("sendmmsg");
    sendmsg_fn sendmsg_ = next_symbol<sendmsg_fn>("sendmsg");
    sendto_fn sendto_ = next_symbol<sendto_fn>("sendto");
    recvmmsg_fn recvmmsg_ = next_symbol<recvmmsg_fn>("recvmmsg");
    recvmsg_fn recvmsg_ = next_symbol<recvmsg_fn>("recvmsg");
    recvfrom_fn recvfrom_ = next_symbol<recvfrom_fn>("recvfrom");
    close_fn close_ = next_symbol<close_fn>("close");
};
#endif

// Built at first use and not as a global, because another module's start-up code may send or close
// before this file's globals are set up. The language makes the first call thread-safe.
const real_calls& real() {
    static const real_calls r;
    return r;
}

// A steady clock, so a change of the wall clock neither frees a held datagram early nor keeps it
// longer.
uint64_t now_us() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// The output step of splitmix64. It is a bijection, so different inputs give different outputs,
// and mix(0) is 0.
uint64_t mix(uint64_t z) {
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// splitmix64: one add and a mix per draw, and any seed is a good one.
struct stream {
    uint64_t s = 0;
    uint64_t next() { return mix(s += 0x9e3779b97f4a7c15ULL); }
};

// What happens to one datagram. Reorder means it is kept back until a later one has gone past it
// or the hold time is over.
enum class fate { pass, drop, dup, reorder };
// Cached per descriptor so that getsockopt is not asked on each call; unknown means ask.
enum class kind : uint8_t { unknown, udp, other };

// A datagram that owns its bytes, so it can outlive the caller's buffers while it is held or
// queued.
struct datagram {
    std::vector<uint8_t> data;
    std::vector<uint8_t> control; // ancillary data (IP_PKTINFO and the like), kept whole
    sockaddr_storage name{};
    socklen_t namelen = 0;
    int flags = 0;
    uint64_t t_us = 0;
    // Filled in by held_entry to point into data and used for sending only; the entry built there
    // points at this very object.
    iovec iov{};
};

// State of one descriptor number, made at first use and then kept for the life of the process.
// Closing resets the content but does not free it, so a pointer from state_for stays valid without
// a lock.
struct fd_state {
    std::mutex mtx;
    // Atomic because state_for reads it before mtx is taken.
    std::atomic<uint8_t> k{static_cast<uint8_t>(kind::unknown)};
    uint64_t epoch = 0; // of the seeding; 0 = seed at next use
    // One random stream per direction, so the number of receives does not shift the fates of the
    // sends.
    stream dir[2];
    // The known flags say that the matching local flag was really looked up; a failed lookup
    // leaves them false and is tried again.
    bool peer_known = false;
    bool peer_local = false;
    bool self_known = false;
    bool self_local = false;
    // At most one datagram per direction is kept back; a second reorder draw meanwhile becomes a
    // pass.
    std::optional<datagram> send_held;
    std::optional<datagram> recv_held;
    std::deque<datagram> recv_out; // duplicates that found no free slot
};

constexpr int k_max_fd = 4096;
// A double holds integers exactly up to 2^53, and a 64-bit draw shifted right by 11 has 53 bits,
// so rates and draws compare on the same scale.
constexpr uint64_t k_unit = 1ULL << 53;

// The slot of a descriptor; -1 beyond the table. Windows socket handles are multiples of 4.
int slot_of(int fd) {
#ifdef _WIN32
    // Handle 8 becomes slot 2; without the shift three of four slots would stay empty and the
    // table would cover a quarter of the handles.
    fd >>= 2;
#endif
    return fd >= 0 && fd < k_max_fd ? fd : -1;
}

// Plain tallies that order nothing else, hence the relaxed updates.
struct counters {
    std::atomic<uint64_t> seen{0}, dropped{0}, duplicated{0}, held{0};
};

struct shim {
    std::atomic<uint64_t> seed{0};
    // Starts at 1 because 0 in fd_state means not yet seeded, so a fresh socket differs from it
    // and gets seeded.
    std::atomic<uint64_t> epoch{1};
    // Cumulative thresholds of drop, dup, reorder over 2^53.
    std::atomic<uint64_t> limit[2][3] = {};
    // When set, every UDP datagram is subject to loss and not just loopback and multicast traffic.
    std::atomic<bool> any_addr{false};
    std::atomic<uint64_t> hold_us{2000};
    std::atomic<bool> summary_at_exit{false};
    counters count[2];
    std::atomic<fd_state*> fds[k_max_fd] = {};

    // Guards the fl_ fields. It may be taken while an fd_state's mtx is held, but not the other
    // way round, or the flusher and a sender could deadlock.
    std::mutex fl_mtx;
    std::condition_variable fl_cv;
    bool fl_started = false;
    std::map<int, uint64_t> fl_due; // fd -> when its held send leaves
};

shim& the_shim();

void set_rates(shim& s, int dir, const lossy_udp_rates* r) {
    double acc = 0;
    const double parts[3] = {r != nullptr ? r->drop : 0, r != nullptr ? r->dup : 0, r != nullptr ? r->reorder : 0};
    for (int i = 0; i < 3; ++i) {
        // Negative rates and NaN fail the comparison and count as zero, which keeps the sums from
        // falling.
        acc += parts[i] > 0 ? parts[i] : 0;
        // Sums above 1 are capped: drop 0.7 and dup 0.6 give 0.7 and 1, so dup gets what is left
        // and reorder nothing.
        const double c = acc < 1 ? acc : 1;
        s.limit[dir][i].store(static_cast<uint64_t>(c * static_cast<double>(k_unit)), std::memory_order_relaxed);
    }
}

// One number is enough: "0.1" sets drop and leaves dup and reorder at zero. Null or unreadable
// text returns false, and the caller then leaves its limits alone.
bool parse_rates(const char* text, lossy_udp_rates& r) {
    r = {};
    return text != nullptr && std::sscanf(text, "%lf,%lf,%lf", &r.drop, &r.dup, &r.reorder) >= 1;
}

void print_at_exit() { lossy_udp_print_summary(); }

#ifndef _WIN32
void after_fork_child();
#endif

// Takes the shim as an argument because it runs inside the initializer of the_shim; calling
// the_shim() from here would enter that static a second time while it is being built.
void read_environment(shim& s) {
    const char* seed = std::getenv("LOSSY_UDP_SEED");
    lossy_udp_rates r{};
    bool any = false;
    if (seed != nullptr) {
        // Base 0 lets the seed be written in decimal, in hex with 0x or in octal with a leading 0.
        s.seed.store(std::strtoull(seed, nullptr, 0), std::memory_order_relaxed);
        any = true;
    }
    if (parse_rates(std::getenv("LOSSY_UDP_SEND"), r)) {
        set_rates(s, LOSSY_UDP_SEND, &r);
        any = true;
    }
    if (parse_rates(std::getenv("LOSSY_UDP_RECV"), r)) {
        set_rates(s, LOSSY_UDP_RECV, &r);
        any = true;
    }
    if (const char* h = std::getenv("LOSSY_UDP_HOLD_US")) {
        s.hold_us.store(std::strtoull(h, nullptr, 0), std::memory_order_relaxed);
    }
    if (const char* a = std::getenv("LOSSY_UDP_ANY_ADDR")) {
        s.any_addr.store(std::atoi(a) != 0, std::memory_order_relaxed);
    }
#ifdef LOSSY_UDP_PRELOAD
    // A preloaded shim reports at exit even when no variable is set.
    any = true;
#endif
    // The exchange lets the first caller alone register the handler. lossy_udp_configure uses the
    // same flag, so the summary is printed once at exit.
    if (any && !s.summary_at_exit.exchange(true)) {
        std::atexit(print_at_exit);
    }
}

// Never destroyed: a detached flusher and late calls at exit may still use it.
shim& the_shim() {
    static shim* s = [] {
        auto* n = new shim();
        read_environment(*n);
#ifndef _WIN32
        // Only the child needs repair after a fork; the parent still has its threads and locks.
        pthread_atfork(nullptr, nullptr, after_fork_child);
#endif
        return n;
    }();
    return *s;
}

// The two constants set the directions apart, so one seed yields two unrelated streams. The same
// seed gives the same fates again for the same sequence of datagrams.
void seed_socket(fd_state& st, uint64_t seed, uint64_t epoch) {
    st.dir[LOSSY_UDP_SEND].s = mix(seed ^ 0x5e4d5e4d5e4d5e4dULL);
    st.dir[LOSSY_UDP_RECV].s = mix(seed ^ 0x7ec07ec07ec07ec0ULL);
    st.epoch = epoch;
}

// Under st.mtx.
void ensure_seeded(shim& s, fd_state& st, int fd) {
    // Pairs with the epoch step in lossy_udp_configure: whoever sees the new epoch also sees the
    // seed and limits stored before it.
    const uint64_t e = s.epoch.load(std::memory_order_acquire);
    if (st.epoch != e) {
        // The descriptor number goes into the seed, so sockets get different streams while a run
        // that opens them in the same order repeats. The + 1 keeps descriptor 0 from using the
        // bare seed.
        seed_socket(st, mix(s.seed.load(std::memory_order_relaxed) ^ (0x9e3779b97f4a7c15ULL * (fd + 1ULL))), e);
    }
}

// Call with st.mtx held, as it advances the stream. One draw decides the fate: with limits at 0.1,
// 0.15 and 0.2, a draw of 0.12 is past drop but below the second limit, so it is dup.
fate draw(shim& s, fd_state& st, int dir) {
    // The largest value is 2^53 - 1, just below k_unit, so a rate of 1 hits every time and a rate
    // of 0 not at all.
    const uint64_t u = st.dir[dir].next() >> 11;
    if (u < s.limit[dir][0].load(std::memory_order_relaxed)) {
        return fate::drop;
    }
    if (u < s.limit[dir][1].load(std::memory_order_relaxed)) {
        return fate::dup;
    }
    if (u < s.limit[dir][2].load(std::memory_order_relaxed)) {
        return fate::reorder;
    }
    return fate::pass;
}

// True for loopback and multicast addresses. An address too short for its family, or of another
// family, is not local.
bool local_address(const sockaddr* a, socklen_t len) {
    if (a == nullptr) {
        return false;
    }
    if (a->sa_family == AF_INET && len >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
        const uint32_t ip = ntohl(reinterpret_cast<const sockaddr_in*>(a)->sin_addr.s_addr);
        return (ip >> 24) == 127 || (ip >> 28) == 14;
    }
    if (a->sa_family == AF_INET6 && len >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
        const in6_addr& ip = reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr;
        if (IN6_IS_ADDR_LOOPBACK(&ip) || IN6_IS_ADDR_MULTICAST(&ip)) {
            return true;
        }
        // IPv4 traffic on a dual-stack IPv6 socket shows up as ::ffff:a.b.c.d, where byte 12 is
        // the first IPv4 byte and gets the same two tests.
        if (IN6_IS_ADDR_V4MAPPED(&ip)) {
            return ip.s6_addr[12] == 127 || (ip.s6_addr[12] >> 4) == 14;
        }
    }
    return false;
}

// The state of a UDP socket, null for anything else.
fd_state* state_for(int fd) {
    const int slot = slot_of(fd);
    // Descriptors beyond the table get no state, and their calls go straight through.
    if (slot < 0) {
        return nullptr;
    }
    shim& s = the_shim();
    fd_state* st = s.fds[slot].load(std::memory_order_acquire);
    if (st == nullptr) {
        auto* n = new fd_state();
        // Two threads may meet here for the same new descriptor. One pointer is stored; the loser
        // finds the winner's in st and deletes its own, so both lock the same mutex.
        if (s.fds[slot].compare_exchange_strong(st, n, std::memory_order_acq_rel)) {
            st = n;
        } else {
            delete n;
        }
    }
    auto k = static_cast<kind>(st->k.load(std::memory_order_acquire));
    // Two threads may both ask the kernel here, which does no harm, as they store the same answer.
    if (k == kind::unknown) {
#ifdef _WIN32
        WSAPROTOCOL_INFOA info{};
        socklen_t l = sizeof(info);
        const bool udp = getsockopt(fd, SOL_SOCKET, SO_PROTOCOL_INFOA, &info, &l) == 0 &&
                         info.iSocketType == SOCK_DGRAM &&
                         (info.iAddressFamily == AF_INET || info.iAddressFamily == AF_INET6);
#else
        int type = 0, domain = 0;
        socklen_t l1 = sizeof(type), l2 = sizeof(domain);
        const bool udp = getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &l1) == 0 &&
                         getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &l2) == 0 && type == SOCK_DGRAM &&
                         (domain == AF_INET || domain == AF_INET6);
#endif
        // The answer "other" is kept too, so a TCP socket is asked about once and not on each
        // call.
        k = udp ? kind::udp : kind::other;
        st->k.store(static_cast<uint8_t>(k), std::memory_order_release);
    }
    return k == kind::udp ? st : nullptr;
}

// Under st.mtx. A datagram without a name goes to the connected peer; one
// received without a name is judged by the socket's own address.
bool peer_local(shim& s, fd_state& st, int fd, const sockaddr* name, socklen_t len, bool sending) {
    // The switch comes before any lookup, so addresses no longer matter and no name is asked for.
    if (s.any_addr.load(std::memory_order_relaxed)) {
        return true;
    }
    if (name != nullptr && len > 0) {
        return local_address(name, len);
    }
    sockaddr_storage a{};
    socklen_t n = sizeof(a);
    if (sending) {
        // Success alone is remembered. A socket that is not connected yet is asked again at its
        // next send, so a later connect is noticed.
        if (!st.peer_known && getpeername(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0) {
            st.peer_known = true;
            st.peer_local = local_address(reinterpret_cast<sockaddr*>(&a), n);
        }
        return st.peer_known && st.peer_local;
    }
    // A socket bound to the wildcard address is not local by this test, so what it receives
    // without a name goes through untouched.
    if (!st.self_known && getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0) {
        st.self_known = true;
        st.self_local = local_address(reinterpret_cast<sockaddr*>(&a), n);
    }
    return st.self_known && st.self_local;
}

size_t iov_total(const msghdr& h) {
    size_t n = 0;
    for (size_t i = 0; i < h.msg_iovlen; ++i) {
        n += h.msg_iov[i].iov_len;
    }
    return n;
}

// Gathers len bytes from the scattered buffers into one block, with name and control data. The
// caller gives len: the full buffer total for a send, the received length for a receive.
datagram copy_out(const msghdr& h, size_t len) {
    datagram d;
    d.data.resize(len);
    size_t at = 0;
    for (size_t i = 0; i < h.msg_iovlen && at < len; ++i) {
        const size_t take = std::min(len - at, h.msg_iov[i].iov_len);
        std::memcpy(d.data.data() + at, h.msg_iov[i].iov_base, take);
        at += take;
    }
    if (h.msg_name != nullptr && h.msg_namelen > 0) {
        d.namelen = std::min<socklen_t>(h.msg_namelen, sizeof(d.name));
        std::memcpy(&d.name, h.msg_name, d.namelen);
    }
    if (h.msg_control != nullptr && h.msg_controllen > 0) {
        const auto* c = static_cast<const uint8_t*>(h.msg_control);
        d.control.assign(c, c + h.msg_controllen);
    }
    d.flags = h.msg_flags;
    // The hold time counts from this copy.
    d.t_us = now_us();
    return d;
}

// Into a receive slot whose name and control rooms are name_room and
// control_room; the length handed up.
unsigned copy_in(const datagram& d, msghdr& h, socklen_t name_room, size_t control_room) {
    size_t at = 0;
    for (size_t i = 0; i < h.msg_iovlen && at < d.data.size(); ++i) {
        const size_t take = std::min(d.data.size() - at, h.msg_iov[i].iov_len);
        std::memcpy(h.msg_iov[i].iov_base, d.data.data() + at, take);
        at += take;
    }
    if (h.msg_name != nullptr) {
        std::memcpy(h.msg_name, &d.name, std::min(name_room, d.namelen));
        // The full length is reported even when the name was cut, as the kernel does, so the
        // caller can tell that its room was too small.
        h.msg_namelen = d.namelen;
    }
    const size_t control = h.msg_control != nullptr ? std::min(control_room, d.control.size()) : 0;
    if (control > 0) {
        std::memcpy(h.msg_control, d.control.data(), control);
    }
    h.msg_controllen = control;
    // A 1500-byte datagram in a 1000-byte slot gives 1000 bytes and MSG_TRUNC; control data that
    // did not fit sets MSG_CTRUNC in the same way.
    h.msg_flags = d.flags | (at < d.data.size() ? MSG_TRUNC : 0) | (control < d.control.size() ? MSG_CTRUNC : 0);
    return static_cast<unsigned>(at);
}

// A received slot's datagram into another slot of the same call, cut to that
// slot's rooms as the kernel would cut it.
void move_slot(mmsghdr& to, const mmsghdr& from, socklen_t name_room, size_t control_room) {
    const msghdr& f = from.msg_hdr;
    msghdr& t = to.msg_hdr;
    // Two cursors walk the buffers: fi and fo in the source, ti and to_off in the target. The
    // slots may be split differently.
    size_t left = from.msg_len, fi = 0, fo = 0, ti = 0, to_off = 0, moved = 0;
    while (left > 0 && fi < f.msg_iovlen && ti < t.msg_iovlen) {
        // The longest run that stays within one buffer on both sides. From one 1500-byte buffer
        // into two of 1000 the runs are 1000 and 500.
        const size_t n = std::min(left, std::min(f.msg_iov[fi].iov_len - fo, t.msg_iov[ti].iov_len - to_off));
        std::memmove(static_cast<char*>(t.msg_iov[ti].iov_base) + to_off,
                     static_cast<const char*>(f.msg_iov[fi].iov_base) + fo, n);
        left -= n;
        moved += n;
        fo += n;
        to_off += n;
        // An empty buffer gives a run of 0 but is stepped over here, so the loop still ends.
        if (fo == f.msg_iov[fi].iov_len) {
            ++fi;
            fo = 0;
        }
        if (to_off == t.msg_iov[ti].iov_len) {
            ++ti;
            to_off = 0;
        }
    }
    if (t.msg_name != nullptr && f.msg_name != nullptr) {
        std::memmove(t.msg_name, f.msg_name, std::min(name_room, f.msg_namelen));
        t.msg_namelen = f.msg_namelen;
    }
    const size_t control = t.msg_control != nullptr && f.msg_control != nullptr
                               ? std::min(control_room, static_cast<size_t>(f.msg_controllen))
                               : 0;
    if (control > 0) {
        std::memmove(t.msg_control, f.msg_control, control);
    }
    t.msg_controllen = control;
    // Flags the kernel set on the source stay, and a cut made by this move is added.
    t.msg_flags = f.msg_flags | (moved < from.msg_len ? MSG_TRUNC : 0) | (control < f.msg_controllen ? MSG_CTRUNC : 0);
    to.msg_len = static_cast<unsigned>(moved);
}

// The entry points into d and owns nothing, so d must neither move nor die until the send call has
// returned.
mmsghdr held_entry(datagram& d) {
    mmsghdr m{};
    d.iov.iov_base = d.data.data();
    d.iov.iov_len = d.data.size();
    m.msg_hdr.msg_iov = &d.iov;
    m.msg_hdr.msg_iovlen = 1;
    // Without a stored name the entry leaves msg_name null, and the datagram goes to the connected
    // peer as it would have at first.
    if (d.namelen > 0) {
        m.msg_hdr.msg_name = &d.name;
        m.msg_hdr.msg_namelen = d.namelen;
    }
    if (!d.control.empty()) {
        m.msg_hdr.msg_control = d.control.data();
        m.msg_hdr.msg_controllen = d.control.size();
    }
    return m;
}

// Sends held datagrams that no later send has pushed out in time; without it the last datagram of
// a burst could stay held for good. It sleeps until the earliest due time and looks at everything
// anew after each wake-up, so early or false wakes do no harm.
void flusher_loop() {
    shim& s = the_shim();
    std::unique_lock<std::mutex> lk(s.fl_mtx);
    for (;;) {
        if (s.fl_due.empty()) {
            s.fl_cv.wait(lk);
            continue;
        }
        uint64_t first = ~0ULL;
        for (const auto& e : s.fl_due) {
            first = std::min(first, e.second);
        }
        const uint64_t t = now_us();
        if (first > t) {
            // A notification ends this wait early, so a newly added, earlier due time is taken
            // into account.
            s.fl_cv.wait_for(lk, std::chrono::microseconds(first - t));
            continue;
        }
        std::vector<int> due;
        for (auto it = s.fl_due.begin(); it != s.fl_due.end();) {
            if (it->second <= t) {
                due.push_back(it->first);
                it = s.fl_due.erase(it);
            } else {
                ++it;
            }
        }
        // fl_mtx must be free before an fd_state is locked: lossy_send takes the two in the other
        // order, through schedule_flush, and would deadlock with this thread.
        lk.unlock();
        const uint64_t hold = s.hold_us.load(std::memory_order_relaxed);
        for (const int fd : due) {
            fd_state* st = s.fds[slot_of(fd)].load(std::memory_order_acquire);
            if (st == nullptr) {
                continue;
            }
            std::lock_guard<std::mutex> g(st->mtx);
            // Meanwhile the datagram may have left with a later send, or a younger one may have
            // taken its place. With a hold of 2000, one held at 1000 goes at 3000, while one held
            // at 2500 stays for its own entry.
            if (st->send_held && st->send_held->t_us + hold <= t) {
                mmsghdr m = held_entry(*st->send_held);
                // Must not block, since st->mtx is held and the socket's senders would wait with
                // it. The result is ignored, so a datagram that cannot leave now is lost.
                real().sendmsg_(fd, &m.msg_hdr, MSG_DONTWAIT);
                st->send_held.reset();
            }
        }
        lk.lock();
    }
}

// Called with the socket's mtx held. There is one entry per descriptor, and a newer due time
// replaces the older.
void schedule_flush(shim& s, int fd, uint64_t when) {
    std::lock_guard<std::mutex> lk(s.fl_mtx);
    s.fl_due[fd] = when;
    // The thread starts with the first held send, so a process that holds none gets no extra
    // thread.
    if (!s.fl_started) {
        s.fl_started = true;
        std::thread(flusher_loop).detach();
    }
    s.fl_cv.notify_one();
}

#ifndef _WIN32
// A forked child has only the calling thread: no flusher, no lock held, and
// nothing of the parent's held datagrams.
void after_fork_child() {
    shim& s = the_shim();
    // Built anew in place, without destroying the old one: a thread that does not exist in the
    // child may have held the lock, and such a mutex could never be unlocked here.
    new (&s.fl_mtx) std::mutex();
    new (&s.fl_cv) std::condition_variable();
    // The next held send in the child starts a flusher of its own.
    s.fl_started = false;
    // Another thread may have been changing the map at the fork, so the old one is not walked or
    // destroyed.
    new (&s.fl_due) std::map<int, uint64_t>();
    for (auto& slot : s.fds) {
        fd_state* st = slot.load(std::memory_order_relaxed);
        if (st != nullptr) {
            new (&st->mtx) std::mutex();
            // Otherwise parent and child would both send the same held datagram. The random
            // streams are kept, so the child goes on from the parent's position.
            st->send_held.reset();
            st->recv_held.reset();
            st->recv_out.clear();
        }
    }
}
#endif

// The datagrams of msgs[0, n) that the caller sees as sent.
int lossy_send(int fd, fd_state& st, mmsghdr* msgs, unsigned n, int flags) {
    shim& s = the_shim();
    counters& c = s.count[LOSSY_UDP_SEND];
    // Held over the real send as well, so that fates, the held datagram and the order on the wire
    // stay consistent between threads that use one socket.
    std::lock_guard<std::mutex> g(st.mtx);
    ensure_seeded(s, st, fd);
    std::vector<mmsghdr> out;
    std::vector<int> owner; // app index of each entry, -1 for a held one
    // A deque because entries in out point into its elements: adding at the back and removing at
    // the front leaves the others where they are, which a vector would not.
    std::deque<datagram> copies;
    out.reserve(n + 4);
    auto push = [&](const mmsghdr& m, int who) {
        out.push_back(m);
        owner.push_back(who);
    };
    // Moves the held datagram into copies before the entry is built, since the entry points at its
    // final place.
    auto release_held = [&] {
        if (st.send_held) {
            copies.push_back(std::move(*st.send_held));
            st.send_held.reset();
            push(held_entry(copies.back()), -1);
        }
    };
    const uint64_t hold = s.hold_us.load(std::memory_order_relaxed);
    if (st.send_held && st.send_held->t_us + hold <= now_us()) {
        release_held(); // waited long enough: it leaves first
    }
    std::vector<uint8_t> consumed(n, 0); // dropped or held: sent as far as the caller knows
    for (unsigned i = 0; i < n; ++i) {
        const msghdr& h = msgs[i].msg_hdr;
        // A datagram to another destination is not counted and uses no draw, so it does not shift
        // the fates of the local ones.
        if (!peer_local(s, st, fd, static_cast<const sockaddr*>(h.msg_name), h.msg_namelen, true)) {
            push(msgs[i], static_cast<int>(i));
            continue;
        }
        c.seen.fetch_add(1, std::memory_order_relaxed);
        fate f = draw(s, st, LOSSY_UDP_SEND);
        if (f == fate::reorder && st.send_held) {
            f = fate::pass; // one held at a time
        }
        switch (f) {
            case fate::drop:
                c.dropped.fetch_add(1, std::memory_order_relaxed);
                consumed[i] = 1;
                // The full length is reported, as a successful send would, so the caller cannot
                // see the loss.
                msgs[i].msg_len = static_cast<unsigned>(iov_total(h));
                break;
            case fate::reorder:
                c.held.fetch_add(1, std::memory_order_relaxed);
                consumed[i] = 1;
                msgs[i].msg_len = static_cast<unsigned>(iov_total(h));
                // Copied, because the caller may reuse its buffers as soon as the call returns.
                st.send_held = copy_out(h, iov_total(h));
                break;
            case fate::dup:
                c.duplicated.fetch_add(1, std::memory_order_relaxed);
                // Two entries with the same owner; both have to leave before the caller's datagram
                // counts as sent.
                push(msgs[i], static_cast<int>(i));
                push(msgs[i], static_cast<int>(i));
                release_held();
                break;
            case fate::pass:
                push(msgs[i], static_cast<int>(i));
                // Releasing after the push is what reorders: if A is held and B and C pass, the
                // wire sees B, A, C.
                release_held();
                break;
        }
    }
    int sent = 0;
    int err = 0;
    if (!out.empty()) {
        sent = real().sendmmsg_(fd, out.data(), static_cast<unsigned>(out.size()), flags);
        if (sent < 0) {
            // Saved at once, before later calls can change errno.
            err = errno;
            sent = 0;
        }
    }
    // The caller's count is the prefix of its datagrams whose every entry left.
    std::vector<uint8_t> missing(n, 0);
    // Held entries were pushed to out and copies in the same order, so each -1 met here belongs to
    // the front of copies.
    for (size_t j = 0; j < out.size(); ++j) {
        if (owner[j] < 0) {
            // A datagram held later in this same call keeps its place, and the older one that did
            // not leave is then given up.
            if (static_cast<int>(j) >= sent && !st.send_held) {
                st.send_held = std::move(copies.front()); // try again with the next send
            }
            copies.pop_front();
            continue;
        }
        if (static_cast<int>(j) >= sent) {
            missing[owner[j]] = 1;
        } else {
            msgs[owner[j]].msg_len = out[j].msg_len;
        }
    }
    unsigned done = 0;
    // Pass, drop, pass with one real send gives out entries 0 and 2, of which 2 is missing. The
    // count is 2, and the caller offers the third again.
    while (done < n && (consumed[done] != 0 || missing[done] == 0)) {
        ++done;
    }
    // Also covers one put back after a failed send: its due time is old, so the flusher tries it
    // without further delay.
    if (st.send_held) {
        schedule_flush(s, fd, st.send_held->t_us + hold);
    }
    if (done == 0 && n > 0) {
        // A count of 0 can come without an error: a lone dup of which one copy left has sent = 1
        // but is still missing. EAGAIN then tells the caller to try again.
        errno = err != 0 ? err : EAGAIN;
        return -1;
    }
    return static_cast<int>(done);
}

#ifdef _WIN32
// Winsock cannot tell: a receive after a fully dropped batch keeps the caller's
// flags, and the socket's own mode decides whether it waits.
bool socket_nonblocking(int) { return false; }
#else
// Reads the socket's mode, which the receive flags alone do not show.
bool socket_nonblocking(int fd) { return (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0; }
#endif

// Datagrams into msgs[0, vlen), each as it would have come through a lossy network.
#ifdef _WIN32
// Under Wine a receive costs its round trips to Wine's server, not its slots, and a
// batch receiver handed fewer than it asked for waits for its next read notice.
constexpr unsigned k_recv_slots = 1024;
#else
// Also bounds the two arrays on the stack in lossy_recv.
constexpr unsigned k_recv_slots = 64;
#endif

// Loops until there is something to hand up or the real call returns nothing: leftovers of earlier
// calls first, then a real receive, then a fate for each datagram. A caller thus does not get a
// count of 0 merely because a whole batch was dropped.
int lossy_recv(int fd, fd_state& st, mmsghdr* msgs, unsigned vlen, int flags, timespec* timeout) {
    shim& s = the_shim();
    counters& c = s.count[LOSSY_UDP_RECV];
    // At most k_recv_slots a call (fewer than asked is a receive's right): a
    // batch receiver asks for a thousand slots, often for a few datagrams, and
    // each slot costs the shim two passes.
    vlen = std::min(vlen, k_recv_slots);
    // The kernel shortens these to what it wrote; a slot received into again needs them whole.
    socklen_t name_room[k_recv_slots];
    size_t control_room[k_recv_slots];
    for (unsigned i = 0; i < vlen; ++i) {
        name_room[i] = msgs[i].msg_hdr.msg_namelen;
        control_room[i] = msgs[i].msg_hdr.msg_controllen;
    }
    // Slots filled so far, counted from the start of msgs.
    unsigned k = 0;
    // With 4 slots, 4 datagrams received and the first doubled, five are to be handed up: four
    // fill the slots and the last waits in recv_out for the next call.
    auto hand_up = [&](const datagram& d) {
        if (k < vlen) {
            msgs[k].msg_len = copy_in(d, msgs[k].msg_hdr, name_room[k], control_room[k]);
            ++k;
        } else {
            st.recv_out.push_back(d);
        }
    };
    int rflags = flags;
    int known_nonblock = -1;
    for (;;) {
        {
            std::lock_guard<std::mutex> g(st.mtx);
            // What an earlier call could not hand up goes first, which keeps it ahead of newer
            // datagrams.
            while (k < vlen && !st.recv_out.empty()) {
                hand_up(st.recv_out.front());
                st.recv_out.pop_front();
            }
            // A caller that polls gets a held datagram once the bound has passed.
            if (k < vlen && st.recv_held &&
                st.recv_held->t_us + s.hold_us.load(std::memory_order_relaxed) <= now_us()) {
                hand_up(*st.recv_held);
                st.recv_held.reset();
            }
        }
        if (k == vlen) {
            return static_cast<int>(k);
        }
        // With something in hand the real call may add to it but must not wait for more.
        if (k > 0) {
            rflags |= MSG_DONTWAIT;
        }
        for (unsigned i = k; i < vlen; ++i) {
            msgs[i].msg_hdr.msg_namelen = name_room[i];
            msgs[i].msg_hdr.msg_controllen = control_room[i];
        }
        // Unlocked: a blocking receive must not stop the socket's senders.
        const int r = real().recvmmsg_(fd, msgs + k, vlen - k, rflags, timeout);
        if (r <= 0) {
            // An error or an empty queue does not matter once datagrams are in hand; they would be
            // lost if it were returned instead.
            if (k > 0) {
                return static_cast<int>(k);
            }
            return r;
        }
        // The lock was free during the receive, so another receiver may have changed recv_held; it
        // is read afresh from here on.
        std::lock_guard<std::mutex> g(st.mtx);
        ensure_seeded(s, st, fd);
        const uint64_t hold = s.hold_us.load(std::memory_order_relaxed);
        // Fates first; the common all-pass batch stays where the kernel put it.
        std::vector<fate> fates(r, fate::pass);
        // A held datagram rules out the short way, as it has to follow the first one that passes.
        bool all_pass = !st.recv_held;
        for (int i = 0; i < r; ++i) {
            const msghdr& h = msgs[k + i].msg_hdr;
            if (!peer_local(s, st, fd, static_cast<const sockaddr*>(h.msg_name), h.msg_namelen, false)) {
                continue;
            }
            c.seen.fetch_add(1, std::memory_order_relaxed);
            fates[i] = draw(s, st, LOSSY_UDP_RECV);
            all_pass = all_pass && fates[i] == fate::pass;
        }
        if (all_pass) {
            return static_cast<int>(k + r);
        }
        bool drops_only = !st.recv_held;
        for (int i = 0; i < r && drops_only; ++i) {
            drops_only = fates[i] == fate::pass || fates[i] == fate::drop;
        }
        if (drops_only) {
            // The common lossy batch: the survivors move down over the dropped
            // in the caller's own slots, with no copy of the rest.
            unsigned w = k;
            for (int i = 0; i < r; ++i) {
                if (fates[i] == fate::drop) {
                    c.dropped.fetch_add(1, std::memory_order_relaxed);
                    continue;
                }
                // Until the first drop, source and target are the same slot and nothing needs to
                // move. After it the target lies below the source, so no unread survivor is
                // overwritten.
                if (w != k + i) {
                    move_slot(msgs[w], msgs[k + i], name_room[w], control_room[w]);
                }
                ++w;
            }
            k = w;
        } else {
            // The whole batch is copied out before anything is handed up, because the slots are
            // also the target: doubling the first datagram fills slots 0 and 1 while the second
            // still lies in slot 1.
            std::vector<datagram> got;
            got.reserve(r);
            for (int i = 0; i < r; ++i) {
                got.push_back(copy_out(msgs[k + i].msg_hdr, msgs[k + i].msg_len));
            }
            // An overdue datagram goes ahead of the new batch, which also frees the place for a
            // new reorder.
            if (st.recv_held && st.recv_held->t_us + hold <= now_us()) {
                hand_up(*st.recv_held);
                st.recv_held.reset();
            }
            for (int i = 0; i < r; ++i) {
                fate f = fates[i];
                if (f == fate::reorder && st.recv_held) {
                    f = fate::pass;
                }
                switch (f) {
                    case fate::drop:
                        c.dropped.fetch_add(1, std::memory_order_relaxed);
                        break;
                    case fate::reorder:
                        c.held.fetch_add(1, std::memory_order_relaxed);
                        st.recv_held = std::move(got[i]);
                        break;
                    case fate::dup:
                        c.duplicated.fetch_add(1, std::memory_order_relaxed);
                        hand_up(got[i]);
                        hand_up(got[i]);
                        break;
                    case fate::pass:
                        hand_up(got[i]);
                        break;
                }
                // The held one follows the first datagram that passes: reorder, pass, pass on A,
                // B, C hands up B, A, C.
                if ((f == fate::pass || f == fate::dup) && st.recv_held) {
                    hand_up(*st.recv_held);
                    st.recv_held.reset();
                }
            }
        }
        if (k > 0) {
            return static_cast<int>(k);
        }
        // All of it dropped or held: receive again, as the call asked.
        if (known_nonblock < 0) {
            known_nonblock = (flags & MSG_DONTWAIT) != 0 || socket_nonblocking(fd) ? 1 : 0;
        }
        // The next receive then reports an empty queue instead of waiting, which is what a
        // non-blocking caller expects. A blocking caller goes on waiting as if the lost datagrams
        // had not come.
        if (known_nonblock == 1) {
            rflags |= MSG_DONTWAIT;
        }
    }
}

// Turns the count of a one-datagram batch into the byte length that the single calls return; -1
// goes through with errno as it is.
int passthrough_len(int r, const mmsghdr& m) { return r == 1 ? static_cast<int>(m.msg_len) : r; }

int shim_sendmmsg(int fd, mmsghdr* msgs, unsigned int n, int flags) {
    fd_state* st = state_for(fd);
    if (st == nullptr) {
        return real().sendmmsg_(fd, msgs, n, flags);
    }
    return lossy_send(fd, *st, msgs, n, flags);
}

ssize_t shim_sendmsg(int fd, const msghdr* msg, int flags) {
    fd_state* st = state_for(fd);
    if (st == nullptr || msg == nullptr) {
        return real().sendmsg_(fd, msg, flags);
    }
    // The single send is run as a batch of one on a local copy, as the caller's header is const
    // and lossy_send writes msg_len.
    mmsghdr m{};
    m.msg_hdr = *msg;
    // m is passed by reference, so its length is read after lossy_send has set it.
    return passthrough_len(lossy_send(fd, *st, &m, 1, flags), m);
}

ssize_t shim_sendto(int fd, const void* buf, size_t len, int flags, const sockaddr* to, socklen_t tolen) {
    fd_state* st = state_for(fd);
    if (st == nullptr) {
        return real().sendto_(fd, buf, len, flags, to, tolen);
    }
    // The cast drops const just to fit iovec; the send path reads the buffer and does not write
    // it.
    iovec v{const_cast<void*>(buf), len};
    mmsghdr m{};
    m.msg_hdr.msg_iov = &v;
    m.msg_hdr.msg_iovlen = 1;
    m.msg_hdr.msg_name = const_cast<sockaddr*>(to);
    // With a null address the length must be 0 too, so that the datagram is judged by the
    // connected peer.
    m.msg_hdr.msg_namelen = to != nullptr ? tolen : 0;
    return passthrough_len(lossy_send(fd, *st, &m, 1, flags), m);
}

int shim_recvmmsg(int fd, mmsghdr* msgs, unsigned int vlen, int flags, timespec* timeout) {
    fd_state* st = state_for(fd);
    // A peek leaves the datagram in the queue, so it must not use a draw or be dropped: the real
    // receive later decides its fate. Reads of the error queue bring reports and not traffic.
    if (st == nullptr || (flags & (MSG_PEEK | MSG_ERRQUEUE)) != 0 || vlen == 0) {
        return real().recvmmsg_(fd, msgs, vlen, flags, timeout);
    }
    return lossy_recv(fd, *st, msgs, vlen, flags, timeout);
}

ssize_t shim_recvmsg(int fd, msghdr* msg, int flags) {
    fd_state* st = state_for(fd);
    if (st == nullptr || msg == nullptr || (flags & (MSG_PEEK | MSG_ERRQUEUE)) != 0) {
        return real().recvmsg_(fd, msg, flags);
    }
    mmsghdr m{};
    m.msg_hdr = *msg;
    const int r = lossy_recv(fd, *st, &m, 1, flags, nullptr);
    *msg = m.msg_hdr;
    return passthrough_len(r, m);
}

ssize_t shim_recvfrom(int fd, void* buf, size_t len, int flags, sockaddr* from, socklen_t* fromlen) {
    fd_state* st = state_for(fd);
    if (st == nullptr || (flags & (MSG_PEEK | MSG_ERRQUEUE)) != 0) {
        return real().recvfrom_(fd, buf, len, flags, from, fromlen);
    }
    iovec v{buf, len};
    mmsghdr m{};
    m.msg_hdr.msg_iov = &v;
    m.msg_hdr.msg_iovlen = 1;
    m.msg_hdr.msg_name = from;
    m.msg_hdr.msg_namelen = from != nullptr && fromlen != nullptr ? *fromlen : 0;
    const int r = lossy_recv(fd, *st, &m, 1, flags, nullptr);
    // The caller's length is left as it was when nothing was received.
    if (r == 1 && fromlen != nullptr && from != nullptr) {
        *fromlen = m.msg_hdr.msg_namelen;
    }
    return passthrough_len(r, m);
}

// The state is cleared before the real close: once the number is free, another thread may get it
// for a new socket, whose fresh state would then be wiped.
int shim_close(int fd) {
    if (slot_of(fd) >= 0) {
        fd_state* st = the_shim().fds[slot_of(fd)].load(std::memory_order_acquire);
        if (st != nullptr) {
            std::lock_guard<std::mutex> g(st->mtx);
            st->k.store(static_cast<uint8_t>(kind::unknown), std::memory_order_release);
            // Makes the next socket with this number start its stream from the seed again.
            st->epoch = 0;
            st->peer_known = st->self_known = false;
            // Held datagrams are discarded, not sent. An entry left in fl_due does no harm, as the
            // flusher finds nothing held.
            st->send_held.reset();
            st->recv_held.reset();
            st->recv_out.clear();
        }
    }
    return real().close_(fd);
}

} // namespace

#ifdef _WIN32
namespace {

// These wrappers fit the shim's ssize_t results to the 64-bit return type of the table.
int64_t win_sendmsg(int fd, const msghdr* m, int f) { return shim_sendmsg(fd, m, f); }
int64_t win_sendto(int fd, const void* b, size_t n, int f, const sockaddr* to, socklen_t tl) {
    return shim_sendto(fd, b, n, f, to, tl);
}
// The table's call has no timeout, so null is passed on.
int win_recvmmsg(int fd, mmsghdr* m, unsigned n, int f) { return shim_recvmmsg(fd, m, n, f, nullptr); }
int64_t win_recvmsg(int fd, msghdr* m, int f) { return shim_recvmsg(fd, m, f); }
int64_t win_recvfrom(int fd, void* b, size_t n, int f, sockaddr* from, socklen_t* fl) {
    return shim_recvfrom(fd, b, n, f, from, fl);
}

const nm_tarn_api::datagram_calls k_shim_calls{shim_sendmmsg, win_sendmsg,  win_sendto, win_recvmmsg,
                                               win_recvmsg,   win_recvfrom, shim_close};

// Linked in, the shim takes over from the program's start, as symbol interposition does on Linux.
const bool g_installed = [] {
    // The environment is read before the table is replaced, so the first datagram already meets
    // the configured rates.
    the_shim();
    nm_tarn_api::replace_datagram_calls(&k_shim_calls);
    return true;
}();

} // namespace
#else
// From here on the functions carry the system's own names. Code above must reach the system
// through real(), as a plain call by name would come back here and recurse.
LOSSY_EXPORT int sendmmsg(int fd, mmsghdr* msgs, unsigned int n, int flags) {
    return shim_sendmmsg(fd, msgs, n, flags);
}
LOSSY_EXPORT ssize_t sendmsg(int fd, const msghdr* msg, int flags) { return shim_sendmsg(fd, msg, flags); }
LOSSY_EXPORT ssize_t sendto(int fd, const void* buf, size_t len, int flags, const sockaddr* to, socklen_t tolen) {
    return shim_sendto(fd, buf, len, flags, to, tolen);
}
LOSSY_EXPORT int recvmmsg(int fd, mmsghdr* msgs, unsigned int vlen, int flags, timespec* timeout) {
    return shim_recvmmsg(fd, msgs, vlen, flags, timeout);
}
LOSSY_EXPORT ssize_t recvmsg(int fd, msghdr* msg, int flags) { return shim_recvmsg(fd, msg, flags); }
LOSSY_EXPORT ssize_t recvfrom(int fd, void* buf, size_t len, int flags, sockaddr* from, socklen_t* fromlen) {
    return shim_recvfrom(fd, buf, len, flags, from, fromlen);
}
// A closed descriptor's number comes back for another socket: forget it all.
LOSSY_EXPORT int close(int fd) { return shim_close(fd); }
#endif

// May be called again during a run. A null rate pointer turns loss off for that direction, and the
// counts start from zero.
LOSSY_EXPORT void lossy_udp_configure(uint64_t seed, const lossy_udp_rates* send, const lossy_udp_rates* recv) {
    shim& s = the_shim();
    s.seed.store(seed, std::memory_order_relaxed);
    set_rates(s, LOSSY_UDP_SEND, send);
    set_rates(s, LOSSY_UDP_RECV, recv);
    for (auto& c : s.count) {
        c.seen = c.dropped = c.duplicated = c.held = 0;
    }
    // Stepped after the seed and limits are stored, so that a socket that sees the new epoch
    // reseeds from the new values at its next use.
    s.epoch.fetch_add(1, std::memory_order_acq_rel);
    if (!s.summary_at_exit.exchange(true)) {
        std::atexit(print_at_exit);
    }
}

LOSSY_EXPORT void lossy_udp_set_socket_seed(int fd, uint64_t seed) {
    shim& s = the_shim();
    fd_state* st = state_for(fd);
    if (st != nullptr) {
        std::lock_guard<std::mutex> g(st->mtx);
        // Marks the socket as seeded for the current epoch, so ensure_seeded leaves this stream
        // alone. A later lossy_udp_configure or a close replaces it with one from the common seed.
        seed_socket(*st, mix(seed), s.epoch.load(std::memory_order_acquire));
    }
}

// Also applies to datagrams already held, as senders and receivers add the hold time to the time
// of the copy when they check.
LOSSY_EXPORT void lossy_udp_set_hold_us(uint64_t us) { the_shim().hold_us.store(us, std::memory_order_relaxed); }

LOSSY_EXPORT void lossy_udp_allow_any_address(int on) { the_shim().any_addr.store(on != 0, std::memory_order_relaxed); }

LOSSY_EXPORT uint64_t lossy_udp_seed(void) { return the_shim().seed.load(std::memory_order_relaxed); }

// The four values are read one after another, so under traffic they may not belong to exactly the
// same moment.
LOSSY_EXPORT void lossy_udp_get_counts(int direction, lossy_udp_counts* out) {
    const counters& c = the_shim().count[direction == LOSSY_UDP_RECV ? 1 : 0];
    out->seen = c.seen.load(std::memory_order_relaxed);
    out->dropped = c.dropped.load(std::memory_order_relaxed);
    out->duplicated = c.duplicated.load(std::memory_order_relaxed);
    out->held = c.held.load(std::memory_order_relaxed);
}

// Returns the length of the full line without its end mark, as snprintf does: a result of size or
// more means that the text in buf was cut.
LOSSY_EXPORT size_t lossy_udp_summary(char* buf, size_t size) {
    lossy_udp_counts a{}, b{};
    lossy_udp_get_counts(LOSSY_UDP_SEND, &a);
    lossy_udp_get_counts(LOSSY_UDP_RECV, &b);
    const int n = std::snprintf(
        buf, size,
        "lossy_udp: pid=%d seed=%ju send seen=%ju dropped=%ju duplicated=%ju held=%ju recv seen=%ju dropped=%ju "
        "duplicated=%ju held=%ju",
        static_cast<int>(getpid()), static_cast<uintmax_t>(lossy_udp_seed()), static_cast<uintmax_t>(a.seen),
        static_cast<uintmax_t>(a.dropped), static_cast<uintmax_t>(a.duplicated), static_cast<uintmax_t>(a.held),
        static_cast<uintmax_t>(b.seen), static_cast<uintmax_t>(b.dropped), static_cast<uintmax_t>(b.duplicated),
        static_cast<uintmax_t>(b.held));
    return n > 0 ? static_cast<size_t>(n) : 0;
}

LOSSY_EXPORT void lossy_udp_print_summary(void) {
    // Nine 64-bit numbers of at most 20 digits, the pid and the fixed text stay well below 512
    // bytes, so the line is not cut.
    char line[512];
    lossy_udp_summary(line, sizeof(line));
    std::fprintf(stderr, "%s\n", line);
}
