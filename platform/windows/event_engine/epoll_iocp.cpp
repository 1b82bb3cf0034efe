// The reactor's poller on an I/O completion port and a timer queue. Readiness
// is emulated: a socket to be read gets a zero-byte peek receive, a listener an
// AcceptEx, a connecting socket a ConnectEx; notifications and timers post a
// packet themselves. wait takes one completion and dispatches it.
#include <winsock2.h>

#include <mswsock.h>
#include <windows.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "common/sys_posix.h"
#include "event_engine/completion_hooks.h"
#include "event_engine/epoll.h"
#include "event_engine/event_base.h"
#include "event_engine/events_engine.h"
#include "event_engine/ntf_event.h"
#include "event_engine/timer_event.h"
#include "log/smart_log.h"

namespace nm_tarn_api {

// One socket operation, from its post until the port gives it back. It holds
// the event, so an event closed with an operation outstanding stays alive until
// the kernel is done with the record.
struct iocp_op {
    OVERLAPPED overlapped; // first: the port gives back its address
    std::shared_ptr<event_base> keep;
    uint64_t generation = 0;
    SOCKET socket = INVALID_SOCKET;
    SOCKET listen_socket = INVALID_SOCKET;
    int32_t mask = 0;
    bool accept = false;
    bool connect = false;
    bool linked = false;
    iocp_op* prev = nullptr;
    iocp_op* next = nullptr;
    char addresses[288];
};

namespace {

// Sockets are associated with this key; the operation record names the event.
constexpr ULONG_PTR k_socket_key = 1;
constexpr uint64_t k_no_value = ~0ULL;
constexpr DWORD k_addr_room = 144;
constexpr auto k_release_drain = std::chrono::milliseconds(200);

std::atomic<int> g_fail_next{0};
std::atomic<unsigned> g_stall_callbacks_ms{0};
std::atomic<unsigned> g_callback_wait_ms{5000};
std::atomic<int> g_next_timer_token{0};
// Keys 0 and 1 are never an event's (1: sockets).
std::atomic<uint64_t> g_next_key{2};

// What a timer-pool thread needs to post a timer's completion: the callback
// never touches the event.
struct timer_slot {
    HANDLE port;
    ULONG_PTR key;
    OVERLAPPED* overlapped;
};

VOID CALLBACK timer_queue_callback(PVOID param, BOOLEAN fired) {
    const timer_slot* s = static_cast<const timer_slot*>(param);
    if (const unsigned stall = g_stall_callbacks_ms.load(std::memory_order_relaxed)) {
        ::Sleep(stall);
    }
    if (s != nullptr && fired) {
        ::PostQueuedCompletionStatus(s->port, 0, s->key, s->overlapped);
    }
}

// Deleting a timer or the queue waits for a callback in progress: the callback
// reads its slot and posts to the port, so both must outlive it. The callback
// takes none of our locks and only posts, so the wait is short unless the pool
// is starved; past the bound it is logged and false returned, and the caller
// leaves the slot (and, for the queue, the port) alive instead of freeing them.
// The system sets the event when the callbacks have ended.
template <typename Delete>
bool delete_waiting(const char* what, Delete del, std::chrono::steady_clock::time_point until) {
    const auto t0 = std::chrono::steady_clock::now();
    HANDLE done = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (done == nullptr) {
        return del(INVALID_HANDLE_VALUE);
    }
    if (del(done)) {
        ::CloseHandle(done);
        return true;
    }
    const DWORD err = ::GetLastError();
    if (err != ERROR_IO_PENDING) {
        SMART_LOG(LOG_LEVEL_ERR, 0, "%s failed, errno=%lu: its callback may still run\n", what,
                  static_cast<unsigned long>(err));
        ::CloseHandle(done);
        return false;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (::WaitForSingleObject(done, static_cast<DWORD>(std::max<int64_t>(left.count(), 0))) == WAIT_OBJECT_0) {
        ::CloseHandle(done);
        return true;
    }
    // The system sets the event later: it stays open. The wait is this call's
    // share of a bound that several deletes may share.
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    SMART_LOG(LOG_LEVEL_ERR, 0, "%s: a timer callback still runs after %lld ms; what it uses is left allocated\n", what,
              static_cast<long long>(waited.count()));
    return false;
}

std::chrono::steady_clock::time_point callback_deadline() {
    return std::chrono::steady_clock::now() +
           std::chrono::milliseconds(g_callback_wait_ms.load(std::memory_order_relaxed));
}

bool delete_queue_timer(HANDLE queue, HANDLE timer, std::chrono::steady_clock::time_point until) {
    return delete_waiting(
        "DeleteTimerQueueTimer", [&](HANDLE ev) { return ::DeleteTimerQueueTimer(queue, timer, ev) != FALSE; }, until);
}

ULONG_PTR key_of(event_base* ev) { return static_cast<ULONG_PTR>(ev->iocp_ctx().key); }

// Until release has stopped taking notices: a notifier that has read the port
// finishes its post before the port is closed.
void wait_for_posters(iocp_event_ctx& c) {
    while (c.posting.load(std::memory_order_seq_cst) != 0) {
        std::this_thread::yield();
    }
}

DWORD cut_ms(int64_t sec, int64_t nsec) {
    const DWORD ms = static_cast<DWORD>(static_cast<uint64_t>(sec * 1000 + nsec / 1000000));
    return ms == 0 ? 1 : ms;
}

int token_of_timer() {
    // A positive stand-in for the handle, which need not fit an int.
    int t = g_next_timer_token.fetch_add(1, std::memory_order_relaxed) & 0x3fffffff;
    return t + 1;
}

} // namespace

event_platform_part::event_platform_part() : ctx_{} {
    ctx_.owner = static_cast<event_base*>(this);
    ctx_.accepted = INVALID_SOCKET;
    ctx_.associated = INVALID_SOCKET;
    ctx_.key = g_next_key.fetch_add(1, std::memory_order_relaxed);
}

// ---- state -------------------------------------------------------------------

bool epoll_platform_state::is_registered(event_base* ev) const {
    std::lock_guard<std::recursive_mutex> lk(events_mutex_);
    return registered_events_.count(ev) != 0;
}

void epoll_platform_state::register_event(event_base* ev) {
    std::lock_guard<std::recursive_mutex> lk(events_mutex_);
    registered_events_.insert(ev);
}

void epoll_platform_state::unregister_event(event_base* ev) {
    std::lock_guard<std::recursive_mutex> lk(events_mutex_);
    registered_events_.erase(ev);
}

size_t epoll_platform_state::outstanding_ops() const {
    std::lock_guard<std::recursive_mutex> lk(events_mutex_);
    return ops_count_;
}

void epoll_platform_state::fail_next_post(int wsa_error) { g_fail_next.store(wsa_error, std::memory_order_relaxed); }

void epoll_platform_state::stall_timer_callbacks(unsigned ms) {
    g_stall_callbacks_ms.store(ms, std::memory_order_relaxed);
}

void epoll_platform_state::set_callback_wait(unsigned ms) { g_callback_wait_ms.store(ms, std::memory_order_relaxed); }

bool epoll_platform_state::take_fail(int& err) {
    err = g_fail_next.exchange(0, std::memory_order_relaxed);
    return err != 0;
}

void* epoll_platform_state::extension(int fd, const GUID& guid, void*& cache) {
    if (cache != nullptr) {
        return cache;
    }
    void* fn = nullptr;
    DWORD got = 0;
    GUID id = guid;
    const int rc = ::WSAIoctl(static_cast<SOCKET>(fd), SIO_GET_EXTENSION_FUNCTION_POINTER, &id, sizeof(id), &fn,
                              sizeof(fn), &got, nullptr, nullptr);
    if (rc != 0) {
        SMART_LOG(LOG_LEVEL_ERR, 0, "get_extension_function failed, errno=%d\n", rc);
        return nullptr;
    }
    cache = fn;
    return fn;
}

iocp_op* epoll_platform_state::new_op(event_base* ev, SOCKET s, int32_t mask) {
    iocp_event_ctx& c = ev->iocp_ctx();
    std::lock_guard<std::recursive_mutex> lk(events_mutex_);
    iocp_op* op;
    if (free_ops_.empty()) {
        op = new iocp_op();
    } else {
        op = free_ops_.back();
        free_ops_.pop_back();
        *op = iocp_op();
    }
    op->keep = ev->shared_from_this();
    op->generation = ++c.generation;
    op->socket = s;
    op->mask = mask;
    c.event_mask = mask;
    c.io_value.store(static_cast<uint64_t>(s), std::memory_order_relaxed);
    c.port.store(iocp_handle_, std::memory_order_relaxed);
    c.io_pending.store(true, std::memory_order_seq_cst);
    // Before the system call: the completion may be taken before it returns.
    link(op);
    return op;
}

// A post that failed: nothing will come back, and the event may post again.
void epoll_platform_state::drop_op(iocp_op* op) {
    std::shared_ptr<event_base> ev = std::move(op->keep);
    std::lock_guard<std::recursive_mutex> lk(events_mutex_);
    ev->iocp_ctx().io_pending.store(false, std::memory_order_seq_cst);
    unlink(op);
    recycle(op);
}

void epoll_platform_state::link(iocp_op* op) {
    op->prev = nullptr;
    op->next = ops_head_;
    if (ops_head_ != nullptr) {
        ops_head_->prev = op;
    }
    ops_head_ = op;
    op->linked = true;
    ++ops_count_;
}

bool epoll_platform_state::unlink(iocp_op* op) {
    if (!op->linked) {
        return false;
    }
    if (op->prev != nullptr) {
        op->prev->next = op->next;
    } else {
        ops_head_ = op->next;
    }
    if (op->next != nullptr) {
        op->next->prev = op->prev;
    }
    op->linked = false;
    --ops_count_;
    return true;
}

void epoll_platform_state::recycle(iocp_op* op) {
    std::lock_guard<std::recursive_mutex> lk(events_mutex_);
    op->keep.reset();
    free_ops_.push_back(op);
}

void epoll_platform_state::associate(int fd, event_base* ev) {
    iocp_event_ctx& c = ev->iocp_ctx();
    if (c.associated == static_cast<SOCKET>(fd)) {
        return;
    }
    // An accepted socket reaches its first read here; a socket already
    // associated (by add_to_iocp of another event) refuses, which is harmless.
    if (::CreateIoCompletionPort(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(fd)), iocp_handle_, k_socket_key, 0) !=
        nullptr) {
        c.associated = static_cast<SOCKET>(fd);
    }
}

bool epoll_platform_state::add_to_iocp(int fd, event_base* ev) {
    if (ev == nullptr || iocp_handle_ == nullptr) {
        return false;
    }
    if (::CreateIoCompletionPort(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(fd)), iocp_handle_, k_socket_key, 0) ==
        nullptr) {
        SMART_LOG(LOG_LEVEL_ERR, 0, "CreateIoCompletionPort = %hu\n", static_cast<unsigned short>(::GetLastError()));
        return false;
    }
    ev->iocp_ctx().associated = static_cast<SOCKET>(fd);
    register_event(ev);
    return true;
}

void epoll_platform_state::add_poster(event_base* ev, std::weak_ptr<event_base> weak) {
    std::lock_guard<std::recursive_mutex> lk(events_mutex_);
    posters_[ev->iocp_ctx().key].ev = std::move(weak);
}

// The completion of an event freed without remove: its timer goes too.
void epoll_platform_state::drop_orphan(uint64_t key) {
    std::lock_guard<std::recursive_mutex> lk(events_mutex_);
    auto it = posters_.find(key);
    if (it == posters_.end()) {
        return;
    }
    forget_timer(it->second.timer, it->second.slot);
    posters_.erase(it);
}

void epoll_platform_state::release_hook_for_socket(event_base* ev) {
    iocp_event_ctx& c = ev->iocp_ctx();
    if (!c.on_release) {
        // Only an accepted socket that no channel took over is closed here; the
        // channel closes the sockets it owns, and a pending accept's socket
        // belongs to its operation record.
        c.on_release = [](event_base* owner) {
            iocp_event_ctx& oc = owner->iocp_ctx();
            if (oc.accepted != INVALID_SOCKET) {
                ::closesocket(oc.accepted);
                oc.accepted = INVALID_SOCKET;
            }
            oc.accept_family = 0;
        };
    }
}

bool epoll_platform_state::post_read_event(int fd, event_base* ev) {
    if (ev == nullptr) {
        return false;
    }
    iocp_event_ctx& c = ev->iocp_ctx();
    if (c.io_pending.load(std::memory_order_seq_cst)) {
        return true;
    }
    associate(fd, ev);
    iocp_op* op = new_op(ev, static_cast<SOCKET>(fd), static_cast<int32_t>(k_evt_readable));
    WSABUF none{0, nullptr};
    DWORD flags = MSG_PEEK;
    int err = 0;
    if (!take_fail(err)) {
        if (::WSARecv(static_cast<SOCKET>(fd), &none, 1, nullptr, &flags, &op->overlapped, nullptr) == 0) {
            return true;
        }
        err = ::WSAGetLastError();
    }
    // A datagram already waiting is longer than the empty buffer: the peek ends at
    // once with WSAEMSGSIZE, a warning that still queues its completion, like a success.
    if (err == WSA_IO_PENDING || err == WSAEMSGSIZE) {
        return true;
    }
    SMART_LOG(LOG_LEVEL_ERR, 0, "AccetpEx failed, errno=%d\n", err);
    drop_op(op);
    return false;
}

bool epoll_platform_state::post_accept_event(int listen_fd, event_base* ev, const sockaddr_storage& addr) {
    if (ev == nullptr) {
        return false;
    }
    const GUID id = WSAID_ACCEPTEX;
    auto accept_ex = reinterpret_cast<LPFN_ACCEPTEX>(extension(listen_fd, id, accept_ex_));
    if (accept_ex == nullptr) {
        return false;
    }
    const SOCKET s = ::socket(addr.ss_family, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        SMART_LOG(LOG_LEVEL_ERR, 0, "AccetpEx failed, errno=%d\n", ::WSAGetLastError());
        return false;
    }
    associate(listen_fd, ev);
    iocp_event_ctx& c = ev->iocp_ctx();
    release_hook_for_socket(ev);
    c.accept_family = addr.ss_family;
    iocp_op* op = new_op(ev, s, static_cast<int32_t>(k_evt_readable));
    op->accept = true;
    op->listen_socket = static_cast<SOCKET>(listen_fd);
    DWORD got = 0;
    int err = 0;
    if (!take_fail(err)) {
        if (accept_ex(static_cast<SOCKET>(listen_fd), s, op->addresses, 0, k_addr_room, k_addr_room, &got,
                      &op->overlapped)) {
            return true;
        }
        err = ::WSAGetLastError();
    }
    if (err == WSA_IO_PENDING) {
        return true;
    }
    SMART_LOG(LOG_LEVEL_ERR, 0, "AccetpEx failed, errno=%d\n", err);
    ::closesocket(s);
    drop_op(op);
    return false;
}

int epoll_platform_state::post_connect_event(int fd, const sockaddr* peer, int len, event_base* ev) {
    if (peer == nullptr || ev == nullptr) {
        return -1;
    }
    const GUID id = WSAID_CONNECTEX;
    auto connect_ex = reinterpret_cast<LPFN_CONNECTEX>(extension(fd, id, connect_ex_));
    if (connect_ex == nullptr) {
        return -1;
    }
    sockaddr_storage any{};
    int any_len = 0;
    if (peer->sa_family == AF_INET) {
        any_len = sizeof(sockaddr_in);
    } else if (peer->sa_family == AF_INET6) {
        any_len = sizeof(sockaddr_in6);
    } else {
        return -1;
    }
    any.ss_family = peer->sa_family;
    // ConnectEx wants a bound socket; one bound to a chosen local address keeps it.
    sockaddr_storage bound{};
    int bound_len = sizeof(bound);
    if (::getsockname(static_cast<SOCKET>(fd), reinterpret_cast<sockaddr*>(&bound), &bound_len) != 0 &&
        ::bind(static_cast<SOCKET>(fd), reinterpret_cast<const sockaddr*>(&any), any_len) != 0) {
        return -1;
    }
    associate(fd, ev);
    release_hook_for_socket(ev);
    iocp_op* op = new_op(ev, static_cast<SOCKET>(fd), static_cast<int32_t>(k_evt_writable));
    op->connect = true;
    int err = 0;
    if (!take_fail(err)) {
        if (connect_ex(static_cast<SOCKET>(fd), peer, len, nullptr, 0, nullptr, &op->overlapped)) {
            return 0; // its completion still comes through the port
        }
        err = ::WSAGetLastError();
    }
    if (err != WSA_IO_PENDING) {
        drop_op(op);
    }
    ::WSASetLastError(err);
    return -1;
}

// Deletes the timer, waiting (bounded) for a callback in progress: none posts
// for a deleted timer. A callback still running keeps its slot.
void epoll_platform_state::forget_timer(HANDLE timer, void* slot) {
    std::lock_guard<std::recursive_mutex> lk(events_mutex_);
    const bool ended =
        timer == nullptr || timer_queue_ == nullptr || delete_queue_timer(timer_queue_, timer, callback_deadline());
    if (timer_slots_.erase(slot) != 0 && ended) {
        delete static_cast<timer_slot*>(slot);
    }
}

void epoll_platform_state::delete_timer(event_base* ev) {
    iocp_event_ctx& c = ev->iocp_ctx();
    if (c.timer == nullptr) {
        return;
    }
    std::lock_guard<std::recursive_mutex> lk(events_mutex_);
    forget_timer(c.timer, c.timer_slot);
    c.timer = nullptr;
    c.timer_slot = nullptr;
    registered_events_.erase(ev);
    posters_.erase(c.key);
}

// ---- epoll -------------------------------------------------------------------

epoll::~epoll() { release(); }

bool epoll::init() {
    init_sock_service();
    iocp_handle_ = ::CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
    if (iocp_handle_ == nullptr) {
        SMART_LOG(LOG_LEVEL_ERR, 0, "CreateIoCompletionPort failed, errno=%hu\n",
                  static_cast<unsigned short>(::GetLastError()));
        return false;
    }
    timer_queue_ = ::CreateTimerQueue();
    if (timer_queue_ == nullptr) {
        SMART_LOG(LOG_LEVEL_ERR, 0, "CreateTimerQueue failed, errno=%hu\n",
                  static_cast<unsigned short>(::GetLastError()));
        ::CloseHandle(iocp_handle_);
        iocp_handle_ = nullptr;
        return false;
    }
    epfd_ = 0;
    return true;
}

void epoll::release() {
    std::lock_guard<std::recursive_mutex> lk(events_mutex_);
    // The queue first, waiting for running callbacks: no timer posts to a
    // closed (or reused) port or for a freed slot. Each timer is deleted with
    // one bound for all, so that the queue's own deletion has none left to wait
    // for (Wine waits for the queue's thread whatever event it is given). When
    // a callback outlives the bound, the queue, the slots and the port are left.
    bool callbacks_ended = true;
    if (timer_queue_ != nullptr) {
        const auto until = callback_deadline();
        for (auto& kv : posters_) {
            if (kv.second.timer == nullptr) {
                continue;
            }
            if (callbacks_ended) {
                callbacks_ended = delete_queue_timer(timer_queue_, kv.second.timer, until);
            } else {
                ::DeleteTimerQueueTimer(timer_queue_, kv.second.timer, nullptr); // stops it firing, no wait
            }
            kv.second.timer = nullptr;
        }
        HANDLE q = timer_queue_;
        callbacks_ended =
            callbacks_ended &&
            delete_waiting(
                "DeleteTimerQueueEx", [q](HANDLE ev) { return ::DeleteTimerQueueEx(q, ev) != FALSE; }, until);
        timer_queue_ = nullptr;
    }
    if (callbacks_ended) {
        for (void* s : timer_slots_) {
            delete static_cast<timer_slot*>(s);
        }
    }
    timer_slots_.clear();
    if (iocp_handle_ == nullptr) {
        return;
    }
    for (auto& kv : posters_) {
        std::shared_ptr<event_base> ev = kv.second.ev.lock();
        if (!ev) {
            continue;
        }
        iocp_event_ctx& c = ev->iocp_ctx();
        c.timer = nullptr;
        c.timer_slot = nullptr;
        HANDLE mine = iocp_handle_;
        if (c.port.compare_exchange_strong(mine, INVALID_HANDLE_VALUE, std::memory_order_seq_cst)) {
            wait_for_posters(c);
        }
    }
    posters_.clear();
    registered_events_.clear();
    // Outstanding socket operations are cancelled and taken back, so their
    // records and events are freed; one the system does not give back in time
    // is left (never freed under the kernel).
    for (iocp_op* op = ops_head_; op != nullptr; op = op->next) {
        ::CancelIoEx(reinterpret_cast<HANDLE>(op->socket), &op->overlapped);
    }
    const auto deadline = std::chrono::steady_clock::now() + k_release_drain;
    while (ops_count_ != 0 && std::chrono::steady_clock::now() < deadline) {
        DWORD bytes = 0;
        ULONG_PTR key = 0;
        OVERLAPPED* ovl = nullptr;
        ::GetQueuedCompletionStatus(iocp_handle_, &bytes, &key, &ovl, 10);
        if (ovl == nullptr || key != k_socket_key) {
            continue;
        }
        iocp_op* op = reinterpret_cast<iocp_op*>(ovl);
        if (unlink(op)) {
            if (op->accept) {
                ::closesocket(op->socket);
            }
            delete op;
        }
    }
    ops_head_ = nullptr; // any left stay with the kernel, never freed under it
    ops_count_ = 0;
    for (iocp_op* op : free_ops_) {
        delete op;
    }
    free_ops_.clear();
    if (callbacks_ended) {
        ::CloseHandle(iocp_handle_);
    }
    iocp_handle_ = nullptr;
    epfd_ = -1;
}

error_code_t epoll::insert(int, uint32_t, const std::shared_ptr<event_base>& h) {
    event_base* ev = h.get();
    iocp_event_ctx& c = ev->iocp_ctx();
    register_event(ev);
    add_poster(ev, h);
    HANDLE none = nullptr;
    if (c.port.compare_exchange_strong(none, iocp_handle_, std::memory_order_seq_cst)) {
        for (uint32_t n = c.early_notify.exchange(0, std::memory_order_seq_cst); n != 0; --n) {
            ::PostQueuedCompletionStatus(iocp_handle_, 0, key_of(ev), &c.overlapped);
        }
    }
    return E_OK;
}

error_code_t epoll::modify(int, uint32_t, const std::shared_ptr<event_base>&) { return E_OK; }

error_code_t epoll::remove(int, const std::shared_ptr<event_base>& h) {
    event_base* ev = h.get();
    iocp_event_ctx& c = ev->iocp_ctx();
    std::lock_guard<std::recursive_mutex> lk(events_mutex_);
    if (c.on_release) {
        iocp_event_ctx::hook_t hook = std::move(c.on_release);
        c.on_release = nullptr;
        hook(c.owner);
    }
    delete_timer(ev);
    registered_events_.erase(ev);
    posters_.erase(c.key);
    // Completions of operations posted before this are stale, and a reopened
    // channel posts afresh.
    ++c.generation;
    c.io_pending.store(false, std::memory_order_seq_cst);
    c.associated = INVALID_SOCKET;
    return E_OK;
}

void epoll::wait(int, int timeout_ms) {
    DWORD bytes = 0;
    ULONG_PTR key = 0;
    OVERLAPPED* ovl = nullptr;
    const BOOL ok =
        ::GetQueuedCompletionStatus(iocp_handle_, &bytes, &key, &ovl, timeout_ms < 0 ? INFINITE : timeout_ms);
    if (ovl == nullptr) {
        return;
    }
    std::lock_guard<std::recursive_mutex> lk(events_mutex_);
    if (key != k_socket_key) {
        auto it = posters_.find(static_cast<uint64_t>(key));
        if (it == posters_.end()) {
            return; // removed before its turn
        }
        std::shared_ptr<event_base> ev = it->second.ev.lock();
        if (!ev) {
            drop_orphan(static_cast<uint64_t>(key));
            return;
        }
        if (registered_events_.count(ev.get()) != 0 && ovl == &ev->iocp_ctx().overlapped) {
            ev->handle_events(static_cast<uint32_t>(ev->iocp_ctx().event_mask));
        }
        return;
    }
    iocp_op* op = reinterpret_cast<iocp_op*>(ovl);
    if (!unlink(op)) {
        return; // not ours: never expected
    }
    std::shared_ptr<event_base> ev = std::move(op->keep);
    struct give_back {
        epoll_platform_state* self;
        iocp_op* op;
        ~give_back() { self->recycle(op); }
    } done{this, op};
    iocp_event_ctx& c = ev->iocp_ctx();
    const bool current = op->generation == c.generation && registered_events_.count(ev.get()) != 0;
    if (op->accept) {
        if (!current || !ok) {
            ::closesocket(op->socket);
            c.accept_family = current ? 0 : c.accept_family; // a failing listener is not re-armed
        } else {
            SOCKET listen = op->listen_socket;
            c.context_updated = ::setsockopt(op->socket, SOL_SOCKET, SO_UPDATE_ACCEPT_CONTEXT,
                                             reinterpret_cast<const char*>(&listen), sizeof(listen)) == 0;
            c.accepted = op->socket;
        }
    } else if (op->connect && current && ok) {
        c.context_updated = ::setsockopt(op->socket, SOL_SOCKET, SO_UPDATE_CONNECT_CONTEXT, nullptr, 0) == 0;
    }
    if (!current) {
        return;
    }
    uint32_t mask = static_cast<uint32_t>(op->mask);
    if (op->connect && !ok) {
        // SO_ERROR does not carry a failed ConnectEx: the error bit and errno do.
        DWORD n = 0;
        DWORD flags = 0;
        ::WSAGetOverlappedResult(op->socket, &op->overlapped, &n, FALSE, &flags);
        map_sock_errno();
        mask |= k_evt_error;
    }
    c.io_pending.store(false, std::memory_order_seq_cst);
    ev->handle_events(mask);
}

int epoll::create_timer(timer_event& t, int) {
    iocp_event_ctx& c = t.iocp_ctx();
    delete_timer(&t);
    timer_slot* s = new timer_slot{iocp_handle_, key_of(&t), &c.overlapped};
    HANDLE h = nullptr;
    if (!::CreateTimerQueueTimer(&h, timer_queue_, timer_queue_callback, s, INFINITE, INFINITE, WT_EXECUTEDEFAULT)) {
        delete s;
        return -1;
    }
    std::lock_guard<std::recursive_mutex> lk(events_mutex_);
    timer_slots_.insert(s);
    c.timer = h;
    c.timer_slot = s;
    poster& pr = posters_[c.key];
    pr.ev = t.weak_from_this();
    pr.timer = h;
    pr.slot = s;
    c.port.store(iocp_handle_, std::memory_order_relaxed);
    c.event_mask = static_cast<int32_t>(k_evt_readable);
    registered_events_.insert(&t);
    return token_of_timer();
}

bool epoll::set_timer(timer_event& t, int64_t first_sec, int64_t first_nsec, int64_t interval_sec,
                      int64_t interval_nsec) {
    iocp_event_ctx& c = t.iocp_ctx();
    if (c.timer == nullptr || timer_queue_ == nullptr) {
        return false;
    }
    return ::ChangeTimerQueueTimer(timer_queue_, c.timer, cut_ms(first_sec, first_nsec),
                                   cut_ms(interval_sec, interval_nsec)) != FALSE;
}

void epoll::del_timer(timer_event& t) { delete_timer(&t); }

uint64_t epoll::on_timer(timer_event&) { return 1; }

int epoll::create_ntf_event(ntf_event& e, bool standalone, bool) {
    iocp_event_ctx& c = e.iocp_ctx();
    c.event_mask = static_cast<int32_t>(k_evt_readable);
    c.early_notify.store(0, std::memory_order_relaxed);
    if (!standalone) {
        // The engine's port, once the engine registers the event.
        c.port.store(nullptr, std::memory_order_seq_cst);
        return 0;
    }
    HANDLE p = ::CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
    if (p == nullptr) {
        std::printf("CreateIoCompletionPort failed, errno=%hu\n", static_cast<unsigned short>(::GetLastError()));
        return -1;
    }
    c.port.store(p, std::memory_order_seq_cst);
    // Kernel handles fit 32 bits.
    return static_cast<int>(reinterpret_cast<intptr_t>(p));
}

int64_t epoll::notify(ntf_event& e, uint64_t n) {
    iocp_event_ctx& c = e.iocp_ctx();
    c.io_value.store(n, std::memory_order_seq_cst);
    // Counted first, then taken back by this post or by the engine's
    // registration (see insert): each notification is posted exactly once.
    c.early_notify.fetch_add(1, std::memory_order_seq_cst);
    // Announced before the port is read: release and close_ntf_fd wait for it.
    c.posting.fetch_add(1, std::memory_order_seq_cst);
    struct done_posting {
        std::atomic<int>& n;
        ~done_posting() { n.fetch_sub(1, std::memory_order_seq_cst); }
    } posted{c.posting};
    HANDLE p = c.port.load(std::memory_order_seq_cst);
    if (p == INVALID_HANDLE_VALUE) {
        return -1;
    }
    uint32_t left = c.early_notify.load(std::memory_order_seq_cst);
    do {
        if (p == nullptr || left == 0) {
            return static_cast<int64_t>(sizeof(n));
        }
    } while (!c.early_notify.compare_exchange_weak(left, left - 1, std::memory_order_seq_cst));
    return ::PostQueuedCompletionStatus(p, 0, key_of(&e), &c.overlapped) ? static_cast<int64_t>(sizeof(n)) : -1;
}

uint64_t epoll::on_ntf(ntf_event& e) { return e.iocp_ctx().io_value.load(std::memory_order_seq_cst); }

error_code_t epoll::wait_ntf(ntf_event& e, uint64_t& out) {
    HANDLE p = e.iocp_ctx().port.load(std::memory_order_seq_cst);
    DWORD bytes = 0;
    ULONG_PTR key = 0;
    OVERLAPPED* ovl = nullptr;
    if (p == nullptr || p == INVALID_HANDLE_VALUE || !::GetQueuedCompletionStatus(p, &bytes, &key, &ovl, INFINITE)) {
        return E_SYS_CALL;
    }
    out = on_ntf(e);
    return E_OK;
}

void epoll::close_ntf_fd(ntf_event& e, int fd) {
    HANDLE p = e.iocp_ctx().port.exchange(INVALID_HANDLE_VALUE, std::memory_order_seq_cst);
    wait_for_posters(e.iocp_ctx());
    if (fd != 0 && p != nullptr && p != INVALID_HANDLE_VALUE) {
        ::CloseHandle(p); // a stand-alone event's own port
    }
}

int epoll::on_accept(int listen_fd, event_base* h) {
    iocp_event_ctx& c = h->iocp_ctx();
    const SOCKET s = c.accepted;
    c.accepted = INVALID_SOCKET;
    c.io_value.store(k_no_value, std::memory_order_relaxed);
    if (s != INVALID_SOCKET) {
        return static_cast<int>(s);
    }
    // The connection has been handed over: the listener takes the next one.
    if (c.accept_family != 0 && !c.io_pending.load(std::memory_order_seq_cst)) {
        sockaddr_storage addr{};
        addr.ss_family = static_cast<ADDRESS_FAMILY>(c.accept_family);
        post_accept_event(listen_fd, h, addr);
    }
    return -1;
}

// ---- the channel's hooks -----------------------------------------------------

namespace {

epoll* epoll_of(event_base* ev) {
    if (ev == nullptr) {
        return nullptr;
    }
    const std::shared_ptr<events_engine>& ee = ev->get_engine();
    return ee ? ee->get_epoll().get() : nullptr;
}

} // namespace

bool completion_hooks::add_to_iocp(int fd, event_base* ev) {
    epoll* ep = epoll_of(ev);
    return ep != nullptr && ep->add_to_iocp(fd, ev);
}

bool completion_hooks::post_accept_event(int fd, event_base* ev, const sockaddr_storage& addr) {
    epoll* ep = epoll_of(ev);
    return ep != nullptr && ep->post_accept_event(fd, ev, addr);
}

bool completion_hooks::post_read_event(int fd, event_base* ev) {
    epoll* ep = epoll_of(ev);
    return ep != nullptr && ep->post_read_event(fd, ev);
}

} // namespace nm_tarn_api
