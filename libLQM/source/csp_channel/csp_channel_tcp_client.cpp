// The socket channel's TCP connect on a readiness reactor: a non-blocking
// connect that the writable bit completes, or, with a connect time-out, a
// connect bounded by the send time-out. Windows has its own (platform/windows).
#include "common/sys_posix.h"
#include "csp_channel/csp_channel.h"
#include "utils/sys_utils.h"

#include <cerrno>

namespace nm_tarn_api {

error_code_t csp_channel::open_tcp_client() {
    const int fd = get_fd();
    timeval saved{};
    if (connecting_timeout_ != 0) {
        socklen_t len = sizeof(saved);
        if (::getsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &saved, &len) != 0) {
            return E_SYS_CALL;
        }
        timeval tv{};
        tv.tv_sec = connecting_timeout_;
        if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv)) != 0) {
            return E_SYS_CALL;
        }
    } else if (set_block_flag(fd, false) != E_OK) {
        return E_SYS_CALL;
    }
    if (local_addr_.ss_family != 0 &&
        ::bind(fd, reinterpret_cast<const sockaddr*>(&local_addr_), get_socket_addr_len(&local_addr_)) != 0) {
        return E_SYS_CALL;
    }

    const int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&target_addr_), get_socket_addr_len(&target_addr_));
    if (connecting_timeout_ != 0) {
        if (rc != 0) {
            return E_CONNECT_TIMEOUT;
        }
        if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &saved, sizeof(saved)) != 0) {
            return E_SYS_CALL;
        }
    } else if (rc != 0 && errno != EINPROGRESS) {
        return E_REFUSED;
    }
    fds_.emplace_back(fd, k_evt_writable);
    evt_fn_ = &csp_channel::handle_connect_evt;
    state_.store(CSP_STATE_OPENING, std::memory_order_release);
    return E_OK;
}

} // namespace nm_tarn_api
