#pragma once
// What a receiver topic asks of its node. The node implements it; tests drive a
// topic through a fake that feeds datagrams from memory.

#include <cstdint>
#include <memory>

#include "common/sys_posix.h"

namespace nm_tarn_api {

class events_engine;
class rmp_configure;
class rmp_node;

// Passed with every delivered message.
struct rmp_recv_ctx {
    uint32_t topic_id_ = 0;
    uint64_t seq_ = 0;
};

class rxp_recver_face {
public:
    virtual ~rxp_recver_face() = default;

    // The node clock, microseconds.
    virtual uint64_t now_us() const = 0;
    virtual const rmp_configure& config() const = 0;
    virtual const std::shared_ptr<events_engine>& engine() const = 0;
    virtual int raise_event(uint16_t event, void* record, uint32_t length) = 0;
    // The data handler: total_len (taken) or 0 (not now).
    virtual uint32_t on_data(uint8_t* msg, uint32_t total_len, const rmp_recv_ctx& ctx) = 0;
    // The out-of-band handler: len (taken) or 0 (not now).
    virtual uint32_t on_oob_data(const uint8_t* data, uint32_t len, uint32_t topic_id, uint64_t source) = 0;
    // The handshake user data; null with len 0 when there is none.
    virtual const uint8_t* user_data(uint64_t& len) const = 0;
    // 3 (rup): a new sender is answered from the receiving socket; 4 (rmp): from
    // a new socket of its own, a receiving channel of node().
    virtual uint32_t proto() const = 0;
    virtual rmp_node* node() = 0;
};

} // namespace nm_tarn_api
