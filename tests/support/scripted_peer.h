#pragma once
// A scripted front for package-channel tests: a TCP server on a loopback
// address with an ephemeral port that records every package it receives
// (framed by its own header decoder), optionally echoes them, and sends
// whatever bytes a test scripts, whole or in fragments.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korva_test {

class scripted_peer {
public:
    struct options {
        bool echo = false; // send every received package straight back
        bool ipv6 = false; // listen on ::1 instead of 127.0.0.1
        // Keep every accepted connection instead of only the newest: packages are
        // read from all, answers go back on the one the package came on, and the
        // newest live one is the current connection.
        bool keep_all = false;
    };

    scripted_peer() : scripted_peer(options{}) {}
    explicit scripted_peer(options opts);
    ~scripted_peer();
    scripted_peer(const scripted_peer&) = delete;
    scripted_peer& operator=(const scripted_peer&) = delete;

    bool ok() const { return listen_fd_ >= 0; }
    uint16_t port() const { return port_; }
    // The address text a channel connects to: "127.0.0.1:port" or "[::1]:port".
    std::string address() const;

    bool wait_connected(std::chrono::milliseconds d);
    bool wait_disconnected(std::chrono::milliseconds d);
    size_t accept_count() const { return accepts_.load(std::memory_order_acquire); }
    // Until the n-th connection is accepted and current (after a drop, the old
    // one may still look current for a moment).
    bool wait_accepts(size_t n, std::chrono::milliseconds d);

    // Blocking sends on the current connection; false without one.
    bool send_bytes(const std::string& bytes);
    // Only while the current connection is the accept_no-th: what belongs to a connection never
    // reaches the one after it.
    bool send_bytes_on(size_t accept_no, const std::string& bytes);
    // Cuts bytes into random pieces of 1..max_piece bytes (seeded), each sent
    // alone with TCP_NODELAY and a short pause so the reader sees them apart.
    bool send_fragmented(const std::string& bytes, uint32_t seed, size_t max_piece);
    // Ends the current connection (orderly shutdown).
    void drop_connection();
    // Closes the connection abortively: the client reads ECONNRESET.
    void reset_connection();
    // While on, connects are refused (the listener is closed; the port is kept for later).
    bool refuse(bool on);
    // Called on the peer's thread for every whole package received (after it is
    // recorded); what it returns is sent back at once.
    void set_responder(std::function<std::string(const std::string&)> fn);
    // While on, nothing is read: what the client sends waits in the kernel and its rings.
    void pause_reading(bool on) { paused_.store(on, std::memory_order_release); }

    bool wait_packages(size_t n, std::chrono::milliseconds d);
    std::vector<std::string> packages();
    size_t package_count();
    // Beside packages(): the accept number (1, 2, ...) of the connection each came on.
    std::vector<size_t> package_connections();
    void clear_packages();
    // A package header with len < 44 was received (framing broken).
    bool framing_error() const { return framing_error_.load(std::memory_order_acquire); }

private:
    void loop();
    void on_readable(int fd);
    void close_conn_locked();
    void close_fd_locked(int fd);
    // Binds the loopback port; a listener, or with hold a bound socket that refuses connects.
    enum class bind_as { listener, hold };
    bool listen_on(uint16_t port, bind_as role);

    options opts_;
    int listen_fd_ = -1;
    int hold_fd_ = -1; // bound, not listening, while connects are refused
    int wake_fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<size_t> accepts_{0};
    std::atomic<bool> framing_error_{false};
    std::atomic<bool> paused_{false};

    std::mutex mu_; // guards conn_fd_, the packages and the condition
    std::condition_variable cv_;
    int conn_fd_ = -1;
    std::vector<std::string> pkgs_;
    std::string inbuf_; // peer thread only
    size_t conn_no_ = 0;
    std::vector<size_t> pkg_conns_;
    // keep_all: the connections accepted before the current one, oldest first.
    struct kept_conn {
        int fd;
        size_t no;
        std::string inbuf;
    };
    std::vector<kept_conn> kept_;
    std::function<std::string(const std::string&)> responder_;

    std::thread thread_;
};

} // namespace korva_test
