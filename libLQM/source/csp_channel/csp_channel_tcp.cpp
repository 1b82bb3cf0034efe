// The stream mode of the socket channel: the listeners, the completed
// connect and the accepted connection. The connect itself is the platform's.
#include <cerrno>
#include <mutex>
#include <string>

#include "common/scope_guard.h"
#include "common/sys_posix.h"
#include "csp_channel/csp_channel.h"
#include "csp_channel_detail.h"
#include "event_engine/completion_hooks.h"
#include "event_engine/epoll.h"
#include "event_engine/events_engine.h"
#include "log/smart_log.h"
#include "utils/addr_utils.h"
#include "utils/sys_utils.h"

namespace nm_tarn_api {

namespace {

// Opens stream sockets and turns them into connected channels. A channel with a listener in its
// options registers there; the others connect or listen on their own socket. evt_fn_ holds the
// current stage: a connector waits in handle_connect_evt and a one-shot listener in
// handle_accept_evt, and both move on to handle_normal_evt, while a shared listener stays in
// handle_listen_evt and gives each new socket to a waiting acceptor. Both kinds of accept end in
// do_accept. fds_ records the watched descriptors and their events, so it has to follow each
// change of socket or event set.
constexpr int k_listen_backlog = 128;

} // namespace

error_code_t csp_channel::open_tcp(const std::shared_ptr<events_engine>& engine, scope_guard& rollback) {
    error_code_t st = E_OK;
    if (opts_.listener != nullptr) {
        st = register_with_listener();
        rollback.dismiss();
        return st;
    }
    if (conn_ == conn_type::connector) {
        st = open_tcp_client();
    } else if (conn_ == conn_type::listener || conn_ == conn_type::shared_listener) {
        st = open_tcp_server();
    } else {
        st = E_BAD_ARG;
    }
    if (st != E_OK) {
        return st;
    }
    // A failed client or server open has returned above with the rollback still armed. From here
    // the engine watches the channel.
    rollback.dismiss();
    engine->start_evt_monitor(shared_from_this());
    return E_OK;
}

error_code_t csp_channel::open_tcp_server() {
    const int fd = get_fd();
    const int one = 1;
    // Both options act on the bind, so they must be set before it.
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) != 0 ||
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof(one)) != 0) {
        return E_SYS_CALL;
    }
    // handle_listen_evt accepts until there is nothing left, and on a blocking socket that last
    // accept would hang the engine thread. The one-shot listener accepts once per readable event.
    if (conn_ == conn_type::shared_listener) {
        set_block_flag(fd, false);
    }
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&target_addr_), get_socket_addr_len(&target_addr_)) != 0 ||
        ::listen(fd, k_listen_backlog) != 0) {
        return E_SYS_CALL;
    }
    if (!fds_.empty()) {
        return E_ALREADY_PRESENT;
    }
    fds_.emplace_back(fd, k_evt_readable);
    evt_fn_ = conn_ == conn_type::shared_listener ? &csp_channel::handle_listen_evt : &csp_channel::handle_accept_evt;
    if (!completion_hooks::add_to_iocp(fd, this) || !completion_hooks::post_accept_event(fd, this, target_addr_)) {
        return E_SYS_CALL;
    }
    state_.store(CSP_STATE_OPENING, std::memory_order_release);
    return E_OK;
}

// Turns off the coalescing of small writes and asks for immediate acknowledgements. Both callers
// drop the connection if either option fails.
error_code_t csp_channel::set_tcp_nodelay_quickack(int fd) {
    const int one = 1;
    if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one)) != 0 ||
        ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof(one)) != 0) {
        return E_SYS_CALL;
    }
    return E_OK;
}

// Completes a connect in steps: read the socket's result, rule out a self connection, set the
// options, change the watched events, and only then switch the handler and announce the
// connection.
csp_channel::evt_result csp_channel::handle_connect_evt(uint32_t events) {
    const int fd = get_fd();
    SMART_LOG(LOG_LEVEL_CHECK, 0, "csp_channel[%p] thread[%u]\n", static_cast<const void*>(this), cur_tid());
    if (ee_) {
        SMART_LOG(LOG_LEVEL_CHECK, 0, "csp_channel[%p] thread[%u] ee[%p]\n", static_cast<const void*>(this), cur_tid(),
                  static_cast<const void*>(ee_.get()));
    }
    int err = 0;
    socklen_t len = sizeof(err);
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 && err == 0) {
        err = errno;
    }

    // The event mask must be exactly writable: an error or hang-up bit beside it fails the connect
    // even when SO_ERROR reads 0.
    if (err != 0 || events != k_evt_writable) {
        close_errno_ = err != 0 ? err : errno;
        close_code_ = -1;
        on_connected(-1);
        return k_evt_close;
    }
    sockaddr_storage local{};
    sockaddr_storage peer{};
    socklen_t llen = sizeof(local);
    socklen_t plen = sizeof(peer);
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &llen) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &plen) != 0) {
        return k_evt_close;
    }
    std::string lip, pip;
    uint16_t lport = 0, pport = 0;
    convert_ip_to_string(&local, lip, lport);
    convert_ip_to_string(&peer, pip, pport);
    // A connect to a local port that nobody listens on can be given that same port as its source
    // and so reach itself, for instance with port 40000 at both ends.
    if (lip == pip && lport == pport) {
        SMART_LOG(LOG_LEVEL_WARN, 0, "self connection\n");
        close_code_ = -1;
        close_errno_ = 0;
        on_connected(-1);
        return k_evt_close;
    }
    if (set_tcp_nodelay_quickack(fd) != E_OK) {
        return k_evt_close;
    }
    // The connect waited for writability alone. The poller gets the normal event set first, and
    // the loop below brings the record in fds_ into line with it.
    if (ee_->get_epoll()->modify(fd, NORMAL_EVTS, shared_from_this()) != E_OK) {
        return k_evt_close;
    }
    for (auto& fe : fds_) {
        if (std::get<0>(fe) == fd) {
            std::get<1>(fe) = NORMAL_EVTS;
        }
    }
    peer_addr_ = peer;
    peer_addr_len_ = plen;
    evt_fn_ = &csp_channel::handle_normal_evt;
    // If the state cannot move to connected, no connect notice is given.
    if (!set_connected()) {
        return k_evt_ok;
    }
    on_connected(0);
    // ee_ is tested again because on_connected is an overridable hook that may have closed the
    // channel.
    return ee_ && completion_hooks::post_read_event(fd, this) ? k_evt_ok : k_evt_close;
}

csp_channel::evt_result csp_channel::handle_accept_evt(uint32_t events) {
    const int lfd = get_fd();
    // Error or hang-up on the listening socket counts as a failed accept.
    const int nfd = events == k_evt_readable ? ee_->get_epoll()->on_accept(lfd, this) : -1;
    if (nfd < 0) {
        // errno describes the failure only if the accept was really tried. It is saved before
        // close_fd, which could overwrite it.
        const int err = events == k_evt_readable ? errno : ECONNABORTED;
        close_fd();
        on_connected(err);
        return k_evt_close;
    }
    SMART_LOG(LOG_LEVEL_INFO, 0, "events[%p] with fd[%d] switched to fd[%d] onaccept\n", static_cast<const void*>(this),
              lfd, nfd);
    // A one-shot listener serves one connection, so its listening socket is closed before the
    // channel takes over the accepted one.
    close_fd();
    return do_accept(nfd) == E_OK ? k_evt_ok : k_evt_close;
}

csp_channel::evt_result csp_channel::handle_listen_evt(uint32_t events) {
    if (events != k_evt_readable) {
        return k_evt_close;
    }
    const int lfd = get_fd();
    // One readable event can stand for several queued connections, so the loop runs until the
    // accept gives no socket. That is its normal end, and the listener stays open.
    for (;;) {
        const int nfd = ee_->get_epoll()->on_accept(lfd, this);
        if (nfd < 0) {
            break;
        }
        std::shared_ptr<csp_channel> acceptor;
        {
            std::lock_guard<std::mutex> lk(acceptor_mtx_);
            if (!acceptors_.empty()) {
                // Acceptors are served in queue order, and each leaves the queue with its socket,
                // so it gets one connection per registration.
                acceptor = std::move(acceptors_.front());
                acceptors_.pop_front();
            }
        }
        if (acceptor) {
            // Outside the lock: the acceptor's hooks may close it, which takes the lock.
            acceptor->do_accept(nfd);
            continue;
        }
        sockaddr_storage peer{};
        socklen_t plen = sizeof(peer);
        if (::getpeername(nfd, reinterpret_cast<sockaddr*>(&peer), &plen) == 0) {
            SMART_LOG(LOG_LEVEL_CHECK, 0, "events[%p] with fd[%d] accept new fd[%d] from %s but no acceptor\n",
                      static_cast<const void*>(this), lfd, nfd, convert_addr_to_string(&peer).c_str());
        } else {
            SMART_LOG(LOG_LEVEL_CHECK, 0, "events[%p] with fd[%d] accept new fd[%d] but no acceptor\n",
                      static_cast<const void*>(this), lfd, nfd);
        }
        // Nobody owns this socket, so leaving it open would leak the descriptor and keep the peer
        // connected to nothing.
        close_socket(nfd);
    }
    return k_evt_ok;
}

// Runs on the channel that will carry the connection: the one-shot listener itself, or an acceptor
// taken from a shared listener's queue. The old descriptor records are cleared before the new
// socket is entered.
error_code_t csp_channel::do_accept(int fd) {
    SMART_LOG(LOG_LEVEL_INFO, 0, "events[%p] accept fd[%d]\n", static_cast<const void*>(this), fd);
    fd_.store(fd, std::memory_order_relaxed);
    clear_fds_and_evts();
    set_block_flag(fd, false);
    if (set_tcp_nodelay_quickack(fd) != E_OK) {
        return E_SYS_CALL;
    }
    socklen_t plen = sizeof(peer_addr_);
    // A failed lookup is tolerated: the accept goes on and the stored peer length is left
    // unchanged.
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer_addr_), &plen) == 0) {
        peer_addr_len_ = plen;
    }

    const auto& ee = get_engine();
    if (opts_.listener == nullptr) {
        // A one-shot listener is already watched: the new socket joins the set directly.
        if (ee->get_epoll()->insert(fd, NORMAL_EVTS, shared_from_this()) != E_OK) {
            return E_REFUSED;
        }
        fds_.emplace_back(fd, NORMAL_EVTS);
    } else {
        // An acceptor has no monitor of its own yet. Its descriptor is recorded before monitoring
        // starts, the same order as in the open paths.
        fds_.emplace_back(fd, NORMAL_EVTS);
        ee->start_evt_monitor(shared_from_this());
    }
    evt_fn_ = &csp_channel::handle_normal_evt;
    if (!set_connected()) {
        return E_WRONG_STATE;
    }
    // Unlike in the connect handler, the read is posted before the notice, so a failed post
    // returns without on_connected having been called.
    if (!completion_hooks::post_read_event(fd, this)) {
        return E_SYS_CALL;
    }
    on_connected(0);
    return E_OK;
}
} // namespace nm_tarn_api
