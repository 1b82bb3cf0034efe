/*
 * Passes a channel's calls on to an rxp_node, which open() creates and sync_unload() drops.
 * Changes to members, topics and options go through on_engine(), which has the event engine's
 * thread run them while the caller waits; the counter getters and send_oob_data() call the node
 * directly on the caller's thread. Two callbacks set in open() carry results back: received bytes
 * go to the owner's on_recvdata(), acknowledgements to on_recv_ack(), which moves the owner's
 * reader forward. While there is no node, methods answer with an error code or a neutral value, or
 * do nothing.
 */
#include "csp_channel/rmp_channel.h"

#include <new>
#include <type_traits>

#include "common/smart_utils.h"
#include "csp_channel/csp_channel.h"
#include "csp_channel/engine_call.h"
#include "data_struct/itc_reader.h"
#include "rmp/rmp_configure.h"
#include "rmp/rmp_rx_topic.h"
#include "rmp/rxp_node.h"

namespace nm_tarn_api {

rmp_channel::rmp_channel(csp_channel& owner) : owner_(owner) {}

rmp_channel::~rmp_channel() = default;

// Runs step through run_on_engine(), which returns after the step has run, on the engine thread or
// on the caller's own. That wait is why the lambdas below may capture their parameters and locals
// by reference.
template <class F>
auto rmp_channel::on_engine(F step) const -> decltype(step()) {
    using result_t = decltype(step());
    // A void step has no result to carry back, and a variable of type void could not be declared,
    // so the two cases are split at compile time.
    if constexpr (std::is_void_v<result_t>) {
        run_on_engine(ee_, step);
    } else {
        // run_on_engine() takes a function without a result, so the step's value is stored in this
        // local. The result type must therefore be default-constructible and assignable.
        result_t r{};
        run_on_engine(ee_, [&] { r = step(); });
        return r;
    }
}

// Creates the node, wires its callbacks and then opens it. cfg must point to an rmp_configure or
// be something the node accepts in its place, since the cast is unchecked.
error_code_t rmp_channel::open(const std::shared_ptr<events_engine>& ee, uint32_t proto, uint32_t conn,
                               const std::string& address, uint32_t buffer_size, const void* cfg) {
    // Kept for on_engine(). With a null engine run_on_engine() calls the step in place.
    ee_ = ee;
    node_.reset(new (std::nothrow) rxp_node(this));
    if (!node_) {
        return E_RMP_STATE_7;
    }
    // Before the node's sockets run on the engine thread.
    node_->set_data_output(
        [this](uint8_t* data, uint32_t length, const void* peer) { return owner_.on_recvdata(data, length, peer); });
    // Both callbacks hold a raw this, so the node must not outlive this channel.
    node_->set_ack_output([this](uint64_t seq) { on_recv_ack(seq); });
    // The node gets a power of two: a buffer_size of 1000 is passed on as 1024.
    const uint32_t size = static_cast<uint32_t>(round_up_power_of_2(buffer_size));
    const error_code_t r = node_->open(ee, proto, conn, address, size, static_cast<const rmp_configure*>(cfg));
    if (r != E_OK) {
        // Sockets opened before the failing step stop reading: nothing reaches the node again.
        node_->close();
        // node_ stays set after a failed open, so later calls still reach the closed node until
        // sync_unload() or another open() replaces it.
        return r;
    }
    return E_OK;
}

// Takes an acknowledgement from the node and marks the blocks up to seq as done for the owner's
// reader. With no reader, or with several, the acknowledgement is ignored, because seq could not
// be tied to one of them.
void rmp_channel::on_recv_ack(uint64_t seq) {
    if (owner_.out_readers_.size() != 1) {
        return;
    }
    owner_.sent_idx_[0] = seq;
    owner_.out_readers_[0]->reader_blk_done_to(seq);
}

// Handles a wake-up for data to send: records how far the writer has come, lets the node send
// within the owner's limit, and sets more when the node did not finish. Without a reader or a node
// there is nothing to send, which counts as success.
error_code_t rmp_channel::handle_rmp_wait_evt(uint32_t, bool& more) {
    if (owner_.out_readers_.empty() || !node_) {
        more = false;
        return E_OK;
    }
    const std::shared_ptr<itc_reader>& reader = owner_.out_readers_[0];
    const uint64_t w = reader->writer_get_idx();
    // All ones in last_writer_ means that no earlier writer index is known, so the first pass
    // records the index without a count. After that, an index going from 100 to 108 gives
    // new_blocks_ = 8.
    if (last_writer_ != ~0ULL && !owner_.out_evts_.empty()) {
        owner_.out_evts_[0]->new_blocks_ = w - last_writer_;
    }
    last_writer_ = w;
    const bool done = node_->handle_new_package(owner_.rmp_limit_.load(std::memory_order_relaxed));
    more = !done;
    // What waits for the node's next tick is notified from there.
    if (more && !node_->send_waiting()) {
        reader->re_notify();
    }
    return E_OK;
}

error_code_t rmp_channel::init_send_wnd(const std::shared_ptr<itc_mgr>& mgr,
                                        const std::shared_ptr<itc_reader>& reader) {
    return node_ ? on_engine([&] { return node_->init_send_wnd(mgr, reader); }) : E_NOT_OPEN;
}

// Closing a channel that has no node succeeds, so it can be called before open() or after
// sync_unload().
error_code_t rmp_channel::close() {
    return node_ ? on_engine([this] { return node_->close(); }) : E_OK;
}

// Runs on the calling thread, not through on_engine(). Once node_ is reset, the other methods take
// their no-node path.
void rmp_channel::sync_unload() {
    if (node_) {
        node_->sync_unload();
        node_.reset();
    }
}

error_code_t rmp_channel::add_member(member_t peer, bool nonblocked) {
    return node_ ? on_engine([&] { return node_->add_member(peer, nonblocked); }) : E_NOT_OPEN;
}
error_code_t rmp_channel::remove_member(member_t peer) {
    return node_ ? on_engine([&] { return node_->remove_member(peer); }) : E_NOT_OPEN;
}
uint64_t rmp_channel::get_blocked_member_min_ack() const { return node_ ? node_->get_blocked_member_min_ack() : 0; }
uint64_t rmp_channel::get_all_member_max_ack() const { return node_ ? node_->get_all_member_max_ack() : 0; }
uint64_t rmp_channel::get_all_member_min_ack() const { return node_ ? node_->get_all_member_min_ack() : 0; }
uint64_t rmp_channel::get_deferred_seq() const { return node_ ? node_->get_deferred_seq() : 0; }
// Zero also stands for a missing node or topic, so a caller cannot tell these from a real sequence
// of 0.
uint64_t rmp_channel::get_recver_ack_seq(uint32_t topic) const {
    rmp_rx_topic* t = get_topic(topic);
    return t != nullptr ? t->get_ack_seq() : 0;
}
uint8_t rmp_channel::get_connected_member_count() const { return node_ ? node_->get_connected_member_count() : 0; }
bool rmp_channel::is_member_connected(member_t peer) const { return node_ && node_->is_member_connected(peer); }
bool rmp_channel::is_my_receiver(member_t peer) const { return node_ && node_->is_my_receiver(peer); }

error_code_t rmp_channel::set_option(const char* key, void* value, int length) {
    if (!node_) {
        return E_NOT_OPEN;
    }
    // E_OK below says that the node was handed the option; no verdict from the node on key or
    // value is passed on.
    on_engine([&] { node_->set_option(key, value, length); });
    return E_OK;
}

error_code_t rmp_channel::reg_event_handler(uint16_t event, rmp_event_handler_t h) {
    if (!node_) {
        return E_NOT_OPEN;
    }
    // The step runs exactly once, which is what makes moving h out of a reference capture correct.
    on_engine([&] { node_->reg_event_handler(event, std::move(h)); });
    return E_OK;
}

error_code_t rmp_channel::send_oob_data(member_t peer, const uint8_t* data, uint32_t length) {
    return node_ ? node_->send_oob_data(peer, data, length) : E_NOT_OPEN;
}

error_code_t rmp_channel::reg_oob_data_handler(oob_handler_t h) {
    return node_ ? on_engine([&] { return node_->reg_oob_data_handler(std::move(h)); }) : E_NOT_OPEN;
}

// Topic 0 addresses the node as a whole, and another number the receiving topic of that number.
error_code_t rmp_channel::set_mock_mode(bool on, uint32_t topic) {
    if (!node_) {
        return E_NOT_OPEN;
    }
    return on_engine([&] {
        if (topic == 0) {
            return node_->set_mock_mode(on);
        }
        // Lookup and use share one step, so a drop_topic() step on the engine thread cannot come
        // between them and leave t dangling.
        rmp_rx_topic* t = node_->get_topic(topic);
        return t != nullptr ? t->set_mock_mode(on) : E_NOT_OPEN;
    });
}

error_code_t rmp_channel::set_mock_data(const uint8_t* data, uint32_t length) {
    return node_ ? node_->set_mock_data(data, length) : E_NOT_OPEN;
}

// Needs no node check of its own: get_topic() gives null without a node, so both cases end as
// E_TOPIC_NOT_FOUND.
error_code_t rmp_channel::set_mock_ack(uint32_t topic, uint64_t seq) {
    return on_engine([&] {
        rmp_rx_topic* t = get_topic(topic);
        return t != nullptr ? t->set_mock_ack(seq) : E_TOPIC_NOT_FOUND;
    });
}

error_code_t rmp_channel::set_nonblocked_mode(uint32_t topic, bool on) {
    return on_engine([&] {
        rmp_rx_topic* t = get_topic(topic);
        if (t == nullptr) {
            return E_TOPIC_NOT_FOUND;
        }
        t->set_nonblocked(on);
        return E_OK;
    });
}

error_code_t rmp_channel::join_multicast_group(const char* address) {
    if (!node_) {
        return E_NOT_OPEN;
    }
    // A missing node is reported before a null address.
    return address != nullptr ? on_engine([&] { return node_->join_multicast_group(address); }) : E_BAD_ARG;
}

error_code_t rmp_channel::set_topic_id(uint32_t topic) {
    return node_ ? on_engine([&] { return node_->set_topic_id(topic); }) : E_NOT_OPEN;
}

error_code_t rmp_channel::create_topic(uint32_t topic, uint64_t begin_seq, uint32_t cache_len, bool nonblocked,
                                       bool flag) {
    return node_ ? on_engine([&] { return node_->create_topic(topic, begin_seq, cache_len, nonblocked, flag); })
                 : E_NOT_OPEN;
}

rmp_rx_topic* rmp_channel::get_topic(uint32_t topic) const { return node_ ? node_->get_topic(topic) : nullptr; }

void rmp_channel::drop_topic(uint32_t topic) {
    if (node_) {
        on_engine([&] { node_->drop_topic(topic); });
    }
}

uint64_t rmp_channel::get_pending_data_count(uint32_t topic) const {
    rmp_rx_topic* t = get_topic(topic);
    return t != nullptr ? t->get_pending_data_count() : 0;
}

uint64_t rmp_channel::get_pending_data_count() const { return node_ ? node_->get_pending_data_count() : 0; }

// An unknown topic is passed over silently here, as in resume() and set_max_recv_pps().
void rmp_channel::pause(uint32_t topic) {
    on_engine([&] {
        if (rmp_rx_topic* t = get_topic(topic)) {
            t->pause();
        }
    });
}

void rmp_channel::resume(uint32_t topic) {
    on_engine([&] {
        if (rmp_rx_topic* t = get_topic(topic)) {
            t->resume();
        }
    });
}

void rmp_channel::close_response() {
    if (node_) {
        on_engine([this] { node_->close_response(); });
    }
}

void rmp_channel::open_response() {
    if (node_) {
        on_engine([this] { node_->open_response(); });
    }
}

error_code_t rmp_channel::set_repairer_data(uint8_t id, const std::shared_ptr<itc_channel>& ring) {
    return node_ ? on_engine([&] { return node_->set_repairer_data(id, ring); }) : E_NOT_OPEN;
}

std::string rmp_channel::dump() const {
    // Built in an engine step, so the text is not assembled while another step changes the node.
    return node_ ? on_engine([this] { return node_->dump(); }) : std::string();
}

error_code_t rmp_channel::set_recver_ack_seq(uint32_t topic, uint64_t seq) {
    return node_ ? on_engine([&] { return node_->set_recver_ack_seq(topic, seq); }) : E_NOT_OPEN;
}

void rmp_channel::set_max_recv_pps(uint32_t topic, uint32_t pps) {
    on_engine([&] {
        if (rmp_rx_topic* t = get_topic(topic)) {
            t->set_max_recv_pps(pps);
        }
    });
}

void rmp_channel::set_ack_rate(uint32_t rate) {
    if (node_) {
        on_engine([&] { node_->set_ack_rate(rate); });
    }
}

error_code_t rmp_channel::remove_sender(uint32_t topic, const char* address) {
    return on_engine([&] {
        rmp_rx_topic* t = get_topic(topic);
        if (t == nullptr) {
            return E_TOPIC_NOT_FOUND;
        }
        // The null test comes before the std::string is built, because constructing one from a
        // null pointer is undefined. An unknown topic is reported first.
        return address != nullptr ? t->remove_sender(std::string(address)) : E_BAD_ARG;
    });
}

} // namespace nm_tarn_api
