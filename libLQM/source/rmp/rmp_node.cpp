/*
 * Ties one channel's parts together: configuration, timer, event handlers and the lists of sending
 * and receiving channels. open checks the configuration and makes the timer, start_timer sets the
 * clock and arms it, close stops the timer and the channels, and sync_unload lets go of them.
 * Group sends go out on every send channel. Received datagrams are judged by check_datagram, which
 * uses the decoder and logs most rejections. Events run through a table that has a callable
 * handler in every slot.
 */
#include "rmp/rmp_node.h"

#include <cstring>
#include <new>
#include <string>

#include "event_engine/events_engine.h"
#include "log/smart_log.h"
#include "rmp/rmp_timer.h"
#include "rmp/rxp_dual_channel.h"
#include "rmp/rxp_send_channel.h"
#include "utils/addr_utils.h"

namespace nm_tarn_api {

namespace {
int handler_default(IRMP*, uint16_t, void*, uint32_t) { return 0; }
} // namespace

rmp_node::rmp_node(IRMP* channel) : channel_(channel) {
    // Filling every slot lets raise_event call without testing for an empty function, which would
    // throw.
    handlers_.fill(handler_default);
    data_output_ = [](uint8_t*, uint32_t length, const void*) { return length; };
}

namespace {
// The default resolution of the Windows system timer; finer timers are asked for there.
constexpr uint64_t k_coarse_tick_us = 15625;
} // namespace

rmp_node::~rmp_node() {
    // The timer was built with a bare pointer to this node, and another holder of the shared_ptr
    // may keep it longer than the node lives.
    if (timer_) {
        timer_->detach();
    }
    release_fine_timer();
}

void rmp_node::release_fine_timer() {
    // The flag pairs each fine_timer_begin with one fine_timer_end, although both close and the
    // destructor come through here.
    if (fine_timer_) {
        fine_timer_ = false;
        fine_timer_end();
    }
}

error_code_t rmp_node::open(const std::shared_ptr<events_engine>& ee, const rmp_configure* cfg) {
    // The defaults go in first, so a null cfg means defaults, and a cfg that fails validation
    // leaves nothing of itself behind. No timer is made in that case, and start_timer on a node
    // not opened before returns E_NOT_OPEN.
    cfg_ = rmp_configure();
    if (cfg != nullptr) {
        const error_code_t r = cfg->validate();
        if (r != E_OK) {
            return r;
        }
        cfg_ = *cfg;
    }
    ee_ = ee;
    timer_ = std::shared_ptr<rmp_detail::timer>(new (std::nothrow) rmp_detail::timer(this));
    return timer_ ? E_OK : E_NO_MEMORY;
}

error_code_t rmp_node::start_timer(const std::shared_ptr<events_engine>& ee) {
    if (!timer_) {
        return E_NOT_OPEN;
    }
    // Datagrams can come before the first tick: what they stamp (a member's admission) must not read 0.
    clock_us_ = rmp_detail::timer::monotonic_us();
    // An interval of 10000 us asks for the finer timer, one of 20000 us does not. Testing the flag
    // keeps a second start from asking twice.
    if (!fine_timer_ && cfg_.timer_interval_us_ < k_coarse_tick_us) {
        fine_timer_ = true;
        fine_timer_begin();
    }
    // The interval is held in microseconds and passed on in nanoseconds: 10000 us becomes
    // 10000000.
    return timer_->open(ee, timer_event::MONOTONIC, 0, static_cast<int64_t>(cfg_.timer_interval_us_ * 1000u), 0);
}

error_code_t rmp_node::close() {
    SMART_LOG(LOG_LEVEL_DEBUG, 0, "rmp close\n");
    // The timer is closed ahead of the channels its ticks may work on.
    if (timer_) {
        timer_->close();
    }
    release_fine_timer();
    // A dual channel that can send is in both lists, so it is closed twice here and its close must
    // bear that.
    for (const auto& ch : send_channels_) {
        ch->close();
    }
    for (const auto& ch : recv_channels_) {
        ch->close();
    }
    return E_OK;
}

void rmp_node::sync_unload() {
    for (const auto& ch : recv_channels_) {
        ch->sync_unload();
    }
    // A dual channel can be held by both lists, so the node gives up its share only when both are
    // cleared.
    recv_channels_.clear();
    send_channels_.clear();
    if (timer_) {
        timer_->detach();
        timer_->sync_unload();
        timer_.reset();
    }
    ee_.reset();
}

// An unknown key is not an error and returns E_OK. The value is kept in cfg_ in any case, but
// pushed to open channels only for multicast.
error_code_t rmp_node::set_option(const char* key, const void* value, int length) {
    if (key == nullptr || value == nullptr) {
        return E_BAD_ARG;
    }
    if (std::strcmp(key, "loop_back") == 0) {
        if (length < 1) {
            return E_BAD_ARG;
        }
        cfg_.loop_back_ = *static_cast<const uint8_t*>(value);
        if (is_multicast()) {
            for (const auto& ch : send_channels_) {
                ch->apply_loop_back(cfg_.loop_back_ != 0);
            }
        }
    } else if (std::strcmp(key, "multicast_ttl") == 0) {
        if (length < static_cast<int>(sizeof(uint32_t))) {
            return E_BAD_ARG;
        }
        // value may have any alignment, so it is copied instead of read through a uint32_t
        // pointer.
        std::memcpy(&cfg_.multicast_ttl_, value, sizeof(uint32_t));
        if (is_multicast()) {
            for (const auto& ch : send_channels_) {
                ch->apply_multicast_ttl(cfg_.multicast_ttl_);
            }
        }
    }
    return E_OK;
}

error_code_t rmp_node::reg_event_handler(uint16_t event, rmp_event_handler_t handler) {
    // The drop filter lives outside the table, so it is handled before the range test. It may be
    // empty, since drop_package tests it before the call.
    if (event == RMP_DEBUG_DROP_PACKAGE) {
        drop_filter_ = std::move(handler);
        return E_OK;
    }
    if (event == 0 || event > RMP_EVT_MAX) {
        SMART_LOG(LOG_LEVEL_ERR, 0, "event handler for tid[%hu] not supported\n", event);
        return E_BAD_ARG;
    }
    // An empty handler would throw when raised; keep the default instead.
    handlers_[event] = handler ? std::move(handler) : rmp_event_handler_t(handler_default);
    return E_OK;
}

int rmp_node::raise_event(uint16_t event, void* record, uint32_t length) {
    // An event out of range gives 0, the same answer as the default handler.
    if (event == 0 || event > RMP_EVT_MAX) {
        return 0;
    }
    return handlers_[event](channel_, event, record, length);
}

bool rmp_node::drop_package(uint64_t seq) {
    // Without a filter nothing is dropped. The filter gets a pointer to the local seq, which is
    // good only during the call.
    return drop_filter_ && drop_filter_(channel_, RMP_DEBUG_DROP_PACKAGE, &seq, sizeof(seq)) != 0;
}

rmp_result rmp_node::check_datagram(const uint8_t* data, uint32_t length, const sockaddr_in* from) const {
    rmp_common_head head;
    // The head is checked here as well as inside rmp_check, because the log lines below need its
    // type.
    rmp_result r = rmp_check_head(data, length, head);
    if (r == rmp_result::taken) {
        r = rmp_check(data, length);
    }
    // An ignored datagram returns without a log line, and the address text is built only for those
    // that get one.
    if (r == rmp_result::taken || r == rmp_result::ignored) {
        return r;
    }
    const std::string addr = convert_addr_to_string(from);
    switch (r) {
        // head may be unwritten for this result, so its type is not logged.
        case rmp_result::wrong_version:
            SMART_LOG(LOG_LEVEL_WARN, 0, "topic[%u] wrong version!addr=%s\n", topic_id_, addr.c_str());
            break;
        case rmp_result::unsupported:
            SMART_LOG(LOG_LEVEL_ERR, 0, "topic[%u] unsupported package type=%d from=%s\n", topic_id_,
                      static_cast<int>(head.type_), addr.c_str());
            break;
        case rmp_result::short_identity:
            SMART_LOG(LOG_LEVEL_WARN, 0, "wrong sender_identity topic[%u] from %s\n", topic_id_, addr.c_str());
            break;
        case rmp_result::mock_not_enough:
            SMART_LOG(LOG_LEVEL_WARN, 0, "topic[%u] wrong mock package len not enough from=%s\n", topic_id_,
                      addr.c_str());
            break;
        case rmp_result::mock_unequal:
            SMART_LOG(LOG_LEVEL_WARN, 0, "topic[%u] wrong mock package len unequal from=%s\n", topic_id_, addr.c_str());
            break;
        default:
            // A refused odata may be shorter than its head, so the length is tested again before
            // data_len_ is read for the log.
            if (head.type_ == ENPT_ODATA && length >= sizeof(rmp_odata_head)) {
                const rmp_odata_head h = rmp_load<rmp_odata_head>(data);
                SMART_LOG(LOG_LEVEL_WARN, 0, "topic[%u] seq=%ju:odata->data_len_=%u != len=%u from %s\n", topic_id_,
                          static_cast<uintmax_t>(h.seq_), static_cast<unsigned>(h.data_len_), length, addr.c_str());
            } else if (head.type_ == ENPT_SENDER_IDENTIFY) {
                SMART_LOG(LOG_LEVEL_WARN, 0, "topic[%u] wrong sender_identity from %s\n", topic_id_, addr.c_str());
            } else {
                // The records the receiver reads whole; a short one would be read from stale slot bytes.
                SMART_LOG(LOG_LEVEL_WARN, 0, "topic[%u] wrong package length type=%d len=%u from %s\n", topic_id_,
                          static_cast<int>(head.type_), length, addr.c_str());
            }
            break;
    }
    return r;
}

void rmp_node::warn_bad_payload(uint64_t seq, uint32_t len, bool oob, const sockaddr_in* from) const {
    SMART_LOG(LOG_LEVEL_WARN, 0, "topic[%u] package_error[%ju], len=%u, oob=%d from %s\n", topic_id_,
              static_cast<uintmax_t>(seq), len, oob ? 1 : 0, convert_addr_to_string(from).c_str());
}

void rmp_node::add_recv_channel(const std::shared_ptr<rxp_dual_channel>& ch) {
    recv_channels_.push_back(ch);
    // A dual channel with a send protocol also joins the send list, so group sends and option
    // changes reach it.
    if (ch->get_send_proto() != rxp_send_channel::k_proto_none) {
        send_channels_.push_back(ch);
    }
}

void rmp_node::add_send_channel(const std::shared_ptr<rxp_send_channel>& ch) { send_channels_.push_back(ch); }

namespace {
// The largest result over all channels; -1 with none.
template <class F>
int send_all(const std::vector<std::shared_ptr<rxp_send_channel>>& channels, F send) {
    // With results -1, 40 and 100 the answer is 100: one channel that succeeds hides the failure
    // of the others.
    int best = -1;
    for (const auto& ch : channels) {
        const int r = send(*ch);
        if (r > best) {
            best = r;
        }
    }
    return best;
}
} // namespace

int rmp_node::send_to_group(const void* data, uint16_t length) {
    return send_all(send_channels_, [&](rxp_send_channel& ch) { return ch.send_to_group(data, length); });
}

int rmp_node::send_to_group(iovec* parts, uint16_t count) {
    return send_all(send_channels_, [&](rxp_send_channel& ch) { return ch.send_to_group(parts, count); });
}

int rmp_node::send_to_group(iovec* parts, uint32_t* part_counts, uint32_t count, uint32_t& sent) {
    return send_all(send_channels_, [&](rxp_send_channel& ch) {
        // Cleared for each channel so that one channel's count does not carry into the next.
        sent = 0;
        return ch.send_to_group(parts, part_counts, count, sent);
    });
}

int rmp_node::send_to_dest(iovec* parts, uint16_t count) {
    return send_all(send_channels_, [&](rxp_send_channel& ch) { return ch.send_to_dest(parts, count); });
}

} // namespace nm_tarn_api
