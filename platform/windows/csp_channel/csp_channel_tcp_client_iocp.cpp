// The socket channel's TCP connect on the completion port: a ConnectEx whose
// completion calls the channel with the writable bit. With a connect time-out
// the opening thread waits for it with select, bounded by the time-out.
#include <winsock2.h>

#include "common/sys_posix.h"
#include "csp_channel/csp_channel.h"
#include "event_engine/epoll.h"
#include "event_engine/events_engine.h"
#include "utils/sys_utils.h"

namespace nm_tarn_api {

error_code_t csp_channel::open_tcp_client() {
    const int fd = get_fd();
    const std::shared_ptr<events_engine>& ee = get_engine();
    if (!ee || set_block_flag(fd, connecting_timeout_ != 0) != E_OK) {
        return E_SYS_CALL;
    }
    fds_.emplace_back(fd, k_evt_writable);
    evt_fn_ = &csp_channel::handle_connect_evt;
    if (local_addr_.ss_family != 0 && ::bind(static_cast<SOCKET>(fd), reinterpret_cast<const sockaddr*>(&local_addr_),
                                             static_cast<int>(get_socket_addr_len(&local_addr_))) != 0) {
        return E_SYS_CALL;
    }
    // Before the post: the engine thread may take the completion before the post
    // returns, and only moves an opening channel on to connected.
    state_.store(CSP_STATE_OPENING, std::memory_order_release);
    epoll& ep = *ee->get_epoll();
    if (!ep.add_to_iocp(fd, this)) {
        return E_SYS_CALL;
    }
    if (ep.post_connect_event(fd, reinterpret_cast<const sockaddr*>(&target_addr_),
                              static_cast<int>(get_socket_addr_len(&target_addr_)), this) != 0) {
        int e = ::WSAGetLastError();
        if (connecting_timeout_ != 0 && e == WSA_IO_PENDING) {
            fd_set rd, wr, ex;
            FD_ZERO(&rd);
            FD_ZERO(&wr);
            FD_ZERO(&ex);
            FD_SET(static_cast<SOCKET>(fd), &rd);
            FD_SET(static_cast<SOCKET>(fd), &wr);
            FD_SET(static_cast<SOCKET>(fd), &ex);
            timeval tv{};
            tv.tv_sec = static_cast<long>(connecting_timeout_);
            const int n = ::select(0, &rd, &wr, &ex, &tv);
            if (n < 0) {
                ep.remove(fd, shared_from_this());
                return E_SYS_CALL;
            }
            if (n == 0 || FD_ISSET(static_cast<SOCKET>(fd), &ex)) {
                e = -1;
            }
        }
        if (e != WSA_IO_PENDING) {
            // The connect still outstanding completes after the caller closes the
            // socket; it must not reach this channel, reopened or not.
            ep.remove(fd, shared_from_this());
            return E_CONNECT_TIMEOUT;
        }
    }
    return E_OK;
}

} // namespace nm_tarn_api
