/*
 * Abstract control surface between a socket channel and the node that carries its reliable
 * traffic. A caller holds an IRMP and names peers, topics or options; the implementer,
 * rmp_channel, forwards each call to the node it owns, running operations that change the node on
 * the engine thread while the caller waits. Peers, handlers and topics are set up through it, and
 * positions and counts are read back. Received messages do not return this way, apart from
 * out-of-band data, which reaches the registered handler.
 */
#pragma once
// The reliable transport as a socket channel of mode rup or rmp sees it. The
// operations are in slot order; each says what it gives without a node (the
// channel never opened, or unloaded). Engine thread, except send_oob_data and
// set_mock_data (one other writer each).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/err_code.h"
#include "rmp/rmp_events.h"
#include "rmp/rmp_wire.h"

namespace nm_tarn_api {

class itc_channel;
class rmp_rx_topic;

// Declaration order fixes the virtual table slots, so inserting or moving an operation shifts the
// later ones and breaks callers built against the earlier order.
class IRMP {
public:
    // Bytes consumed: the whole length, or 0 to be offered the message again.
    using oob_handler_t = std::function<uint32_t(const uint8_t* data, uint32_t len, uint32_t topic, uint64_t key)>;

    // Virtual so that deleting through an IRMP pointer also runs the implementer's destructor,
    // which releases the node.
    virtual ~IRMP() = default;

    virtual error_code_t add_member(member_t peer, bool nonblocked) = 0;                         // 15
    virtual error_code_t remove_member(member_t peer) = 0;                                       // 15
    // A 0 from this or the position getters below cannot by itself tell a missing node from a
    // position of 0.
    virtual uint64_t get_blocked_member_min_ack() const = 0;                                     // 0
    virtual uint64_t get_all_member_max_ack() const = 0;                                         // 0
    virtual uint64_t get_all_member_min_ack() const = 0;                                         // 0
    virtual uint64_t get_deferred_seq() const = 0;                                               // 0
    virtual uint64_t get_recver_ack_seq(uint32_t topic) const = 0;                               // 0
    virtual uint8_t get_connected_member_count() const = 0;                                      // 0
    virtual bool is_member_connected(member_t peer) const = 0;                                   // false
    virtual bool is_my_receiver(member_t peer) const = 0;                                        // false
    // The value is untyped, so the compiler cannot check that it and length suit the key.
    virtual error_code_t set_option(const char* key, void* value, int length) = 0;               // 15
    virtual error_code_t reg_event_handler(uint16_t event, rmp_event_handler_t h) = 0;           // 15
    virtual error_code_t send_oob_data(member_t peer, const uint8_t* data, uint32_t length) = 0; // 15
    virtual error_code_t reg_oob_data_handler(oob_handler_t h) = 0;                              // 15
    virtual error_code_t set_mock_mode(bool on, uint32_t topic) = 0;                             // 15
    virtual error_code_t set_mock_data(const uint8_t* data, uint32_t length) = 0;                // 15
    virtual error_code_t set_mock_ack(uint32_t topic, uint64_t seq) = 0;                         // 17
    // The topic comes first here but second in set_mock_mode, and swapped arguments still compile:
    // set_mock_mode(7, true) means on = true, topic = 1.
    virtual error_code_t set_nonblocked_mode(uint32_t topic, bool on) = 0;                       // 17
    virtual error_code_t join_multicast_group(const char* address) = 0;                          // 15
    virtual error_code_t set_topic_id(uint32_t topic) = 0;                                       // 15
    virtual error_code_t create_topic(uint32_t topic, uint64_t begin_seq, uint32_t cache_len, bool nonblocked,
                                      bool flag) = 0;          // 15
    // A raw pointer: holding it does not keep the topic alive, and null has to be handled.
    virtual rmp_rx_topic* get_topic(uint32_t topic) const = 0; // null
    virtual void drop_topic(uint32_t topic) = 0;
    virtual uint64_t get_pending_data_count(uint32_t topic) const = 0; // 0
    // An implementer overrides both overloads; declaring just one leaves the class abstract and
    // hides the other name.
    virtual uint64_t get_pending_data_count() const = 0;               // 0
    virtual void pause(uint32_t topic) = 0;
    virtual void resume(uint32_t topic) = 0;
    virtual void close_response() = 0;
    virtual void open_response() = 0;
    // Takes the plain ring only; the growing itc_channel_de is an unrelated type and does not
    // convert.
    virtual error_code_t set_repairer_data(uint8_t id, const std::shared_ptr<itc_channel>& ring) = 0; // 15
    virtual std::string dump() const = 0;                                                             // empty
    virtual error_code_t set_recver_ack_seq(uint32_t topic, uint64_t seq) = 0;                        // 15
    virtual void set_max_recv_pps(uint32_t topic, uint32_t pps) = 0;
    virtual void set_ack_rate(uint32_t rate) = 0;
    // Like set_mock_ack and set_nonblocked_mode, this gives 17 without a node, so a caller testing
    // for 15 alone misses that case.
    virtual error_code_t remove_sender(uint32_t topic, const char* address) = 0; // 17
};

} // namespace nm_tarn_api
