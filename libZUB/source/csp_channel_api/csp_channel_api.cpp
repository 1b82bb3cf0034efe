/*
 * Turns channel events into handler calls. Received bytes go to core_, which cuts them into
 * packages and finds their handlers; connecting and closing reach the same handler map as notice
 * packages built here. on_connected gives core_ its limits and attaches the pending ring before
 * the connect notice goes out. on_closed sends its notice first and then drops half-joined
 * segments.
 */
#include "csp_channel_api/csp_channel_api.h"

#include <cstring>

#include "ZUB_common/pkg_archive.h"
#include "ZUB_common/pkg_csp_notice.h"
#include "log/smart_log.h"
#include "utils/addr_utils.h"

namespace nm_tarn_api {

namespace {

template <class NOTICE>
void init_notice(NOTICE& n, uint32_t opcode) {
    std::memset(&n, 0, sizeof(n));
    smart_pkg_archive a(reinterpret_cast<uint8_t*>(&n), sizeof(n), opcode);
    n.hdr_.len_ = sizeof(n);
    n.hdr_.pkg_len_ = sizeof(n);
}

} // namespace

std::shared_ptr<csp_channel_api> csp_channel_api::self() {
    // Null rather than a throw when the channel is not owned by a shared pointer.
    return std::static_pointer_cast<csp_channel_api>(weak_from_this().lock());
}

uint32_t csp_channel_api::on_recvdata(uint8_t* data, uint32_t len, const void* peer) {
    const proto_type p = get_proto();
    // The text is taken once, from the first data that brings an address; later datagrams from
    // other peers leave it as it is.
    if ((p == tcp || p == udp || p == ump) && peer != nullptr && core_.peer_text().empty()) {
        core_.peer_text() = convert_addr_to_string(static_cast<const sockaddr_storage*>(peer));
    }
    bool invalid = false;
    const std::shared_ptr<csp_channel_api> me = self();
    const uint32_t used = is_business_mode() ? core_.handle_data_for_biz(data, len, me, invalid)
                                             : core_.handle_data_for_trans(data, len, me, invalid);
    // An invalid buffer counts as wholly used. Datagram channels just drop it and go on, but in a
    // byte stream the next package boundary is lost, so tcp closes.
    if (invalid && p == tcp) {
        close();
    }
    // A rest of a header or more may hold whole packages, left by the package limit or by a
    // refusing handler, and no new bytes need arrive to bring them up again. The subtraction
    // cannot wrap, as core_ reports at most len.
    if (len - used >= pkg_recv_core::k_hdr_len) {
        set_renotify(10);
    }
    return used;
}

void csp_channel_api::on_connected(int code) {
    if (code == 0) {
        core_.set_recv_pkg_max(get_options().recv_pkg_max);
        core_.set_max_pkg_len(input_buffer_size());
        // Without its ring the channel closes unannounced.
        if (attach_pending_output() != E_OK) {
            return;
        }
    }
    auto it = core_.handlers().find(ZUB_OPCODE_CONNECTED);
    if (it == core_.handlers().end()) {
        SMART_LOG(LOG_LEVEL_INFO, 0, "on_connected errcode=%d\n", code);
        return;
    }
    pkg_csp_connect_notice n;
    init_notice(n, ZUB_OPCODE_CONNECTED);
    n.body_.code_ = code;
    // The notice's address fields are not aligned: fill aligned copies.
    sockaddr_storage local{};
    sockaddr_storage peer{};
    get_local_addr(local);
    get_peer_addr(peer);
    std::memcpy(&n.body_.local_addr_, &local, sizeof(local));
    std::memcpy(&n.body_.peer_addr_, &peer, sizeof(peer));
    // A copy: the handler may change the map (the sync connector does).
    const csp_pkg_handler_t fn = it->second;
    connect_peer_text_ = convert_addr_to_string(&peer);
    package_info rec{ZUB_OPCODE_CONNECTED, &n, reinterpret_cast<uint8_t*>(&n) + sizeof(n.hdr_),
                     static_cast<int>(sizeof(n.body_)), connect_peer_text_};
    fn(self(), rec);
}

void csp_channel_api::on_closed(int close_code, int close_errno) {
    auto it = core_.handlers().find(ZUB_OPCODE_CLOSED);
    if (it != core_.handlers().end()) {
        pkg_csp_close_notice n;
        init_notice(n, ZUB_OPCODE_CLOSED);
        n.body_.close_errno_ = close_errno;
        n.body_.close_code_ = close_code;
        const csp_pkg_handler_t fn = it->second;
        package_info rec{ZUB_OPCODE_CLOSED, &n, reinterpret_cast<uint8_t*>(&n) + sizeof(n.hdr_),
                         static_cast<int>(sizeof(n.body_)), std::string_view()};
        fn(self(), rec);
    }
    // Segments cut by the close must never join segments of a later connection.
    core_.clear_all();
}

// Handlers go first, so a close reported during the base unload would find none to call.
void csp_channel_api::sync_unload() {
    core_.handlers().clear();
    core_.clear_all();
    csp_channe_zub::sync_unload();
}

} // namespace nm_tarn_api
