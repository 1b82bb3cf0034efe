/*
 * Plays the far end of a TCP connection on loopback for tests. One thread polls the listener, a
 * wake socket and the open connections, cuts the received bytes into packages, records them and
 * may answer them. The other methods run on the caller's thread and share the descriptors, buffers
 * and records with the loop under mu_, and changes to connections or records made as data arrives
 * are announced through cv_. The loop polls without the lock, so it checks afterwards that a
 * descriptor is still in use.
 */
#include "scripted_peer.h"

#include <cerrno>
#include <cstring>
#include <random>

#include "common/sys_posix.h"
#include "pkg_frame.h"
#include "utils/sys_utils.h"

namespace korva_test {

namespace {

// Loops because send may take only part of the bytes. MSG_NOSIGNAL turns a write to a closed
// connection into an error instead of a SIGPIPE that would end the process. After a false return,
// some of the bytes may already have gone out.
bool send_all(int fd, const char* p, size_t n) {
    while (n > 0) {
        const ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
        if (r < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// A datagram socket connected to itself: a byte sent to it wakes the poll on
// every platform (no eventfd on Windows).
int make_wake_socket() {
    const int fd = static_cast<int>(::socket(AF_INET, SOCK_DGRAM, 0));
    if (fd < 0) {
        return -1;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    // Port 0 lets the system pick a port, getsockname writes it into a, and connecting to that
    // same address makes the socket its own peer.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
        nm_tarn_api::close_socket(fd);
        return -1;
    }
    return fd;
}

} // namespace

scripted_peer::scripted_peer(options opts) : opts_(opts) {
    nm_tarn_api::init_sock_service(); // the peer may be the process's first socket user
    // Port 0 asks for any free port. If this fails no thread is started, and the destructor copes
    // with the unset members.
    if (!listen_on(0, bind_as::listener)) {
        return;
    }
    // Made before the thread starts, because the loop reads wake_fd_ without the lock.
    wake_fd_ = make_wake_socket();
    thread_ = std::thread([this] { loop(); });
}

// Binds a loopback socket and stores it as listener or as port holder, by role. It takes mu_
// itself at the end, so callers must have released it.
bool scripted_peer::listen_on(uint16_t port, bind_as role) {
    const int family = opts_.ipv6 ? AF_INET6 : AF_INET;
    int fd = static_cast<int>(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd < 0) {
        return false;
    }
    const bool listening = role == bind_as::listener;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_storage ss{};
    socklen_t sl = 0;
    if (opts_.ipv6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
        a->sin6_family = AF_INET6;
        a->sin6_addr = in6addr_loopback;
        a->sin6_port = htons(port);
        sl = sizeof(*a);
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&ss);
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a->sin_port = htons(port);
        sl = sizeof(*a);
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), sl) != 0 || (listening && ::listen(fd, 16) != 0) ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &sl) != 0) {
        nm_tarn_api::close_socket(fd);
        return false;
    }
    // Read back from the socket, so that a port chosen by the system can be bound again later by
    // refuse.
    port_ = ntohs(opts_.ipv6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                             : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    std::lock_guard<std::mutex> lk(mu_);
    if (listening) {
        listen_fd_ = fd;
    } else {
        hold_fd_ = fd;
    }
    return true;
}

// Switches between listening and only holding the port; asking for the current state changes
// nothing and returns true. Connections already accepted are left open.
bool scripted_peer::refuse(bool on) {
    if (on) {
        {
            std::lock_guard<std::mutex> lk(mu_);
            if (listen_fd_ < 0) {
                return true;
            }
            // The loop's poll keeps the socket alive until it returns, still accepting into its
            // backlog: shut it first so it stops listening now (2: both directions everywhere).
            ::shutdown(listen_fd_, 2);
            nm_tarn_api::close_socket(listen_fd_);
            listen_fd_ = -1;
        }
        // Keep the port bound but not listening: connects are refused, and no other socket (another
        // test's listener, or a client connecting to itself) can take the port meanwhile.
        (void)listen_on(port_, bind_as::hold); // without the hold, connects are still refused
        return true;
    }
    {
        std::lock_guard<std::mutex> lk(mu_);
        if (listen_fd_ >= 0) {
            return true;
        }
        // The holder must let go of the port before a new listener can be bound to it.
        if (hold_fd_ >= 0) {
            nm_tarn_api::close_socket(hold_fd_);
            hold_fd_ = -1;
        }
    }
    return listen_on(port_, bind_as::listener);
}

// The responder is called on the loop's thread with mu_ held, so it must not call methods of this
// class that lock mu_.
void scripted_peer::set_responder(std::function<std::string(const std::string&)> fn) {
    std::lock_guard<std::mutex> lk(mu_);
    responder_ = std::move(fn);
}

scripted_peer::~scripted_peer() {
    // The order matters: set the flag, wake the poll, join, and only then close descriptors the
    // loop was using. Without the wake byte the join could wait out the 100 ms poll.
    stop_.store(true, std::memory_order_release);
    if (wake_fd_ >= 0) {
        const char one = 1;
        (void)!::send(wake_fd_, &one, 1, 0);
    }
    if (thread_.joinable()) {
        thread_.join();
    }
    {
        std::lock_guard<std::mutex> lk(mu_);
        while (conn_fd_ >= 0) {
            close_conn_locked(); // a kept connection becomes current until none is left
        }
    }
    if (hold_fd_ >= 0) {
        nm_tarn_api::close_socket(hold_fd_);
    }
    if (listen_fd_ >= 0) {
        nm_tarn_api::close_socket(listen_fd_);
    }
    if (wake_fd_ >= 0) {
        nm_tarn_api::close_socket(wake_fd_);
    }
}

std::string scripted_peer::address() const {
    return (opts_.ipv6 ? std::string("[::1]:") : std::string("127.0.0.1:")) + std::to_string(port_);
}

// The caller holds mu_. The newest kept connection takes over with its own number and partial
// input: with 1 and 2 kept and 3 current, closing 3 makes 2 current. So conn_fd_ is negative only
// once none is left.
void scripted_peer::close_conn_locked() {
    if (conn_fd_ >= 0) {
        nm_tarn_api::close_socket(conn_fd_);
        conn_fd_ = -1;
        if (!kept_.empty()) {
            conn_fd_ = kept_.back().fd;
            conn_no_ = kept_.back().no;
            inbuf_ = std::move(kept_.back().inbuf);
            kept_.pop_back();
        }
        cv_.notify_all();
    }
}

void scripted_peer::close_fd_locked(int fd) {
    if (fd == conn_fd_) {
        close_conn_locked();
        return;
    }
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
        if (it->fd == fd) {
            nm_tarn_api::close_socket(fd);
            kept_.erase(it);
            cv_.notify_all();
            return;
        }
    }
}

// Each pass takes a fresh snapshot of the descriptors under the lock and polls it unlocked. The
// 100 ms limit bounds how long a changed listener or pause goes unnoticed.
void scripted_peer::loop() {
    while (!stop_.load(std::memory_order_acquire)) {
        int lfd = -1;
        // A closed listener (refusing) is skipped: poll ignores negative descriptors.
        const short conn_evts = paused_.load(std::memory_order_acquire) ? 0 : POLLIN;
        std::vector<int> conns; // the kept connections, then the current one
        {
            std::lock_guard<std::mutex> lk(mu_);
            lfd = listen_fd_;
            for (const kept_conn& k : kept_) {
                conns.push_back(k.fd);
            }
            if (conn_fd_ >= 0) {
                conns.push_back(conn_fd_);
            }
        }
        std::vector<pollfd> fds(2 + conns.size());
        fds[0].fd = lfd;
        fds[0].events = POLLIN;
        fds[1].fd = wake_fd_;
        fds[1].events = POLLIN;
        for (size_t k = 0; k < conns.size(); ++k) {
            fds[2 + k].fd = conns[k];
            fds[2 + k].events = conn_evts;
        }
        const int n = ::poll(fds.data(), static_cast<unsigned long>(fds.size()), 100);
        if (n <= 0) {
            continue;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            {
                std::lock_guard<std::mutex> lk(mu_);
                if (lfd != listen_fd_) {
                    continue; // refused meanwhile
                }
            }
            const int nfd = static_cast<int>(::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC));
            if (nfd >= 0) {
                // Read only when poll says so; never blocks the loop.
                nm_tarn_api::set_block_flag(nfd, false);
                int one = 1;
                ::setsockopt(nfd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
                std::lock_guard<std::mutex> lk(mu_);
                if (opts_.keep_all && conn_fd_ >= 0) {
                    kept_.push_back({conn_fd_, conn_no_, std::move(inbuf_)});
                    // Cleared so that the close below does not shut the connection just kept.
                    conn_fd_ = -1;
                }
                close_conn_locked(); // without keep_all one connection at a time: the newest wins
                conn_fd_ = nfd;
                // A partial package of the previous connection must not be joined to the new one's
                // bytes.
                inbuf_.clear();
                // Numbers start at 1 and are never reused.
                conn_no_ = accepts_.fetch_add(1, std::memory_order_acq_rel) + 1;
                cv_.notify_all();
            }
            // The accept may have closed a descriptor in the snapshot, so poll anew; unread data
            // is reported again.
            continue;
        }
        // Poll reports hangups and errors even when no events are asked for, so a paused peer must
        // skip them here.
        if (conn_evts == 0) {
            continue;
        }
        for (size_t k = 2; k < fds.size(); ++k) {
            if ((fds[k].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                on_readable(conns[k - 2]);
            }
        }
    }
}

void scripted_peer::on_readable(int fd) {
    char buf[65536];
    const ssize_t r = ::recv(fd, buf, sizeof(buf), 0);
    const int e = r < 0 ? nm_tarn_api::last_sock_errno() : 0;
    if (r < 0 && (e == EAGAIN || e == EINTR)) {
        return;
    }
    std::lock_guard<std::mutex> lk(mu_);
    std::string* in = nullptr;
    size_t no = 0;
    if (fd == conn_fd_) {
        in = &inbuf_;
        no = conn_no_;
    } else {
        for (kept_conn& k : kept_) {
            if (k.fd == fd) {
                in = &k.inbuf;
                no = k.no;
            }
        }
    }
    // The bytes were received before the lock was taken, so the descriptor's owner is looked up
    // first.
    if (in == nullptr) {
        return; // closed meanwhile by another thread
    }
    // Zero is the other side's orderly close, negative an error; either way an incomplete package
    // is discarded.
    if (r <= 0) {
        close_fd_locked(fd);
        return;
    }
    in->append(buf, static_cast<size_t>(r));
    size_t off = 0;
    while (in->size() - off >= k_pkg_hdr_len) {
        // The length in the first four bytes includes the header. With packages of 100 bytes and
        // 250 bytes buffered, two are taken, off ends at 200 and the last 50 bytes wait for more.
        const uint32_t len = static_cast<uint32_t>(get_le(in->data() + off, 0, 4));
        // A length of 0 would never advance off, and any other below the header size cannot be a
        // package, so the connection is given up.
        if (len < k_pkg_hdr_len) {
            framing_error_.store(true, std::memory_order_release);
            in->clear();
            close_fd_locked(fd);
            return;
        }
        if (in->size() - off < len) {
            break;
        }
        pkgs_.emplace_back(*in, off, len);
        // Grows in step with pkgs_, so equal indexes describe the same package.
        pkg_conns_.push_back(no);
        if (opts_.echo) {
            send_all(fd, in->data() + off, len);
        }
        if (responder_) {
            const std::string reply = responder_(pkgs_.back());
            if (!reply.empty()) {
                send_all(fd, reply.data(), reply.size());
            }
        }
        off += len;
    }
    in->erase(0, off);
    cv_.notify_all();
}

bool scripted_peer::wait_connected(std::chrono::milliseconds d) {
    std::unique_lock<std::mutex> lk(mu_);
    return cv_.wait_for(lk, d, [this] { return conn_fd_ >= 0; });
}

bool scripted_peer::wait_accepts(size_t n, std::chrono::milliseconds d) {
    std::unique_lock<std::mutex> lk(mu_);
    // The count never falls, so an open connection is required as well.
    return cv_.wait_for(lk, d, [this, n] { return accepts_.load(std::memory_order_acquire) >= n && conn_fd_ >= 0; });
}

bool scripted_peer::wait_disconnected(std::chrono::milliseconds d) {
    std::unique_lock<std::mutex> lk(mu_);
    return cv_.wait_for(lk, d, [this] { return conn_fd_ < 0; });
}

bool scripted_peer::send_bytes(const std::string& bytes) {
    std::lock_guard<std::mutex> lk(mu_);
    return conn_fd_ >= 0 && send_all(conn_fd_, bytes.data(), bytes.size());
}

// The number check and the send share one lock, so no newer connection can be accepted in between.
bool scripted_peer::send_bytes_on(size_t accept_no, const std::string& bytes) {
    std::lock_guard<std::mutex> lk(mu_);
    return conn_fd_ >= 0 && accepts_.load(std::memory_order_acquire) == accept_no &&
           send_all(conn_fd_, bytes.data(), bytes.size());
}

bool scripted_peer::send_fragmented(const std::string& bytes, uint32_t seed, size_t max_piece) {
    std::mt19937 rng(seed);
    // The range must not be empty, so a maximum of 0 counts as 1. The seed makes the sizes
    // repeatable.
    std::uniform_int_distribution<size_t> piece(1, max_piece == 0 ? 1 : max_piece);
    size_t off = 0;
    while (off < bytes.size()) {
        const size_t n = std::min(piece(rng), bytes.size() - off);
        // The lock is taken per piece, so other sends can fall between pieces.
        if (!send_bytes(bytes.substr(off, n))) {
            return false;
        }
        off += n;
        if ((rng() & 7) == 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    return true;
}

// Only shuts the connection down; the loop then reads the end and closes it, which it does not do
// while paused.
void scripted_peer::drop_connection() {
    std::lock_guard<std::mutex> lk(mu_);
    if (conn_fd_ >= 0) {
        ::shutdown(conn_fd_, SHUT_RDWR);
    }
}

void scripted_peer::reset_connection() {
    std::lock_guard<std::mutex> lk(mu_);
    if (conn_fd_ >= 0) {
        // Lingering for zero seconds makes close discard unsent data and reset the connection
        // instead of ending it in order.
        const linger l{1, 0};
        ::setsockopt(conn_fd_, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
        close_conn_locked();
    }
}

bool scripted_peer::wait_packages(size_t n, std::chrono::milliseconds d) {
    std::unique_lock<std::mutex> lk(mu_);
    return cv_.wait_for(lk, d, [this, n] { return pkgs_.size() >= n; });
}

std::vector<std::string> scripted_peer::packages() {
    std::lock_guard<std::mutex> lk(mu_);
    return pkgs_;
}

std::vector<size_t> scripted_peer::package_connections() {
    std::lock_guard<std::mutex> lk(mu_);
    return pkg_conns_;
}

size_t scripted_peer::package_count() {
    std::lock_guard<std::mutex> lk(mu_);
    return pkgs_.size();
}

void scripted_peer::clear_packages() {
    std::lock_guard<std::mutex> lk(mu_);
    pkgs_.clear();
    pkg_conns_.clear();
}

} // namespace korva_test
