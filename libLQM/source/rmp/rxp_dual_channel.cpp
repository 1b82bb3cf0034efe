/*
 * Receives datagrams in batches on its own socket and passes them to the node, with an optional
 * sending half on top. open prepares the socket and ends in open_common, which registers it with
 * the completion port and the engine. on_started posts the first read notice, and internal_recv_
 * posts the next one after each batch it has read. Without a posted notice no further input is
 * reported, so a failed post ends in close.
 */
#include "rmp/rxp_dual_channel.h"

#include <cerrno>
#include <new>
#include <vector>

#include "common/sys_posix.h"
#include "event_engine/completion_hooks.h"
#include "event_engine/event_bits.h"
#include "event_engine/events_engine.h"
#include "log/smart_log.h"
#include "rmp/rmp_address.h"
#include "rmp/rmp_configure.h"
#include "rmp/rmp_node.h"

namespace nm_tarn_api {

namespace {
constexpr uint32_t k_normal_evts = k_evt_readable | k_evt_error | k_evt_hangup | k_evt_peer_hangup;
// Pins the mask, so a change to one of the event bits stops the build.
static_assert(k_normal_evts == 0x2019);

struct ump_recv_addr {
    std::string group, source, iface;
    uint16_t port = 0;
};

// "group:port,source[:port],iface", every part trimmed; the source's port is ignored.
error_code_t parse_ump_recv(const std::string& text, ump_recv_addr& out) {
    const std::vector<std::string> parts = rmp_split_trimmed(text, ',');
    if (parts.size() < 3 || rmp_parse_ip_port(parts[0], out.group, out.port) != E_OK || out.group.empty() ||
        out.port == 0) {
        return E_BAD_ARG;
    }
    out.source = rmp_strip_port(parts[1]);
    out.iface = parts[2];
    return E_OK;
}

bool transient_recv_error(int err) { return is_datagram_send_report(err) || err == ENOBUFS || err == ENOMEM; }
} // namespace

// pri_ holds this value until open_common replaces it with the configured priority.
rxp_dual_channel::rxp_dual_channel() {
    kind_ = k_kind_csp;
    pri_ = 2;
}

rxp_dual_channel::~rxp_dual_channel() = default;

// A filled fds_ marks the channel as open and refuses a second call. A failure after create_socket
// returns without closing, which leaves the close to the caller, as open_sender_channel does.
error_code_t rxp_dual_channel::open(rmp_node* node, const std::shared_ptr<events_engine>& ee, uint32_t recv_proto,
                                    const std::string& recv_addr, const rmp_configure& cfg, uint32_t send_proto,
                                    const std::string& send_addr) {
    if (node == nullptr || !ee) {
        return E_BAD_ARG;
    }
    if (!fds_.empty()) {
        return E_ALREADY_PRESENT;
    }
    // A text that is refused never makes a socket.
    if (recv_proto == k_proto_multicast) {
        // Parsed here just to check the text; open_ump_recv parses it again for use.
        ump_recv_addr a;
        if (parse_ump_recv(recv_addr, a) != E_OK) {
            return E_BAD_ARG;
        }
    } else if (recv_proto != k_proto_unicast) {
        return E_BAD_ARG;
    }
    error_code_t r = create_socket();
    if (r != E_OK) {
        return r;
    }
    r = recv_proto == k_proto_multicast ? open_ump_recv(recv_addr, cfg) : open_udp_recv(recv_addr, cfg);
    if (r != E_OK) {
        return r;
    }
    if (send_proto == k_proto_unicast || send_proto == k_proto_multicast) {
        if ((r = rxp_send_channel::open(send_proto, send_addr, cfg)) != E_OK) {
            return r;
        }
    } else if (send_proto != k_proto_none) {
        return E_BAD_ARG;
    }
    if ((r = open_common(node, ee, cfg)) != E_OK) {
        return r;
    }
    return sock_.get_sock_fd() >= 0 ? E_OK : E_NO_SOCKET;
}

// Empty text is refused, but port 0 is allowed and leaves the choice of port to the system.
error_code_t rxp_dual_channel::open_udp_recv(const std::string& addr, const rmp_configure& cfg) {
    std::string ip;
    uint16_t port = 0;
    if (addr.empty() || rmp_parse_ip_opt_port(addr, ip, port) != E_OK) {
        return E_BAD_ARG;
    }
    error_code_t r;
    if ((r = sock_.set_unblock()) != E_OK || (r = sock_.set_recv_buf_size(cfg.recv_buf_size_)) != E_OK) {
        return r;
    }
    return sock_.bind_addr(port, ip.c_str());
}

error_code_t rxp_dual_channel::open_ump_recv(const std::string& addr, const rmp_configure& cfg) {
    ump_recv_addr a;
    error_code_t r = parse_ump_recv(addr, a);
    if (r != E_OK) {
        return r;
    }
    // An empty or wildcard source means that datagrams from any source are wanted, so the group is
    // joined without a source filter.
    const bool with_source = !a.source.empty() && a.source != "0.0.0.0";
    // Bound before it joins: Windows joins only a bound socket.
    if ((r = sock_.set_reuseaddr(true)) != E_OK ||
        (r = sock_.set_group_info(a.group.c_str(), a.port, a.source.c_str(), a.iface.c_str())) != E_OK ||
        (r = sock_.set_recv_buf_size(cfg.recv_buf_size_)) != E_OK || (r = sock_.set_unblock()) != E_OK ||
        (r = sock_.bind_group()) != E_OK) {
        return r;
    }
    return with_source ? sock_.join_group_source() : sock_.join_group();
}

// fds_ is filled after the steps that can fail, so it stays empty when one of them does.
error_code_t rxp_dual_channel::open_common(rmp_node* node, const std::shared_ptr<events_engine>& ee,
                                           const rmp_configure& cfg) {
    if (!fds_.empty()) {
        return E_ALREADY_PRESENT;
    }
    const int fd = sock_.get_sock_fd();
    // The completion port is the engine's: the socket joins it once the engine is known.
    set_engine(ee);
    if (!completion_hooks::add_to_iocp(fd, this)) {
        return E_SYS_CALL;
    }
    staging_.reset(new (std::nothrow) uint8_t[static_cast<size_t>(k_slots) * k_slot_size]);
    if (!staging_) {
        return E_NO_MEMORY;
    }
    // Cuts the one staging block into equal slots: slot 3 starts at 3 * k_slot_size. They are
    // reused for batch after batch.
    for (uint32_t i = 0; i < k_slots; ++i) {
        slots_[i].iov_base = staging_.get() + static_cast<size_t>(i) * k_slot_size;
        slots_[i].iov_len = k_slot_size;
    }
    sock_.init_multi_recv_buffer(slots_, k_slots, from_);
    fds_.emplace_back(fd, k_normal_evts);
    node_ = node;
    pri_ = cfg.recv_priority_;
    // Comes last, so that the slots, fds_ and node_ are in place before the engine can deliver an
    // event.
    ee->start_evt_monitor(shared_from_this());
    return E_OK;
}

// dispatch_load_ counts the datagrams of this call, while tick_load_ adds them up over calls and
// is what the engine gets to decide on busy polling.
void rxp_dual_channel::handle_events(uint32_t bits) {
    dispatch_load_ = 0;
    const int r = input_step(bits);
    if (r != 0) {
        on_recv_failure(r);
    }
    tick_load_ += dispatch_load_;
    if (ee_) {
        ee_->try_busypolling_evt(tick_load_, *this);
    }
}

// Reads one batch without waiting for an event. It returns 0 when the batch was full, so more
// input may be waiting, and 1 when it wasn't or the receive failed.
int rxp_dual_channel::check_once() {
    if (quiet_.load(std::memory_order_relaxed) != 0) {
        quiet_.store(0, std::memory_order_relaxed);
        busy_.store(0, std::memory_order_relaxed);
    }
    dispatch_load_ = 0;
    const int r = input_step(k_evt_readable);
    if (r != 0) {
        on_recv_failure(r);
        return 1;
    }
    tick_load_ += dispatch_load_;
    return full_batch_ ? 0 : 1;
}

// Keeps the channel open for a passing receive error, as long as a new read notice can be posted.
// Other failures, a failed post among them, are stored in last_result_ and close it.
void rxp_dual_channel::on_recv_failure(int r) {
    const int err = last_errno_;
    if (r == E_RECV_FAILED && transient_recv_error(err)) {
        // A report of an earlier send or a short-lived memory squeeze: the socket still works.
        SMART_LOG(LOG_LEVEL_WARN, 0, "rxp_dual_channel[%p] fd[%d] recv failed ret=%d errno=%d, kept open\n",
                  static_cast<const void*>(this), get_sock_fd(), r, err);
        // The failed receive used up the completion port's read notice.
        if (completion_hooks::post_read_event(get_sock_fd(), this)) {
            return;
        }
        r = E_SYS_CALL;
    }
    last_result_ = r;
    SMART_LOG(LOG_LEVEL_ERR, 0, "rxp_dual_channel[%p] fd[%d] recv failed ret=%d errno=%d, closing\n",
              static_cast<const void*>(this), get_sock_fd(), r, err);
    close();
}

// Does nothing without the readable bit or after sync_unload has cleared node_. on_new_loop runs
// once per batch, ahead of its datagrams.
int rxp_dual_channel::input_step(uint32_t bits) {
    if ((bits & k_evt_readable) == 0 || node_ == nullptr) {
        return 0;
    }
    node_->on_new_loop();
    return internal_recv_();
}

int rxp_dual_channel::internal_recv_() {
    ++recv_calls_;
    const int n = sock_.recv_multi_from(lens_, k_slots);
    if (n < 0) {
        // Saved at once, because later calls may overwrite errno before on_recv_failure reads it.
        last_errno_ = errno;
        return E_RECV_FAILED;
    }
    if (n > 0) {
        ++recv_hits_;
        recv_datagrams_ += static_cast<uint64_t>(n);
    }
    const int fd = sock_.get_sock_fd();
    for (int i = 0; i < n; ++i) {
        const uint32_t len = lens_[i];
        if ((sock_.get_recv_flags(static_cast<uint32_t>(i)) & MSG_TRUNC) != 0) {
            // Longer than its slot: a cut datagram would parse as another.
            ++truncated_;
            SMART_LOG(LOG_LEVEL_WARN, 0, "rxp_dual_channel[%p] fd[%d] dropped a datagram longer than %u bytes\n",
                      static_cast<const void*>(this), fd, k_slot_size);
            continue;
        }
        // Cut datagrams were skipped above, so their bytes aren't counted here, though they do
        // count in recv_datagrams_ and in the load.
        node_->add_recv_bytes(len);
        // The pointer leads into a slot that the next receive overwrites, so the data is good for
        // the length of this call.
        node_->on_recvdata(static_cast<uint8_t*>(slots_[i].iov_base), len, &from_[i], fd);
    }
    // All k_slots filled suggests that more is queued, and check_once reports that to its caller.
    full_batch_ = static_cast<uint32_t>(n) == k_slots;
    dispatch_load_ += static_cast<uint64_t>(n);
    // Posted after an empty batch as well, since n of 0 is no failure.
    if (!completion_hooks::post_read_event(fd, this)) {
        return E_SYS_CALL;
    }
    return 0;
}

// Shuts the sending half first and then asks for the stop; the engine lets go of the channel in
// on_stopped.
error_code_t rxp_dual_channel::close() {
    rxp_send_channel::close();
    request_stop();
    return E_OK;
}

void rxp_dual_channel::on_started(bool ok) {
    // The completion port learns of input from a posted read notice only.
    if (ok && !completion_hooks::post_read_event(sock_.get_sock_fd(), this)) {
        last_result_ = E_SYS_CALL;
        SMART_LOG(LOG_LEVEL_ERR, 0, "rxp_dual_channel[%p] fd[%d] read notice not posted, closing\n",
                  static_cast<const void*>(this), get_sock_fd());
        close();
    }
}

// Passes a shared_ptr to itself, so the object stays alive during the call.
void rxp_dual_channel::on_stopped(bool ok) {
    if (ok && ee_) {
        ee_->close_evt(shared_from_this());
    }
}

// node_ is cleared before the base unloads, so input_step no longer reaches the node.
void rxp_dual_channel::sync_unload() {
    node_ = nullptr;
    event_base::sync_unload();
}

void rxp_dual_channel::handle_internal_once() {
    drop_engine();
    event_base::handle_internal_once();
}

} // namespace nm_tarn_api
