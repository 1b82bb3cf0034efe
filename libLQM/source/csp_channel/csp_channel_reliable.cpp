// The reliable modes of the socket channel: the adapter's node owns the sockets.
#include <new>

#include "csp_channel/csp_channel.h"
#include "csp_channel/engine_call.h"
#include "csp_channel/rmp_channel.h"
#include "event_engine/events_engine.h"

namespace nm_tarn_api {

error_code_t csp_channel::open_reliable(const std::shared_ptr<events_engine>& engine, const std::string& address,
                                        uint32_t buffer_size, const void* options) {
    std::shared_ptr<rmp_channel> adapter(new (std::nothrow) rmp_channel(*this));
    if (!adapter) {
        return E_NO_MEMORY;
    }
    rmp_ = adapter;
    set_engine(engine);
    // On the engine thread: the node's timers and sockets run there from its
    // open on, and the connect notice attaches the output the node sends from.
    error_code_t r = E_OK;
    bool closed_by_owner = false;
    run_on_engine(engine, [&] {
        r = adapter->open(engine, proto_, static_cast<uint32_t>(conn_), address, buffer_size, options);
        if (r != E_OK) {
            return;
        }
        addr_text_ = address;
        evt_fn_ = is_reliable_sender() ? &csp_channel::handle_rmp_evt : &csp_channel::handle_idle_evt;
        state_.store(CSP_STATE_CONNECTED, std::memory_order_release);
        // Registered before the connect notice, so that a close there removes it as any other.
        engine->start_evt_monitor(shared_from_this());
        on_connected(0);
        // Its owner closed it at the connect (no output ring): the open fails.
        if (get_state() != CSP_STATE_CONNECTED) {
            closed_by_owner = true;
            r = E_WRONG_STATE;
        }
    });
    if (r == E_OK) {
        return r;
    }
    // The node closed what it had opened; the engine removes those handlers at
    // its next turn and reads the channel's engine reference in its close step.
    // The node is unloaded on the engine after those steps, so no timer of it
    // runs while the caller drops the channel, and its descriptors are given
    // back before the open reports its failure.
    if (closed_by_owner) {
        wait_close_step(engine, *this);
    } else {
        run_on_engine(engine, [] {}); // a turn that ends the close steps asked for before it
    }
    run_on_engine(engine, [this] { unload_reliable(); });
    if (!closed_by_owner) {
        drop_engine();
    }
    return r;
}

csp_channel::evt_result csp_channel::handle_rmp_evt(uint32_t events) {
    bool more = false;
    if (rmp_) {
        rmp_->handle_rmp_wait_evt(events, more);
    }
    // The adapter wakes its reader again itself when more remains.
    out_pending_ = false;
    return k_evt_ok;
}

error_code_t csp_channel::close_reliable() { return rmp_ ? rmp_->close() : E_OK; }

void csp_channel::unload_reliable() {
    if (rmp_) {
        rmp_->sync_unload();
    }
}

error_code_t csp_channel::reliable_init_send_wnd(const std::shared_ptr<itc_mgr>& mgr,
                                                 const std::shared_ptr<itc_reader>& reader) {
    return rmp_ ? rmp_->init_send_wnd(mgr, reader) : E_NOT_OPEN;
}

uint64_t csp_channel::reliable_sent_idx() const { return rmp_ ? rmp_->get_deferred_seq() : 0; }

uint64_t csp_channel::reliable_pending() const { return rmp_ ? rmp_->get_pending_data_count() : 0; }

} // namespace nm_tarn_api
