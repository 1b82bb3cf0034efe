#pragma once
// Scripted receivers of one reliable topic, for sender-node tests. Each receiver
// is a socket on 127.0.0.1 with its own uuid_ (the key of its address, as a real
// receiver's topic gives it); it sends identity acknowledgements, ACKs, NAKs and
// connection-test answers built with rmp_frames, and records every datagram the
// sender sends it, with the time it arrived.

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "common/sys_posix.h"
#include "rmp_frames.h"

namespace korva_test {

class rmp_scripted_receiver {
public:
    using bytes = rmp_frames::bytes;
    using clock = std::chrono::steady_clock;

    struct datagram {
        bytes b;
        clock::time_point at;
        uint8_t type() const { return b.size() > 1 ? b[1] : 0; }
    };

    // count receivers, each bound to 127.0.0.1:0; answers go to dest.
    rmp_scripted_receiver(size_t count, const sockaddr_in& dest, uint32_t topic);
    ~rmp_scripted_receiver();
    rmp_scripted_receiver(const rmp_scripted_receiver&) = delete;
    rmp_scripted_receiver& operator=(const rmp_scripted_receiver&) = delete;

    size_t size() const { return fds_.size(); }
    uint64_t uuid(size_t i) const { return uuids_[i]; }
    const sockaddr_in& addr(size_t i) const { return addrs_[i]; }
    void set_topic(uint32_t topic) { topic_ = topic; }

    bool identity_ack(size_t i, uint8_t peer, bool nonblocked = false, const bytes& user = {});
    bool ack(size_t i, uint8_t peer, uint64_t ack_seq, uint64_t free_seq, uint64_t oob_ack, uint8_t state,
             uint32_t flow = 0);
    bool nak(size_t i, uint8_t peer, const std::vector<std::pair<uint64_t, uint64_t>>& ranges, bool oob = false);
    bool conn_test_ack(size_t i, uint8_t peer, uint64_t test_seq);
    bool send_raw(size_t i, const bytes& b);

    // Reads every socket, waiting at most ms for the first datagram; the count read.
    size_t poll(int ms);
    bool wait_for(size_t i, const std::function<bool(const std::vector<datagram>&)>& pred, int ms);
    std::vector<datagram>& got(size_t i) { return got_[i]; }
    std::vector<datagram> of_type(size_t i, uint8_t type) const;
    void clear();

private:
    uint32_t topic_;
    sockaddr_in dest_;
    std::vector<int> fds_;
    std::vector<sockaddr_in> addrs_;
    std::vector<uint64_t> uuids_;
    std::vector<std::vector<datagram>> got_;
};

} // namespace korva_test
