#include "csp_channel_api/csp_channe_zub.h"

#include <algorithm>
#include <cerrno>

#include "ZUB_common/smart_api_pkg_hdr.h"
#include "csp_channel/engine_call.h"
#include "data_struct/itc_mgr.h"
#include "log/smart_log.h"

namespace nm_tarn_api {

csp_channe_zub::csp_channe_zub() = default;
csp_channe_zub::~csp_channe_zub() = default;

uint8_t* csp_channe_zub::alloc_output_message_slot(uint32_t size, int /*flag*/) {
    if (get_state() != CSP_STATE_CONNECTED) {
        return nullptr;
    }
    itc_mgr* m = out_mgr_.load(std::memory_order_acquire);
    if (m == nullptr) {
        return nullptr;
    }
    iovec* v = m->writer_get_one_blk();
    if (v == nullptr || v->iov_len < size) {
        return nullptr;
    }
    if (size != 0) {
        v->iov_len = size;
    }
    cur_blk_ = v;
    cur_mgr_ = m;
    return static_cast<uint8_t*>(v->iov_base);
}

bool csp_channe_zub::inc_output_message_slot(int /*flag*/) {
    if (get_state() != CSP_STATE_CONNECTED) {
        return false;
    }
    itc_mgr* m = out_mgr_.load(std::memory_order_acquire);
    // The block must come from the ring writers are given now.
    if (m == nullptr || m != cur_mgr_ || cur_blk_ == nullptr) {
        return false;
    }
    const uint32_t blk_size = static_cast<uint32_t>(m->get_blk_size());
    auto* h = static_cast<smart_api_pkg_hdr*>(cur_blk_->iov_base);
    h->src_seq_ = ++send_cnt_;
    // In 64 bits: a len_ beyond the block must not wrap round and pass.
    if (uint64_t{h->len_} + k_min_free_in_block > blk_size) {
        SMART_LOG(LOG_LEVEL_ERR, 0, "package too big  len=%d,block_size=%d\n", static_cast<int>(h->len_),
                  static_cast<int>(blk_size));
        return false;
    }
    // A reliable receiver's slot holds 4,096 bytes with the 33-byte datagram head:
    // a longer package would be cut, dropped and asked for again for ever.
    const bool reliable_out = get_proto() == rup || (get_proto() == rmp && get_ct() == conn_type::listener);
    if (reliable_out && std::max<uint64_t>(h->len_, cur_blk_->iov_len) > k_max_reliable_pkg) {
        SMART_LOG(LOG_LEVEL_ERR, 0, "package too big  len=%d,block_size=%d\n", static_cast<int>(h->len_),
                  static_cast<int>(k_max_reliable_pkg));
        return false;
    }
    m->writer_blk_bytes_done(1, true);
    return true;
}

error_code_t csp_channe_zub::open(const std::shared_ptr<events_engine>& engine, proto_type proto, conn_type conn,
                                  const std::string& address, uint32_t buffer_size, const void* options) {
    // Before the open: the engine thread may report the connection before open returns.
    // The socket channel rounds its input buffer up to whole pages.
    in_buf_size_ = static_cast<uint32_t>(std::min<uint64_t>((uint64_t{buffer_size} + 4095) / 4096 * 4096, UINT32_MAX));
    if (!pending_mgr_ || (proto != udp && proto != ump)) {
        return csp_channel::open(engine, proto, conn, address, buffer_size, options);
    }
    // A datagram channel is up at its open: its ring goes in in the same engine
    // step, before the engine's next turn reports the connection, so a ring that
    // cannot be attached fails the open.
    error_code_t r = E_OK;
    bool refused = false;
    run_on_engine(engine, [&] {
        r = csp_channel::open(engine, proto, conn, address, buffer_size, options);
        if (r == E_OK) {
            r = attach_pending_output();
            refused = r != E_OK;
        }
    });
    if (refused) {
        wait_close_step(engine, *this);
    }
    return r;
}

void csp_channe_zub::publish_first_output() {
    std::shared_ptr<itc_mgr> m = get_output_mgr(0);
    if (!m) {
        return;
    }
    if (std::find(held_mgrs_.begin(), held_mgrs_.end(), m) == held_mgrs_.end()) {
        held_mgrs_.push_back(m);
    }
    out_mgr_.store(m.get(), std::memory_order_release);
}

error_code_t csp_channe_zub::set_output_mgr(const std::shared_ptr<itc_mgr>& mgr, const std::string& reader_name,
                                            std::function<void(bool)> on_started) {
    const error_code_t r = csp_channel::set_output_mgr(mgr, reader_name, std::move(on_started));
    if (r == E_OK) {
        publish_first_output();
    }
    return r;
}

error_code_t csp_channe_zub::set_output_reader(const std::shared_ptr<itc_mgr>& mgr,
                                               const std::shared_ptr<itc_reader>& reader,
                                               std::function<void(bool)> on_started) {
    const error_code_t r = csp_channel::set_output_reader(mgr, reader, std::move(on_started));
    if (r == E_OK) {
        publish_first_output();
    }
    return r;
}

error_code_t csp_channe_zub::attach_pending_output() {
    if (!pending_mgr_) {
        return E_OK;
    }
    std::shared_ptr<itc_mgr> m = std::move(pending_mgr_);
    pending_mgr_.reset();
    const error_code_t r = set_output_mgr(m, "csp_channel_reader", nullptr);
    if (r != E_OK) {
        const int err = errno;
        SMART_LOG(LOG_LEVEL_ERR, 0, "csp_channel[%p] set_output_mgr failed ret=%d\n", static_cast<void*>(this),
                  static_cast<int>(r));
        // Every slot request would be refused: the channel closes, its close notice saying why.
        close_for(r, err);
    }
    return r;
}

error_code_t csp_channe_zub::close() {
    withdraw_output();
    return csp_channel::close();
}

void csp_channe_zub::on_stopped(bool ok) {
    withdraw_output();
    csp_channel::on_stopped(ok);
}

void csp_channe_zub::handle_internal_once() {
    withdraw_output();
    csp_channel::handle_internal_once();
}

void csp_channe_zub::sync_unload() {
    withdraw_output();
    csp_channel::sync_unload();
    held_mgrs_.clear();
    pending_mgr_.reset();
}

} // namespace nm_tarn_api
