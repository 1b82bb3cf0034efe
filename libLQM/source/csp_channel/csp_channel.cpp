#include "csp_channel/csp_channel.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "common/scope_guard.h"
#include "common/smart_utils.h"
#include "common/sys_posix.h"
#include "csp_channel/csp_address.h"
#include "data_struct/itc_mgr.h"
#include "data_struct/itc_reader.h"
#include "event_engine/completion_hooks.h"
#include "event_engine/epoll.h"
#include "event_engine/events_engine.h"
#include "log/smart_log.h"
#include "rmp/flow_controller.h"
#include "rmp/rmp_address.h"
#include "utils/addr_utils.h"
#include "utils/sys_utils.h"

namespace nm_tarn_api {

namespace {

constexpr uint64_t k_input_align = 4096;
constexpr int k_listen_backlog = 128;

uint32_t cur_tid() { return get_cur_thread_id(); }

bool is_would_block(int err) { return err == EAGAIN || err == EWOULDBLOCK; }

// An IPv4 text, or the any-address for an empty one; false for anything else.
bool ipv4_or_any(const std::string& text, in_addr& out) {
    if (text.empty()) {
        out.s_addr = htonl(INADDR_ANY);
        return true;
    }
    return ::inet_pton(AF_INET, text.c_str(), &out) == 1;
}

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

// ---- ntf_event_csp --------------------------------------------------------

csp_channel::ntf_event_csp::~ntf_event_csp() = default;

void csp_channel::ntf_event_csp::handle_ntf(uint64_t) {
    csp_channel* owner = owner_.load(std::memory_order_acquire);
    // Signals before the connection is up are dropped; the next signal or
    // check_once picks the blocks up.
    if (owner != nullptr && owner->get_state() == CSP_STATE_CONNECTED) {
        owner->handle_events(k_evt_writable);
    }
}

void csp_channel::ntf_event_csp::on_started(bool ok) {
    SMART_LOG(LOG_LEVEL_INFO, 0, "ntf_event_csp[%p] with fd[%d] for csp[%p] inserted into epoll ret=%d\n",
              static_cast<const void*>(this), get_fd(),
              static_cast<const void*>(owner_.load(std::memory_order_relaxed)), ok ? 1 : 0);
    ntf_event::on_started(ok);
    if (started_cb_) {
        started_cb_(ok);
    }
}

void csp_channel::ntf_event_csp::on_stopped(bool ok) {
    ntf_event::on_stopped(ok);
    // Never reopened: give the descriptor back even when the removal failed,
    // not when the ring's writer drops its last reference at its next commit.
    close_fd();
}

// ---- construction ---------------------------------------------------------

csp_channel::csp_channel() {
    kind_ = k_kind_csp;
    pri_ = 2;
}

csp_channel::~csp_channel() {
    close_fd();
    release_outputs();
    std::lock_guard<std::mutex> lk(acceptor_mtx_);
    acceptors_.clear();
}

uint32_t csp_channel::get_socket_addr_len(const sockaddr_storage* a) {
    if (a == nullptr) {
        return 0;
    }
    if (a->ss_family == AF_INET) {
        return sizeof(sockaddr_in);
    }
    if (a->ss_family == AF_INET6) {
        return sizeof(sockaddr_in6);
    }
    return 0;
}

void csp_channel::close_fd() {
    const int fd = fd_.exchange(-1, std::memory_order_relaxed);
    if (fd >= 0) {
        close_socket(fd);
    }
}

error_code_t csp_channel::socket_name(int (*name_fn)(int, sockaddr*, socklen_t*), sockaddr_storage& out) const {
    const int fd = get_fd();
    if (get_state() != CSP_STATE_CONNECTED || fd < 0) {
        return E_WRONG_STATE;
    }
    socklen_t len = sizeof(out);
    return name_fn(fd, reinterpret_cast<sockaddr*>(&out), &len) == 0 ? E_OK : E_SYS_CALL;
}

error_code_t csp_channel::get_local_addr(sockaddr_storage& out) const { return socket_name(::getsockname, out); }

error_code_t csp_channel::get_peer_addr(sockaddr_storage& out) const { return socket_name(::getpeername, out); }

// ---- opening --------------------------------------------------------------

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

error_code_t csp_channel::datagram_up(uint32_t evts) {
    const int fd = get_fd();
    fds_.emplace_back(fd, evts);
    evt_fn_ = &csp_channel::handle_normal_evt;
    if (!completion_hooks::add_to_iocp(fd, this)) {
        return E_SYS_CALL;
    }
    // on_connected(0) follows in on_started, on the engine thread.
    state_.store(CSP_STATE_CONNECTED, std::memory_order_release);
    return E_OK;
}

error_code_t csp_channel::open_udp() {
    const int fd = get_fd();
    // Both bind with the length of an IPv4 address: an IPv6 target fails here.
    if (conn_ == conn_type::listener) {
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&target_addr_), sizeof(sockaddr_in)) != 0) {
            return E_SYS_CALL;
        }
    } else if (conn_ == conn_type::connector) {
        peer_addr_ = target_addr_;
        peer_addr_len_ = get_socket_addr_len(&target_addr_);
        sockaddr_in any{};
        any.sin_family = AF_INET;
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof(any)) != 0) {
            return E_SYS_CALL;
        }
    } else {
        return E_BAD_ARG;
    }
    return datagram_up(NORMAL_EVTS);
}

error_code_t csp_channel::open_ump() {
    group_addr_ = sockaddr_in{};
    group_addr_.sin_family = AF_INET;
    group_addr_.sin_port = reinterpret_cast<const sockaddr_in*>(&target_addr_)->sin_port;
    group_addr_.sin_addr.s_addr = ip_pton(addr_text_.c_str());
    if (conn_ == conn_type::connector) {
        return open_ump_client();
    }
    if (conn_ == conn_type::listener) {
        return open_ump_server();
    }
    return E_BAD_ARG;
}

error_code_t csp_channel::open_ump_client() {
    const int fd = get_fd();
    in_addr iface{};
    in_addr source{};
    if (!ipv4_or_any(ump_second_, iface) || !ipv4_or_any(ump_third_, source)) {
        return E_BAD_ARG;
    }
    mreq_ = ip_mreq{};
    mreq_.imr_multiaddr = group_addr_.sin_addr;
    mreq_.imr_interface = iface;
    mreq_source_ = ip_mreq_source{};
    mreq_source_.imr_multiaddr = group_addr_.sin_addr;
    mreq_source_.imr_interface = iface;
    mreq_source_.imr_sourceaddr = source;
    has_source_ = !ump_third_.empty();
    const int one = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) != 0) {
        return E_SYS_CALL;
    }
    // Bound before it joins: Windows joins only a bound socket.
    sockaddr_in local = group_addr_;
    local.sin_addr = multicast_bind_addr(group_addr_.sin_addr);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0) {
        return E_SYS_CALL;
    }
    const int joined = has_source_
                           ? ::setsockopt(fd, IPPROTO_IP, IP_ADD_SOURCE_MEMBERSHIP, &mreq_source_, sizeof(mreq_source_))
                           : ::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq_, sizeof(mreq_));
    if (joined != 0) {
        return E_SYS_CALL;
    }
    joined_ = true;
    return datagram_up(NORMAL_EVTS);
}

error_code_t csp_channel::open_ump_server() {
    const int fd = get_fd();
    std::memcpy(&peer_addr_, &group_addr_, sizeof(group_addr_));
    peer_addr_len_ = sizeof(group_addr_);
    // "ip[:port]", either part may be empty.
    const size_t colon = ump_second_.find(':');
    std::string ip = ump_second_.substr(0, colon);
    ip = smart_string_trim(ip);
    uint16_t port = 0;
    if (colon != std::string::npos && colon + 1 < ump_second_.size() &&
        rmp_parse_port(ump_second_.substr(colon + 1), port) != E_OK) {
        return E_BAD_ARG;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    if (!ipv4_or_any(ip, local.sin_addr)) {
        return E_BAD_ARG;
    }
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0) {
        return E_SYS_CALL;
    }
    const int loop = opts_.loop_back;
    const int ttl = static_cast<int>(opts_.multicast_ttl);
    const int sndbuf = static_cast<int>(opts_.send_buf_size);
    if (::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof(loop)) != 0 ||
        ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof(ttl)) != 0 ||
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof(sndbuf)) != 0) {
        return E_SYS_CALL;
    }
    if (!ip.empty() && ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &local.sin_addr, sizeof(local.sin_addr)) != 0) {
        return E_SYS_CALL;
    }
    error_code_t st = set_block_flag(fd, false);
    if (st != E_OK) {
        return st;
    }
    flow_.reset(new (std::nothrow) flow_controller(opts_.send_pps, 1000));
    if (!flow_) {
        return E_NO_MEMORY;
    }
    if ((st = datagram_up(SENDER_EVTS)) != E_OK) {
        return st;
    }
    SMART_LOG(LOG_LEVEL_DEBUG, 0, "group_addr:[%s],local_addr:[%s],loopback:%d,ttl:%d,send_buf_size:%u\n",
              convert_addr_to_string(&group_addr_).c_str(), ump_second_.c_str(), loop, ttl, opts_.send_buf_size);
    return E_OK;
}

void csp_channel::drop_membership() {
    if (!joined_) {
        return;
    }
    joined_ = false;
    const int fd = get_fd();
    if (has_source_) {
        ::setsockopt(fd, IPPROTO_IP, IP_DROP_SOURCE_MEMBERSHIP, &mreq_source_, sizeof(mreq_source_));
    } else {
        ::setsockopt(fd, IPPROTO_IP, IP_DROP_MEMBERSHIP, &mreq_, sizeof(mreq_));
    }
}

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
    rollback.dismiss();
    engine->start_evt_monitor(shared_from_this());
    return E_OK;
}

error_code_t csp_channel::open_tcp_server() {
    const int fd = get_fd();
    const int one = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) != 0 ||
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof(one)) != 0) {
        return E_SYS_CALL;
    }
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

error_code_t csp_channel::set_tcp_nodelay_quickack(int fd) {
    const int one = 1;
    if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one)) != 0 ||
        ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof(one)) != 0) {
        return E_SYS_CALL;
    }
    return E_OK;
}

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
    if (!set_connected()) {
        return k_evt_ok;
    }
    on_connected(0);
    return ee_ && completion_hooks::post_read_event(fd, this) ? k_evt_ok : k_evt_close;
}

csp_channel::evt_result csp_channel::handle_accept_evt(uint32_t events) {
    const int lfd = get_fd();
    // Error or hang-up on the listening socket counts as a failed accept.
    const int nfd = events == k_evt_readable ? ee_->get_epoll()->on_accept(lfd, this) : -1;
    if (nfd < 0) {
        const int err = events == k_evt_readable ? errno : ECONNABORTED;
        close_fd();
        on_connected(err);
        return k_evt_close;
    }
    SMART_LOG(LOG_LEVEL_INFO, 0, "events[%p] with fd[%d] switched to fd[%d] onaccept\n", static_cast<const void*>(this),
              lfd, nfd);
    close_fd();
    return do_accept(nfd) == E_OK ? k_evt_ok : k_evt_close;
}

csp_channel::evt_result csp_channel::handle_listen_evt(uint32_t events) {
    if (events != k_evt_readable) {
        return k_evt_close;
    }
    const int lfd = get_fd();
    for (;;) {
        const int nfd = ee_->get_epoll()->on_accept(lfd, this);
        if (nfd < 0) {
            break;
        }
        std::shared_ptr<csp_channel> acceptor;
        {
            std::lock_guard<std::mutex> lk(acceptor_mtx_);
            if (!acceptors_.empty()) {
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
        close_socket(nfd);
    }
    return k_evt_ok;
}

error_code_t csp_channel::do_accept(int fd) {
    SMART_LOG(LOG_LEVEL_INFO, 0, "events[%p] accept fd[%d]\n", static_cast<const void*>(this), fd);
    fd_.store(fd, std::memory_order_relaxed);
    clear_fds_and_evts();
    set_block_flag(fd, false);
    if (set_tcp_nodelay_quickack(fd) != E_OK) {
        return E_SYS_CALL;
    }
    socklen_t plen = sizeof(peer_addr_);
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
        fds_.emplace_back(fd, NORMAL_EVTS);
        ee->start_evt_monitor(shared_from_this());
    }
    evt_fn_ = &csp_channel::handle_normal_evt;
    if (!set_connected()) {
        return E_WRONG_STATE;
    }
    if (!completion_hooks::post_read_event(fd, this)) {
        return E_SYS_CALL;
    }
    on_connected(0);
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

// ---- closing --------------------------------------------------------------

error_code_t csp_channel::close() {
    SMART_LOG(LOG_LEVEL_CHECK, 0, "csp_channel[%p] with fd[%d] start close channel thread[%u]\n",
              static_cast<const void*>(this), get_fd(), cur_tid());
    const uint8_t st = get_state();
    if (st != CSP_STATE_OPENING && st != CSP_STATE_CONNECTED) {
        return E_WRONG_STATE;
    }
    if (is_reliable()) {
        const error_code_t r = close_reliable();
        if (r != E_OK) {
            return r;
        }
    }
    return real_close();
}

error_code_t csp_channel::real_close() {
    // Only one caller moves the state on: close() may race the engine thread's own close.
    uint8_t st = get_state();
    do {
        if (st != CSP_STATE_OPENING && st != CSP_STATE_CONNECTED) {
            return E_OK;
        }
    } while (!state_.compare_exchange_weak(st, CSP_STATE_CLOSING, std::memory_order_acq_rel));

    // A waiting acceptor must not be handed a connection after it closed.
    if (st == CSP_STATE_OPENING && opts_.listener != nullptr) {
        unregister_from_listener();
    }
    if (proto_ == ump) {
        drop_membership();
    }

    std::shared_ptr<events_engine> ee = get_engine_safe();
    if (!ee) {
        detach_outputs();
        close_fd();
        state_.store(CSP_STATE_CLOSED, std::memory_order_release);
        return E_OK;
    }
    // The readers leave their rings in on_stopped, on the engine thread, so a
    // send pass never runs on blocks the writer may already reuse.
    {
        std::lock_guard<std::mutex> lk(outputs_mtx_);
        for (const auto& evt : out_evts_) {
            ee->stop_evt_monitor(evt);
        }
    }
    ee->stop_evt_monitor(shared_from_this());
    return E_OK;
}

bool csp_channel::set_connected() {
    // A close from another thread may have moved the state on meanwhile.
    uint8_t expected = CSP_STATE_OPENING;
    return state_.compare_exchange_strong(expected, CSP_STATE_CONNECTED, std::memory_order_acq_rel);
}

void csp_channel::detach_outputs() {
    for (size_t i = 0; i < out_readers_.size(); ++i) {
        out_mgrs_[i]->remove_reader(out_readers_[i]);
        out_readers_[i]->remove_event(out_evts_[i]);
    }
}

void csp_channel::on_stopped(bool ok) {
    SMART_LOG(LOG_LEVEL_INFO, 0, "csp_channel[%p] with fd[%d] removed from epoll ret=%d\n",
              static_cast<const void*>(this), get_fd(), ok ? 1 : 0);
    detach_outputs();
    close_fd();
    state_.store(CSP_STATE_CLOSED, std::memory_order_release);
    if (ee_) {
        ee_->close_evt(shared_from_this());
    }
    if (!ok) {
        SMART_LOG(LOG_LEVEL_WARN, 0, "remove from epoll fail\n");
    }
}

void csp_channel::handle_internal_once() {
    SMART_LOG(LOG_LEVEL_CHECK, 0, "csp_channel[%p] with fd[%d] engine close channel thread[%u]\n",
              static_cast<const void*>(this), get_fd(), cur_tid());
    rest_ptr_ = nullptr;
    rest_len_ = 0;
    cur_out_ = 0;
    out_pending_ = false;
    in_full_ = false;
    event_base::handle_internal_once();
    const int code = close_code_;
    const int err = close_errno_;
    close_code_ = 0;
    close_errno_ = 0;
    on_closed(code, err);
}

error_code_t csp_channel::reopen(const std::shared_ptr<events_engine>& engine) {
    SMART_LOG(LOG_LEVEL_CHECK, 0, "csp_channel[%p] with fd[%d] ee[%p] reopen thread[%u]\n",
              static_cast<const void*>(this), get_fd(), static_cast<const void*>(engine.get()), cur_tid());
    if (proto_ != tcp || get_state() != CSP_STATE_CLOSED || !is_closed() || !in_buf_.is_open()) {
        return E_REFUSED;
    }
    clear();
    scope_guard rollback([this] { rollback_open(false); });
    if (!engine) {
        return E_BAD_ARG;
    }
    set_engine(engine);
    in_consumed_ = in_pending_ = 0;
    if (opts_.listener == nullptr) {
        const error_code_t st = create_socket();
        if (st != E_OK) {
            return st;
        }
    }
    return open_tcp(engine, rollback);
}

error_code_t csp_channel::reset(const std::shared_ptr<events_engine>& engine, const std::string& address) {
    if (get_state() != CSP_STATE_CLOSED || address.empty()) {
        return E_REFUSED;
    }
    const error_code_t st = parse_address(address, target_addr_, local_addr_, addr_text_, port_);
    return st != E_OK ? st : reopen(engine);
}

void csp_channel::release_outputs() {
    for (auto& e : out_evts_) {
        e->detach();
        e->sync_unload();
    }
    std::lock_guard<std::mutex> lk(outputs_mtx_);
    out_readers_.clear();
    out_mgrs_.clear();
    out_evts_.clear();
    send_idx_.clear();
    limit_.clear();
    sent_idx_.clear();
}

void csp_channel::clear() {
    drop_engine();
    release_outputs();
    clear_fds_and_evts();
}

void csp_channel::sync_unload() {
    event_base::sync_unload();
    if (is_reliable()) {
        unload_reliable();
    }
    detach_outputs(); // breaks the reader <-> manager references
    release_outputs();
}

uint64_t csp_channel::get_pending_data_count() const { return is_reliable() ? reliable_pending() : in_pending_; }

// ---- output channels ------------------------------------------------------

error_code_t csp_channel::set_output_mgr(const std::shared_ptr<itc_mgr>& mgr, const std::string& reader_name,
                                         std::function<void(bool)> on_started) {
    const std::shared_ptr<events_engine>& ee = get_engine();
    if (ee) {
        SMART_LOG(LOG_LEVEL_CHECK, 0, "csp_channel[%p] with fd[%d] ee[%p] state[%d] set_output_mgr thread[%u]\n",
                  static_cast<const void*>(this), get_fd(), static_cast<const void*>(ee.get()), get_state(), cur_tid());
    }
    const uint8_t st = get_state();
    if (st == CSP_STATE_CLOSING || st == CSP_STATE_CLOSED) {
        return E_WRONG_STATE;
    }
    if (!mgr) {
        return E_BAD_ARG;
    }
    if (!ee) {
        return E_WRONG_STATE;
    }
    if (std::find(out_mgrs_.begin(), out_mgrs_.end(), mgr) != out_mgrs_.end()) {
        return E_ALREADY_PRESENT;
    }
    if (proto_ == rmp && !out_readers_.empty()) {
        return E_BAD_ARG;
    }
    std::shared_ptr<itc_reader> reader = mgr->add_reader(k_no_limit, reader_name, false);
    if (!reader) {
        return E_NOT_OPEN; // the ring is not open yet
    }
    const error_code_t r = set_output_reader(mgr, reader, std::move(on_started));
    if (r != E_OK) {
        mgr->remove_reader(reader);
    }
    return r;
}

error_code_t csp_channel::set_output_reader(const std::shared_ptr<itc_mgr>& mgr,
                                            const std::shared_ptr<itc_reader>& reader,
                                            std::function<void(bool)> on_started) {
    const std::shared_ptr<events_engine>& ee = get_engine();
    if (!mgr || !reader) {
        return E_BAD_ARG;
    }
    const uint8_t st = get_state();
    if (!ee || st == CSP_STATE_CLOSING || st == CSP_STATE_CLOSED) {
        return E_WRONG_STATE;
    }
    if (std::find(out_readers_.begin(), out_readers_.end(), reader) != out_readers_.end()) {
        return E_ALREADY_PRESENT;
    }
    if (proto_ == rmp && !out_readers_.empty()) {
        return E_BAD_ARG;
    }
    // The node sends from this ring; refused before anything is attached.
    if (is_reliable_sender()) {
        const error_code_t r = reliable_init_send_wnd(mgr, reader);
        if (r != E_OK) {
            return r;
        }
    }
    std::shared_ptr<ntf_event_csp> evt;
    try {
        evt = std::make_shared<ntf_event_csp>(this, std::move(on_started));
    } catch (...) {
        return E_EVENT_NOT_MADE;
    }
    if (evt->open(ee, true) != E_OK) {
        return E_EVENT_NOT_OPEN;
    }
    if (!reader->add_event(evt)) {
        evt->detach();
        ee->stop_evt_monitor(evt);
        return E_EVENT_NOT_OPEN;
    }
    const uint64_t seq = reader->get_reader_seq();
    {
        std::lock_guard<std::mutex> lk(outputs_mtx_);
        out_evts_.push_back(evt);
        send_idx_.push_back(seq);
        sent_idx_.push_back(seq);
        limit_.push_back(k_no_limit);
        out_readers_.push_back(reader);
        out_mgrs_.push_back(mgr);
    }
    evt->notify(1); // a first send pass follows at once
    return E_OK;
}

std::shared_ptr<itc_mgr> csp_channel::get_output_mgr(uint16_t i) const {
    std::lock_guard<std::mutex> lk(outputs_mtx_);
    return i < out_mgrs_.size() ? out_mgrs_[i] : nullptr;
}

std::shared_ptr<itc_reader> csp_channel::get_output_reader(uint16_t i) const {
    std::lock_guard<std::mutex> lk(outputs_mtx_);
    return i < out_readers_.size() ? out_readers_[i] : nullptr;
}

error_code_t csp_channel::set_output_chan_max_can_send(uint16_t i, uint64_t limit, bool notify) {
    if (is_reliable()) {
        if (i != 0) {
            return E_BAD_ARG;
        }
        if (rmp_limit_.exchange(limit, std::memory_order_relaxed) != limit) {
            if (notify && !out_evts_.empty()) {
                out_evts_[0]->notify(1);
            }
        }
        return E_OK;
    }
    if (i >= limit_.size()) {
        return E_BAD_ARG;
    }
    if (limit_[i] != limit) {
        limit_[i] = limit;
        if (notify && i < out_evts_.size()) {
            out_evts_[i]->notify(1);
        }
    }
    return E_OK;
}

uint64_t csp_channel::get_output_chan_sent_idx(uint16_t i) const {
    if (i >= sent_idx_.size()) {
        return 0;
    }
    return is_reliable_sender() && rmp_ ? reliable_sent_idx() : sent_idx_[i];
}

error_code_t csp_channel::set_mock_mode(bool on) {
    if (!is_ump_sender()) {
        return E_WRONG_MODE;
    }
    if (on == mock_mode_) {
        return E_OK;
    }
    mock_mode_ = on;
    for (const auto& r : out_readers_) {
        r->re_notify();
    }
    return E_OK;
}

void csp_channel::flush(uint32_t visits) {
    const evt_result r = internal_send_(opts_.send_iov_max, visits);
    SMART_LOG(LOG_LEVEL_DEBUG, 0, "flush return errorcode=%d\n", static_cast<int>(r));
}

// ---- dispatch -------------------------------------------------------------

void csp_channel::handle_events(uint32_t events) {
    dispatch_load_ = 0;
    const evt_result r = evt_fn_ ? (this->*evt_fn_)(events) : k_evt_close;
    if (r == k_evt_ok) {
        if (out_pending_ && !out_evts_.empty()) {
            out_evts_[0]->notify(1);
        }
        tick_load_ += dispatch_load_;
        if (ee_) {
            ee_->try_busypolling_evt(tick_load_, *this);
        }
        return;
    }
    if (is_datagram()) {
        // A datagram socket outlives a failed read or send (a refused earlier datagram, say).
        SMART_LOG(LOG_LEVEL_WARN, 0, "csp_channel[%p] with fd[%d] error in handle_events thread[%u]\n",
                  static_cast<const void*>(this), get_fd(), cur_tid());
        return;
    }
    SMART_LOG(LOG_LEVEL_CHECK, 0, "csp_channel[%p] with fd[%d] start close in handle_events thread[%u]\n",
              static_cast<const void*>(this), get_fd(), cur_tid());
    close();
}

int csp_channel::check_once() {
    if (get_state() != CSP_STATE_CONNECTED) {
        return k_check_idle;
    }
    if (quiet_.load(std::memory_order_relaxed)) {
        quiet_.store(0, std::memory_order_relaxed);
        busy_.store(0, std::memory_order_relaxed);
    }
    dispatch_load_ = 0;
    const evt_result r = evt_fn_ ? (this->*evt_fn_)(k_evt_readable | k_evt_writable) : k_evt_close;
    if (r != k_evt_ok) {
        SMART_LOG(LOG_LEVEL_CHECK, 0, "csp_channel[%p] with fd[%d] start close in check_once thread[%u]\n",
                  static_cast<const void*>(this), get_fd(), cur_tid());
        close();
        return k_check_idle;
    }
    tick_load_ += dispatch_load_;
    if (in_full_) {
        return k_check_input_full;
    }
    return out_pending_ ? k_check_busy : k_check_idle;
}

csp_channel::evt_result csp_channel::handle_normal_evt(uint32_t events) {
    if ((events & k_evt_readable) && is_ump_sender()) {
        events &= ~k_evt_readable; // a multicast sender never reads
    }
    if (events & k_evt_readable) {
        events &= ~k_evt_readable;
        // After a hang-up, read to the end so its cause is seen now.
        const evt_result r = internal_recv_((events & (k_evt_error | k_evt_hangup | k_evt_peer_hangup)) == 0);
        // Bytes read before a failure (the peer's last words before its
        // shutdown) still go up before the channel closes.
        deliver_input();
        if (r != k_evt_ok) {
            SMART_LOG(LOG_LEVEL_WARN, 0, "internal_recv_ return error\n");
            return r;
        }
    }
    if (events & k_evt_writable) {
        if (internal_send_(opts_.send_iov_max, opts_.send_visit_min) != k_evt_ok) {
            SMART_LOG(LOG_LEVEL_WARN, 0, "internal_send_ return error\n");
            return k_evt_close;
        }
        events &= ~k_evt_writable;
    }
    // A hang-up while the input buffer is full leaves bytes in the socket: keep
    // reading on later turns; the read of the end closes the channel.
    if (in_full_ && !(events & k_evt_error)) {
        return k_evt_ok;
    }
    return events != 0 ? k_evt_close : k_evt_ok;
}

// ---- receiving ------------------------------------------------------------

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

// ---- sending --------------------------------------------------------------

void csp_channel::check_cur_weight() {
    uint64_t load = 0;
    for (size_t i = 0; i < out_readers_.size(); ++i) {
        const uint64_t w = out_readers_[i]->writer_get_idx();
        if (limit_[i] > w) {
            load += out_readers_[i]->get_unread_blk_cnt();
        } else if (limit_[i] > send_idx_[i]) {
            load += limit_[i] - send_idx_[i];
        }
    }
    for (auto& e : out_evts_) {
        e->set_dispatch_load(load);
    }
}

void csp_channel::move_to_next_output_channel() {
    ++cur_out_;
    if (cur_out_ >= out_readers_.size()) {
        cur_out_ = 0;
    }
}

csp_channel::evt_result csp_channel::internal_send_(uint32_t iov_max, uint32_t visits) {
    const size_t n = out_readers_.size();
    if (n == 0) {
        return k_evt_ok;
    }
    check_cur_weight();
    msghdr hdr{};
    if (proto_ != tcp) {
        hdr.msg_name = &peer_addr_;
        hdr.msg_namelen = peer_addr_len_;
    }
    if (flow_) {
        flow_clock_us_ = events_engine::steady_ns() / 1000u;
    }
    if (cur_out_ >= n) {
        cur_out_ = 0;
    }
    size_t empty = 0;
    const size_t max_visits = std::max<size_t>(n, visits);
    for (size_t v = 0; v < max_visits && empty < n; ++v) {
        const send_step r = send_one_output_channel(iov_max, hdr, empty);
        if (r == k_send_stop) {
            break;
        }
        if (r == k_send_failed) {
            return k_evt_close;
        }
    }
    out_pending_ = empty != n;
    return k_evt_ok;
}

csp_channel::send_step csp_channel::send_one_output_channel(uint32_t iov_max, msghdr& hdr, size_t& empty) {
    const uint16_t c = cur_out_;
    // A partly sent block finishes first whatever the limit says now: the
    // stream already holds its first bytes.
    if (rest_len_ != 0) {
        const send_step r = internal_send_left_data(hdr);
        if (r != k_send_sent) {
            return r;
        }
    }
    if (send_idx_[c] >= limit_[c]) {
        ++empty;
        move_to_next_output_channel();
        return k_send_idle;
    }
    if (mock_mode_ && is_ump_sender()) {
        return send_in_mock_mode(empty);
    }
    return internal_send_new_data(iov_max, hdr, empty);
}

uint32_t csp_channel::take_tokens() {
    if (!flow_) {
        return UINT32_MAX;
    }
    const uint32_t tokens = flow_->get_token(flow_clock_us_);
    if (tokens == 0) {
        SMART_LOG(LOG_LEVEL_DEBUG, 0, "csp no token\n");
    } else {
        SMART_LOG(LOG_LEVEL_DEBUG, 0, "csp token=%u\n", tokens);
    }
    return tokens;
}

csp_channel::send_step csp_channel::send_in_mock_mode(size_t& empty) {
    const uint16_t c = cur_out_;
    itc_reader& reader = *out_readers_[c];
    const uint64_t target = std::min<uint64_t>(reader.writer_get_idx(), limit_[c]);
    uint64_t k = 0;
    if (send_idx_[c] < target) {
        k = target - send_idx_[c];
        send_idx_[c] = sent_idx_[c] = target;
    }
    reader.reader_blk_done(static_cast<uint32_t>(k));
    move_to_next_output_channel();
    if (reader.writer_get_idx() <= send_idx_[c]) {
        ++empty;
        return k_send_idle;
    }
    return k_send_sent;
}

csp_channel::send_step csp_channel::send_failed(int err) {
    if (err == EINTR) {
        return k_send_idle;
    }
    if (is_would_block(err)) {
        return k_send_stop;
    }
    close_errno_ = err;
    close_code_ = -1;
    SMART_LOG(LOG_LEVEL_WARN, 0, "sendmsg[%p] error errcode=%d\n", static_cast<const void*>(this), err);
    return k_send_failed;
}

csp_channel::send_step csp_channel::internal_send_new_data(uint32_t iov_max, msghdr& hdr, size_t& empty) {
    const uint16_t c = cur_out_;
    itc_reader& reader = *out_readers_[c];
    uint64_t run = 0;
    iovec* iov = reader.itc_get_the_data(send_idx_[c], run);
    if (iov == nullptr || run == 0) {
        ++empty;
        move_to_next_output_channel();
        return k_send_idle;
    }
    empty = 0;
    const uint32_t tokens = take_tokens();
    if (tokens == 0) {
        return k_send_stop;
    }
    uint64_t k = std::min<uint64_t>({run, iov_max, tokens});
    if (limit_[c] != k_no_limit) {
        k = std::min(k, limit_[c] - send_idx_[c]);
    }

    hdr.msg_iov = iov;
    hdr.msg_iovlen = k;
    const ssize_t m = ::sendmsg(get_fd(), &hdr, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (m < 0) {
        return send_failed(errno);
    }

    // Whole blocks sent; a block cut short keeps its rest for the next pass.
    uint64_t left = static_cast<uint64_t>(m);
    uint64_t whole = 0;
    for (; whole < k; ++whole) {
        if (left < iov[whole].iov_len) {
            if (left > 0) {
                rest_ptr_ = static_cast<uint8_t*>(iov[whole].iov_base) + left;
                rest_len_ = iov[whole].iov_len - left;
            }
            break;
        }
        left -= iov[whole].iov_len;
    }
    send_idx_[c] += whole;
    sent_idx_[c] = send_idx_[c];
    if (reader.writer_get_idx() <= send_idx_[c]) {
        ++empty;
    }
    reader.reader_blk_done(static_cast<uint32_t>(whole));
    if (flow_) {
        flow_->consume(static_cast<uint32_t>(whole));
    }
    if (rest_len_ != 0) {
        return k_send_stop;
    }
    move_to_next_output_channel();
    return k_send_sent;
}

csp_channel::send_step csp_channel::internal_send_left_data(msghdr& hdr) {
    const uint16_t c = cur_out_;
    if (take_tokens() == 0) {
        return k_send_stop;
    }
    iovec iov{rest_ptr_, rest_len_};
    hdr.msg_iov = &iov;
    hdr.msg_iovlen = 1;
    const ssize_t m = ::sendmsg(get_fd(), &hdr, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (m < 0) {
        return send_failed(errno);
    }
    if (static_cast<uint64_t>(m) < rest_len_) {
        rest_ptr_ += m;
        rest_len_ -= static_cast<uint64_t>(m);
        return k_send_stop;
    }
    rest_ptr_ = nullptr;
    rest_len_ = 0;
    ++send_idx_[c];
    sent_idx_[c] = send_idx_[c];
    out_readers_[c]->reader_blk_done(1);
    if (flow_) {
        flow_->consume(1);
    }
    return k_send_sent;
}

} // namespace nm_tarn_api
