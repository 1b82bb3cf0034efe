// Opening the socket channel: the address, the input buffer and the socket,
// then the protocol's own step; on_started finishes it on the engine thread.
#include <mutex>
#include <string>

#include "common/scope_guard.h"
#include "common/smart_utils.h"
#include "csp_channel/csp_address.h"
#include "csp_channel/csp_channel.h"
#include "csp_channel_detail.h"
#include "event_engine/completion_hooks.h"
#include "event_engine/events_engine.h"
#include "log/smart_log.h"
#include "rmp/flow_controller.h"

namespace nm_tarn_api {

namespace {

// The second and third fields of a multicast text: after the first ',' and,
// when there is a second one, after it.
void ump_fields(const std::string& text, std::string& first, std::string& second, std::string& third) {
    const size_t c1 = text.find(',');
    first = text.substr(0, c1);
    second.clear();
    third.clear();
    if (c1 == std::string::npos) {
        return;
    }
    const size_t c2 = text.find(',', c1 + 1);
    second = text.substr(c1 + 1, c2 == std::string::npos ? std::string::npos : c2 - c1 - 1);
    if (c2 != std::string::npos) {
        third = text.substr(c2 + 1);
    }
    second = smart_string_trim(second);
    third = smart_string_trim(third);
}

} // namespace

void csp_channel::rollback_open(bool free_buffer) {
    drop_engine();
    close_fd();
    if (free_buffer && in_buf_.is_open()) {
        in_buf_.close();
    }
    clear_fds_and_evts();
    evt_fn_ = nullptr;
    flow_.reset();
    joined_ = false; // the membership went with the socket
    mock_mode_ = false;
    state_.store(CSP_STATE_CLOSED, std::memory_order_release);
}

error_code_t csp_channel::create_socket() {
    const int fd = ::socket(target_addr_.ss_family, proto_ == tcp ? SOCK_STREAM : SOCK_DGRAM, 0);
    if (fd < 0) {
        SMART_LOG(LOG_LEVEL_ERR, 0, "csp_channel[%p] socket() failed\n", static_cast<const void*>(this));
        return E_CREATE_FD;
    }
    fd_.store(fd, std::memory_order_relaxed);
    if (proto_ != tcp) {
        ignore_port_unreachable(fd);
    }
    SMART_LOG(LOG_LEVEL_CHECK, 0, "csp_channel[%p] create fd[%d]\n", static_cast<const void*>(this), fd);
    return E_OK;
}

error_code_t csp_channel::register_with_listener() {
    csp_channel* l = opts_.listener;
    {
        std::lock_guard<std::mutex> lk(l->acceptor_mtx_);
        l->acceptors_.push_back(std::static_pointer_cast<csp_channel>(shared_from_this()));
    }
    state_.store(CSP_STATE_OPENING, std::memory_order_release);
    return E_OK;
}

void csp_channel::unregister_from_listener() {
    csp_channel* l = opts_.listener;
    if (l == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> lk(l->acceptor_mtx_);
    l->acceptors_.remove_if([this](const std::shared_ptr<csp_channel>& a) { return a.get() == this; });
}

error_code_t csp_channel::open(const std::shared_ptr<events_engine>& engine, proto_type proto, conn_type conn,
                               const std::string& address, uint32_t buffer_size, const void* options) {
    if (get_state() != CSP_STATE_CLOSED) {
        return E_WRONG_STATE;
    }
    if (!engine || address.empty() || (conn == conn_type::shared_listener && proto != tcp)) {
        return E_BAD_ARG;
    }
    if (proto == rup || proto == rmp) {
        if (conn != conn_type::listener && conn != conn_type::connector) {
            return E_BAD_ARG;
        }
        proto_ = proto;
        conn_ = conn;
        return open_reliable(engine, address, buffer_size, options);
    }
    if (proto != tcp && proto != udp && proto != ump) {
        SMART_LOG(LOG_LEVEL_ERR, 0, "csp_channel[%p] transport %u is not supported\n", static_cast<const void*>(this),
                  static_cast<unsigned>(proto));
        return E_BAD_ARG;
    }
    const auto* o = static_cast<const csp_options*>(options);
    if (o != nullptr && o->listener != nullptr &&
        (conn != conn_type::listener || o->listener->get_ct() != conn_type::shared_listener)) {
        return E_BAD_ARG;
    }
    // The input buffer outlives a normal close: this object was opened before;
    // reconnecting is reopen's job. Refused before anything changes.
    if (in_buf_.is_open()) {
        return E_ALREADY_PRESENT;
    }

    scope_guard rollback([this] { rollback_open(true); });
    set_engine(engine);
    proto_ = proto;
    conn_ = conn;
    error_code_t st = E_OK;
    if (proto == ump) {
        // Only the group is an address; the other fields are read by the role's step.
        std::string group;
        ump_fields(address, group, ump_second_, ump_third_);
        local_addr_ = sockaddr_storage{};
        st = parse_sockaddr_storage(group, true, target_addr_, &addr_text_, &port_);
        if (st == E_OK && target_addr_.ss_family != AF_INET) {
            st = E_BAD_ARG; // IPv4 only
        }
    } else {
        st = parse_address(address, target_addr_, local_addr_, addr_text_, port_);
    }
    if (st != E_OK) {
        return st;
    }
    if (o != nullptr) {
        if (o->send_visit_min == 0 || o->send_iov_max == 0 || o->recv_pkg_max == 0 || o->send_pps == 0) {
            return E_BAD_ARG;
        }
        opts_ = *o;
    }
    const bool acceptor = opts_.listener != nullptr;
    if (!acceptor && (st = create_socket()) != E_OK) {
        return st;
    }
    const uint64_t size = (static_cast<uint64_t>(buffer_size) + k_input_align - 1) / k_input_align * k_input_align;
    if ((st = in_buf_.open(size, k_input_align, false)) != E_OK) {
        return st;
    }
    in_consumed_ = in_pending_ = 0;

    if (proto_ == tcp) {
        return open_tcp(engine, rollback);
    }
    if ((st = proto_ == udp ? open_udp() : open_ump()) != E_OK) {
        return st;
    }
    rollback.dismiss();
    engine->start_evt_monitor(shared_from_this());
    return E_OK;
}
void csp_channel::on_started(bool ok) {
    SMART_LOG(LOG_LEVEL_CHECK, 0, "csp_channel[%p] with fd[%d] inserted into epoll ret=%d thread[%u]\n",
              static_cast<const void*>(this), get_fd(), ok ? 1 : 0, cur_tid());
    event_base::on_started(ok);
    if (ok) {
        // A datagram channel is up since open; its owner attaches output rings
        // here, on the engine thread that sends from them.
        if (is_datagram() && get_state() == CSP_STATE_CONNECTED) {
            // The completion port learns of input from a posted read notice only.
            if (!is_ump_sender() && !completion_hooks::post_read_event(get_fd(), this)) {
                SMART_LOG(LOG_LEVEL_ERR, 0, "csp_channel[%p] fd[%d] read notice not posted\n",
                          static_cast<const void*>(this), get_fd());
            }
            on_connected(0);
        }
        return;
    }
    close_fd();
    state_.store(CSP_STATE_CLOSED, std::memory_order_release);
    detach_outputs();
    if (ee_) {
        for (const auto& evt : out_evts_) {
            ee_->stop_evt_monitor(evt);
        }
        ee_->close_evt(shared_from_this());
    }
}
} // namespace nm_tarn_api
