// The native trade layer's UDP path: the order socket opened at init, and a
// datagram written in its own buffer and sent from there.
#include <algorithm>
#include <cstring>
#include <string>

#include "q5_trader_api_imp.h"
#include "q5_trader_api_imp_detail.h"
#include "ts_ret_codes.h"
#include "utils/udp_socket.h"

namespace q5_api {

using namespace ns_quarlo;

namespace {
// An order insert is 112 bytes long plus its extra part, so an extra of 40 gives 152. The second
// number is how much of its body get_udp_field zeroes at the least.
constexpr std::uint32_t k_udp_order_insert_base = 112;
constexpr std::uint32_t k_udp_order_insert_zeroed = 245;

// Gives the length of the whole datagram, header included. 0 marks an opcode that has no UDP form,
// which get_udp_field refuses.
std::uint32_t udp_datagram_len(int opcode, std::uint32_t extra) {
    switch (opcode) {
        case pkg_order_cancel_req::pkg_opcode:
        case pkg_quote_order_cancel_req::pkg_opcode:
            return 235;
        case pkg_quote_order_insert_req::pkg_opcode:
            return 276;
        case pkg_all_order_cancel_req::pkg_opcode:
            return 56;
        case pkg_comb_posi_req::pkg_opcode:
            return 664;
        case pkg_udp_order_insert_req::pkg_opcode:
            return k_udp_order_insert_base + extra;
        default:
            return 0;
    }
}

} // namespace

// Without an address this succeeds and makes no socket or buffer; get_udp_field then returns null
// and post_udp_message fails.
int q5_trader_api_imp::init_udp() {
    if (udp_addr_.empty()) {
        SMART_LOG(LOG_LEVEL_CHECK, k_trade_log_module, "[UDP_SOCKET] udp_addr_ptr is invalid,use tcp.\n");
        return TS_RET_SUCC;
    }
    // The address is read first: a refused one makes nothing.
    std::string host;
    std::uint16_t port = 0;
    int r = parse_addr(udp_addr_.c_str(), host, port, true);
    if (r != TS_RET_SUCC) {
        Q5_CHECK_VAL(k_trade_log_module, "ret", r);
        Q5_CHECK_VAL(k_trade_log_module, "udp_ret", r);
        return r;
    }
    // Kept in a local until the destination, the init and the non-blocking mode have all
    // succeeded, so a failure leaves the members as they were.
    auto sock = std::make_shared<nm_tarn_api::udp_socket>(-1, 2);
    // A host name is never resolved, and no text may stand for 0.0.0.0, this host.
    if (sock->set_dest_info(host.c_str(), port) != nm_tarn_api::E_OK) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module,
                  "[UDP_SOCKET] udp_addr<%s> host<%s> is not a numeric IPv4 address.\n", udp_addr_.c_str(),
                  host.c_str());
        return TS_RET_ADDR_INVALID;
    }
    r = sock->init();
    if (r == nm_tarn_api::E_OK) {
        r = sock->set_unblock();
    }
    if (r != nm_tarn_api::E_OK) {
        Q5_CHECK_VAL(k_trade_log_module, "socket_ret", r);
        Q5_CHECK_VAL(k_trade_log_module, "udp_ret", r);
        return r;
    }
    udp_socket_ptr_ = std::move(sock);
    // The one buffer for all datagrams: a datagram must be posted before the next get_udp_field
    // overwrites it.
    udp_send_buf_.reset(new std::uint8_t[k_udp_buf_size]());
    SMART_LOG(LOG_LEVEL_CHECK, k_trade_log_module, "[UDP_SOCKET] use udp, udp_addr<%s> port<%d>.\n", host.c_str(),
              static_cast<int>(port));
    return TS_RET_SUCC;
}

// Only stores the text, so it must come before init_udp to have effect. A null clears it, which
// selects TCP.
void q5_trader_api_imp::reg_udp_addr(const char* addr) { udp_addr_ = addr != nullptr ? addr : ""; }

void* q5_trader_api_imp::get_udp_field(int opcode, std::uint32_t extra_len) {
    const std::uint32_t len = udp_datagram_len(opcode, extra_len);
    // extra_len has its own limit because the sum can wrap: 112 + 4294967290 gives 106 in 32 bits,
    // which would pass the length tests alone.
    if (!udp_send_buf_ || len == 0 || len > k_udp_buf_size || extra_len > k_udp_buf_size) {
        return nullptr;
    }
    std::uint8_t* p = udp_send_buf_.get();
    write_pkg_hdr(p, len, static_cast<std::uint32_t>(opcode));
    // An order insert with no extra is 112 bytes long, yet 245 bytes after the header are zeroed,
    // so fields past the datagram's end hold nothing from an earlier order. A longer body is
    // zeroed in full by the max below.
    const std::uint32_t body = opcode == static_cast<int>(pkg_udp_order_insert_req::pkg_opcode)
                                   ? k_udp_order_insert_zeroed
                                   : len - pkg_hdr_size;
    std::memset(p + pkg_hdr_size, 0, std::max(body, len - pkg_hdr_size));
    return p + pkg_hdr_size;
}

// Sends what get_udp_field last prepared, taking the length from the header in the buffer. Before
// the first such call the buffer is all zero, and the length test refuses it.
int q5_trader_api_imp::post_udp_message() {
    if (!udp_socket_ptr_ || !udp_send_buf_) {
        return TS_RET_SEND_FAILED;
    }
    const auto* h = reinterpret_cast<const nm_tarn_api::smart_api_pkg_hdr*>(udp_send_buf_.get());
    const std::uint32_t len = h->len_;
    if (len < pkg_hdr_size || len > k_udp_buf_size) {
        return TS_RET_SEND_FAILED;
    }
    // A send function, when set, takes the place of the socket, but the check above still requires
    // that init_udp made both socket and buffer.
    const int sent = udp_send_fn_ ? udp_send_fn_(udp_send_buf_.get(), static_cast<int>(len))
                                  : udp_socket_ptr_->send_to_dest(udp_send_buf_.get(), static_cast<int>(len));
    if (sent < 0) {
        return TS_RET_SEND_FAILED;
    }
    // A would-block or unset destination sends nothing: the order is not on its way.
    if (sent == 0) {
        SMART_LOG(LOG_LEVEL_WARN, k_trade_log_module, "post_udp_message sent nothing, len=%u\n", len);
        return TS_RET_SEND_FAILED;
    }
    return TS_RET_SUCC;
}

} // namespace q5_api
