/*
 * Manages a receiver's topics from creation to retirement and passes calls and received data
 * between them and the application. A topic enters the map only after its setup succeeded. One
 * that fails or is dropped is closed and moved to a retired list, because the event engine may
 * still hold its events.
 */
#include "rmp/rxp_node.h"

#include <new>

#include "log/smart_log.h"
#include "rmp/rmp_rx_topic.h"
#include "source/rmp/rxp_node_detail.h"

namespace nm_tarn_api {

using rxp_node_detail::ju;

error_code_t rxp_node::create_topic(uint32_t topic, uint64_t begin_seq, uint32_t cache_len, bool nonblocked,
                                    bool flag) {
    if (!is_receiver()) {
        return E_WRONG_MODE;
    }
    // A topic number can be in use only once; a second create is refused and leaves the first
    // topic as it was.
    if (topics_.count(topic) != 0) {
        return E_BAD_ARG;
    }
    SMART_LOG(LOG_LEVEL_CHECK, 0, "create_topic: topic[%u] begin_recv_seq=%ju,input_cache_len=%u,is_nonblocked=%d\n",
              topic, ju(begin_seq), cache_len, nonblocked ? 1 : 0);
    std::unique_ptr<rmp_rx_topic> t(new (std::nothrow) rmp_rx_topic(*this));
    if (!t) {
        return E_NO_MEMORY;
    }
    const error_code_t r = t->init(ee_, my_id_, topic, begin_seq, cache_len, nonblocked, flag);
    if (r != E_OK) {
        // Its events leave the engine at its next turn; freed then, with the dropped topics.
        t->close();
        retired_.push_back(std::move(t));
        return r;
    }
    // Only now can get_topic find it, so no caller sees a topic that is half set up.
    topics_[topic] = std::move(t);
    return E_OK;
}

rmp_rx_topic* rxp_node::get_topic(uint32_t topic) const {
    auto it = topics_.find(topic);
    // The map keeps ownership. The pointer is for short use, as drop_topic takes the topic out of
    // the map.
    return it != topics_.end() ? it->second.get() : nullptr;
}

void rxp_node::drop_topic(uint32_t topic) {
    auto it = topics_.find(topic);
    if (!is_receiver() || it == topics_.end()) {
        return;
    }
    SMART_LOG(LOG_LEVEL_CHECK, 0, "topic[%u] dropped\n", topic);
    it->second->close();
    // Ownership moves to the retired list before the entry is erased; erasing first would destroy
    // the topic while its events may be pending.
    retired_.push_back(std::move(it->second));
    topics_.erase(it);
}

uint64_t rxp_node::get_pending_data_count() const {
    uint64_t n = 0;
    if (is_receiver()) {
        for (const auto& t : topics_) {
            n += t.second->get_pending_data_count();
        }
    }
    return n;
}

error_code_t rxp_node::set_recver_ack_seq(uint32_t topic, uint64_t seq) {
    rmp_rx_topic* t = get_topic(topic);
    // A node that is no receiver and an unknown topic both give E_WRONG_MODE.
    if (!is_receiver() || t == nullptr) {
        return E_WRONG_MODE;
    }
    SMART_LOG(LOG_LEVEL_INFO, 0, "topic[%u] seq=%ju\n", topic, ju(seq));
    return t->set_recver_ack_seq(seq);
}

void rxp_node::close_response() {
    for (auto& t : topics_) {
        t.second->close_response();
    }
}

void rxp_node::open_response() {
    for (auto& t : topics_) {
        t.second->open_response();
    }
}

error_code_t rxp_node::reg_oob_data_handler(oob_handler_t handler) {
    // An empty handler is refused, so a handler once set can be replaced but not cleared.
    if (!handler) {
        return E_BAD_ARG;
    }
    oob_handler_ = std::move(handler);
    return E_OK;
}

uint32_t rxp_node::on_data(uint8_t* msg, uint32_t total_len, const rmp_recv_ctx& ctx) {
    return output_data(msg, total_len, &ctx);
}

uint32_t rxp_node::on_oob_data(const uint8_t* data, uint32_t len, uint32_t topic, uint64_t source) {
    return oob_handler_(data, len, topic, source);
}

const uint8_t* rxp_node::user_data(uint64_t& len) const {
    // Length and pointer agree: a length of 0 always comes with a null pointer, whether user data
    // is missing or empty.
    len = user_data_ ? user_data_len_ : 0;
    return len != 0 ? user_data_->data() : nullptr;
}

} // namespace nm_tarn_api
