// The socket channel's receive pass: reading into the input buffer and
// handing its bytes up.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/sys_posix.h"
#include "csp_channel/csp_channel.h"
#include "csp_channel_detail.h"
#include "event_engine/completion_hooks.h"
#include "log/smart_log.h"

namespace nm_tarn_api {

csp_channel::evt_result csp_channel::internal_recv_(bool stop_short) {
    uint8_t* const buf = static_cast<uint8_t*>(in_buf_.get_data());
    const uint64_t cap = in_buf_.get_size();
    const int fd = get_fd();
    const bool dgram = is_datagram();
    // A udp listener answers the source of the last datagram it read.
    const bool named = proto_ == udp && conn_ == conn_type::listener;
    iovec iov{};
    msghdr hdr{};
    hdr.msg_iov = &iov;
    hdr.msg_iovlen = 1;
    hdr.msg_name = named ? &peer_addr_ : nullptr;
    uint64_t reads = 0;
    bool failed = false;
    for (;;) {
        const uint64_t used = in_consumed_ + in_pending_;
        const uint64_t free_tail = cap - used;
        // A datagram needs a whole slot: a shorter tail could only cut it, so
        // reading waits until on_recvdata has consumed enough.
        if (dgram ? free_tail < k_input_align : free_tail == 0) {
            if (dgram) {
                in_full_ = true;
            }
            break;
        }
        iov.iov_base = buf + used;
        iov.iov_len = free_tail;
        hdr.msg_namelen = named ? sizeof(peer_addr_) : 0;
        hdr.msg_flags = 0;
        const ssize_t n = ::recvmsg(fd, &hdr, MSG_DONTWAIT);
        if (n < 0) {
            const int e = errno;
            if (e == EINTR) {
                continue;
            }
            if (is_would_block(e)) {
                in_full_ = false;
                break;
            }
            if (dgram && is_datagram_send_report(e)) {
                // Consumed by this read; the next datagrams wait behind it.
                SMART_LOG(LOG_LEVEL_WARN, 0, "recvmsg[%p] with fd[%d] an earlier send failed, errno:%d\n",
                          static_cast<const void*>(this), fd, e);
                break;
            }
            close_errno_ = e;
            close_code_ = -1;
            SMART_LOG(LOG_LEVEL_WARN, 0, "recvmsg[%p] with fd[%d] error:%d\n", static_cast<const void*>(this), fd, e);
            failed = true;
            break;
        }
        if (n == 0) {
            close_errno_ = errno;
            close_code_ = 0;
            SMART_LOG(LOG_LEVEL_WARN, 0, "recvmsg[%p]: the peer has performed an orderly shutdown\n",
                      static_cast<const void*>(this));
            failed = true;
            break;
        }
        if (named) {
            peer_addr_len_ = hdr.msg_namelen;
        }
        if (dgram && (static_cast<uint64_t>(n) == free_tail || (hdr.msg_flags & MSG_TRUNC) != 0)) {
            SMART_LOG(LOG_LEVEL_WARN, 0, "recved overlength pkg rev_len=%zd\n", n);
            continue;
        }
        in_pending_ += static_cast<uint64_t>(n);
        ++reads;
        if (in_consumed_ + in_pending_ == cap) {
            in_full_ = true;
            break;
        }
        // A short stream read took all the socket held: the read that would
        // only say EAGAIN is skipped. Later bytes keep the descriptor readable
        // for the (level-triggered) epoll and the next busy poll.
        if (stop_short && !dgram) {
            in_full_ = false;
            break;
        }
    }
    dispatch_load_ = reads;
    if (failed) {
        return k_evt_close;
    }
    return ee_ && completion_hooks::post_read_event(fd, this) ? k_evt_ok : k_evt_close;
}

void csp_channel::deliver_input() {
    uint8_t* const buf = static_cast<uint8_t*>(in_buf_.get_data());
    if (in_pending_ > 0) {
        const uint32_t pending = static_cast<uint32_t>(std::min<uint64_t>(in_pending_, UINT32_MAX));
        const uint32_t used = on_recvdata(buf + in_consumed_, pending, &peer_addr_);
        if (used <= pending) {
            in_consumed_ += used;
            in_pending_ -= used;
        }
        if (in_pending_ == 0) {
            in_consumed_ = 0;
        }
    }
    if (in_buf_.get_size() - in_consumed_ - in_pending_ < k_input_align && in_consumed_ != 0) {
        std::memmove(buf, buf + in_consumed_, in_pending_);
        in_consumed_ = 0;
    }
}

uint32_t csp_channel::on_recvdata(uint8_t*, uint32_t length, const void*) { return length; }
void csp_channel::on_connected(int) {}
void csp_channel::on_closed(int, int) {}
} // namespace nm_tarn_api
