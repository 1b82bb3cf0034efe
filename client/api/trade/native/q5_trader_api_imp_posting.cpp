// The native trade layer's requests: a slot of the endpoint's output ring by
// opcode, and its post.
#include <cstring>
#include <mutex>

#include "q5_trader_api_imp.h"
#include "q5_trader_api_imp_detail.h"
#include "ts_ret_codes.h"

namespace q5_api {

using namespace ns_quarlo;

// Inlined into both takers: the zeroing one stays one call, as before.
template <bool Zeroed>
[[gnu::always_inline]] inline rb_field_t q5_trader_api_imp::take_rb_field(int opcode, std::uint8_t ep_type) {
    // The sign is tested before the cast, which would turn a negative opcode into a large
    // valid-looking number. The result of find_pkg below is used without a null test and relies on
    // this size check having turned unknown opcodes away.
    const std::uint32_t size = opcode < 0 ? 0 : request_slot_size(static_cast<std::uint32_t>(opcode));
    if (size == 0) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "get_rb_field opcode<%d> is wrong!\n", opcode);
        return {nullptr, TS_RET_INTERNAL_ERROR};
    }
    // Most of the choice is the package's own: ep_type counts only for a package allowed on both
    // links, where any value but trade means query. The cast needs the other pkg_ep values to
    // equal the channel type numbers.
    const pkg_ep fixed = find_pkg(static_cast<std::uint32_t>(opcode))->ep;
    const std::uint8_t type = fixed == pkg_ep::trade_or_query
                                  ? (ep_type == E_CHANNEL_TYPE_TRADE ? E_CHANNEL_TYPE_TRADE : E_CHANNEL_TYPE_QUERY)
                                  : static_cast<std::uint8_t>(fixed);
    base_ep* ep = ep_for(type);
    if (ep == nullptr) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "param err endep_ptr_\n");
        return {nullptr, TS_RET_INTERNAL_ERROR};
    }
    nm_tarn_api::csp_channel_api* ch = ep->output_chan();
    std::uint8_t* p = ch != nullptr ? ch->alloc_output_message_slot(size, 0) : nullptr;
    if (p == nullptr) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module,
                  "alloc_output_message_slot buf is null!ep_type=%u,csp_chan_state=%u\n", static_cast<unsigned>(type),
                  ch != nullptr ? static_cast<unsigned>(ch->get_state()) : 0u);
        return {nullptr, TS_RET_INTERNAL_ERROR};
    }
    // The header carries the whole slot size, however little of the body the caller fills. The
    // caller gets the address just past it, and nothing goes out before post_message.
    write_pkg_hdr(p, size, static_cast<std::uint32_t>(opcode));
    if (Zeroed) {
        std::memset(p + pkg_hdr_size, 0, size - pkg_hdr_size);
    }
    return {p + pkg_hdr_size, TS_RET_SUCC};
}

rb_field_t q5_trader_api_imp::get_rb_field(int opcode, std::uint8_t ep_type, std::uint16_t /*extra*/) {
    return take_rb_field<true>(opcode, ep_type);
}

// The body may hold bytes of an earlier message, so the caller must write all of it before
// posting.
rb_field_t q5_trader_api_imp::get_rb_field_unzeroed(int opcode, std::uint8_t ep_type) {
    return take_rb_field<false>(opcode, ep_type);
}

// The caller must name the link its slot came from, since a package fixed to one link takes its
// slot there whatever ep_type was asked for. A channel that is not connected fails the post before
// the slot is advanced.
int q5_trader_api_imp::post_message(std::uint8_t ep_type) {
    const bool trade = ep_type == E_CHANNEL_TYPE_TRADE;
    base_ep* ep = ep_for(ep_type);
    nm_tarn_api::csp_channel_api* ch = ep != nullptr ? ep->output_chan() : nullptr;
    if (ch == nullptr) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module,
                  trade ? "[post_trade_message] get_output_chan_api ptr is nullptr !\n"
                        : "[post_query_message] get_output_chan_api ptr is nullptr !\n");
        return TS_RET_INTERNAL_ERROR;
    }
    if (ch->get_state() == nm_tarn_api::CSP_STATE_CONNECTED && ch->inc_output_message_slot(0)) {
        return TS_RET_SUCC;
    }
    SMART_LOG(
        LOG_LEVEL_ERR, k_trade_log_module,
        trade ? "q5_trader_api_imp::post_trade_message fail \n" : "q5_trader_api_imp::post_query_message fail \n");
    return TS_RET_INTERNAL_ERROR;
}

int q5_trader_api_imp::post_trade_message() { return post_message(E_CHANNEL_TYPE_TRADE); }
int q5_trader_api_imp::post_query_message() { return post_message(E_CHANNEL_TYPE_QUERY); }

// Unlike handle_kick, this takes no link lock itself between the slot and its post.
int q5_trader_api_imp::send_pkg(std::uint32_t opcode, const void* body, std::uint32_t len, std::uint16_t ep_type) {
    if (ep_type != E_CHANNEL_TYPE_TRADE && ep_type != E_CHANNEL_TYPE_QUERY) {
        Q5_CHECK(k_trade_log_module, "E_CHANNEL_TYPE_TRADE == ep_type || E_CHANNEL_TYPE_QUERY == ep_type");
        return TS_RET_INPUT_PARAM_ERROR;
    }
    // A body longer than its slot would be written past the package.
    const std::uint32_t slot = request_slot_size(opcode);
    // With a body of 100 bytes in the slot, a len of 100 passes and 101 is refused; a shorter one
    // leaves zeros behind it. A null body is accepted only with len 0. An opcode with no slot
    // passes this test and is turned away by get_rb_field.
    if (slot != 0 && (len > slot - pkg_hdr_size || (len != 0 && body == nullptr))) {
        Q5_CHECK(k_trade_log_module, "len <= body_size");
        return TS_RET_INPUT_PARAM_ERROR;
    }
    const rb_field_t dst = get_rb_field(static_cast<int>(opcode), static_cast<std::uint8_t>(ep_type), 0);
    if (dst.first == nullptr) {
        Q5_CHECK(k_trade_log_module, "nullptr != dst");
        return TS_RET_INTERNAL_ERROR;
    }
    if (len != 0) {
        std::memcpy(dst.first, body, len);
    }
    // Read from the slot and not from the caller's body, which may be shorter than the struct; the
    // slot is zeroed past what was copied. It must come before the post, after which the slot is
    // the channel's, and so that the name is in place when the login answer loads the file.
    if (opcode == pkg_login_req::pkg_opcode) {
        // The private-flow file is named from the account this layer logged in with.
        const auto* req = static_cast<const pkg_login_req*>(dst.first);
        std::lock_guard<std::mutex> lk(login_account_mu_);
        login_account_.assign(req->account_id_, ::strnlen(req->account_id_, sizeof(req->account_id_)));
    }
    // Callers get one code for a failed post; the code from post_message appears only in the log.
    const int r = post_message(static_cast<std::uint8_t>(ep_type));
    if (r != TS_RET_SUCC) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "send_pkg fail,real ret:%d.opcode=0x%x,ep=%u\n", r, opcode,
                  static_cast<unsigned>(ep_type));
        return TS_RET_SEND_FAILED;
    }
    return TS_RET_SUCC;
}

} // namespace q5_api
