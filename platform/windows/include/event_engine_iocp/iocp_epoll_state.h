#pragma once
// The completion-port reactor's state as a base of epoll, and the operations
// only this reactor has (the socket channel reaches them through
// completion_hooks). The engine thread waits on the port; notify and the timer
// callbacks post to it from other threads.

#include <winsock2.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <vector>

struct sockaddr;
struct sockaddr_storage;

namespace nm_tarn_api {

class epoll;
class event_base;
struct iocp_op;

class epoll_platform_state {
public:
    // Every turn waits on the port: completions come only from it.
    static constexpr unsigned k_busy_turns_per_wait = 1;
    // Timers stay on the timer queue, busy or not.
    static constexpr uint64_t k_loop_timer_max_ns = 0;

    // Associates the socket with the port; false (logged) on failure.
    bool add_to_iocp(int fd, event_base* ev);
    // One zero-byte peek receive at a time; true when one is outstanding.
    bool post_read_event(int fd, event_base* ev);
    bool post_accept_event(int listen_fd, event_base* ev, const sockaddr_storage& addr);
    // 0 when connected at once; -1 otherwise (WSAGetLastError: WSA_IO_PENDING is in progress).
    int post_connect_event(int fd, const sockaddr* peer, int len, event_base* ev);
    // The port (null before init).
    HANDLE get_port() const { return iocp_handle_; }
    // Socket operations taken neither from the port nor by release (tests).
    size_t outstanding_ops() const;

    // Tests: the next socket post fails as the system call would, with this error.
    static void fail_next_post(int wsa_error);
    // Tests: each timer callback sleeps this long before it posts.
    static void stall_timer_callbacks(unsigned ms);
    // How long deleting a timer, or the queue, waits for a callback in progress
    // (default 5 s); tests shorten it.
    static void set_callback_wait(unsigned ms);

private:
    friend class epoll;

    bool is_registered(event_base* ev) const;
    void register_event(event_base* ev);
    void unregister_event(event_base* ev);
    bool start_op(iocp_op* op);
    void finish_op(iocp_op* op);
    void* extension(int fd, const GUID& guid, void*& cache);
    iocp_op* new_op(event_base* ev, SOCKET s, int32_t mask);
    void drop_op(iocp_op* op);
    void recycle(iocp_op* op);
    void link(iocp_op* op);
    bool unlink(iocp_op* op);
    void associate(int fd, event_base* ev);
    bool take_fail(int& err);
    void delete_timer(event_base* ev);
    void release_hook_for_socket(event_base* ev);
    void add_poster(event_base* ev, std::weak_ptr<event_base> weak);
    void drop_orphan(uint64_t key);
    void forget_timer(HANDLE timer, void* slot);

    HANDLE iocp_handle_ = nullptr;
    void* accept_ex_ = nullptr;
    void* unused_ = nullptr;
    void* connect_ex_ = nullptr;
    HANDLE timer_queue_ = nullptr;
    std::set<event_base*> registered_events_;
    mutable std::recursive_mutex events_mutex_;
    // Socket operations posted and not yet taken from the port, linked through
    // their records (no allocation per post).
    iocp_op* ops_head_ = nullptr;
    size_t ops_count_ = 0;
    // Records given back, reused so that a steady receive path allocates nothing.
    std::vector<iocp_op*> free_ops_;
    // Callback records of the live timer-queue timers.
    std::set<void*> timer_slots_;
    // Events that post to the port themselves (notifications, timers), by their
    // key. Held weakly: one freed without remove is found gone, and its timer
    // deleted, when its next completion arrives.
    struct poster {
        std::weak_ptr<event_base> ev;
        HANDLE timer = nullptr;
        void* slot = nullptr;
    };
    std::unordered_map<uint64_t, poster> posters_;
    // 0 while the port is open, -1 otherwise: there is no descriptor.
    int epfd_ = -1;
};

} // namespace nm_tarn_api
