#pragma once
// A scripted sender of one reliable topic, for receiver tests. It builds its
// datagrams with rmp_frames (never with the library's records), keeps every
// data message it made so that it can resend the ranges a NAK asks for, and
// records every answer that reaches its socket on 127.0.0.1 with the time it
// arrived. The test hands the datagrams to the receiver itself.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "common/sys_posix.h"
#include "rmp_frames.h"

namespace korva_test {

class rmp_scripted_sender {
public:
    using bytes = rmp_frames::bytes;
    using clock = std::chrono::steady_clock;

    struct answer {
        bytes b;
        clock::time_point at;
        uint8_t type() const { return b.size() > 1 ? b[1] : 0; }
    };

    // Binds 127.0.0.1:0.
    explicit rmp_scripted_sender(uint32_t topic);
    ~rmp_scripted_sender();
    rmp_scripted_sender(const rmp_scripted_sender&) = delete;
    rmp_scripted_sender& operator=(const rmp_scripted_sender&) = delete;

    const sockaddr_in& addr() const { return addr_; }
    uint16_t port() const;
    uint32_t topic() const { return topic_; }

    static rmp_frames::bitmap members(std::initializer_list<uint8_t> ids);

    // The identity: entries {receiver key, peer id}, repairer keys, join items {peer id, seq}, user data.
    bytes identity(const std::vector<std::pair<uint64_t, uint8_t>>& entries,
                   const std::vector<uint64_t>& repairers = {},
                   const std::vector<std::pair<uint8_t, uint64_t>>& joins = {}, const bytes& user = {}) const;
    bytes heart_beat(rmp_frames::bitmap members, rmp_frames::bitmap conns, uint64_t max_ack, uint64_t max_send,
                     uint64_t oob_ack = ~0ULL, uint64_t oob_send = 0) const;
    // Messages seq, seq + 1, ... of the given total lengths; each carries its sequence
    // in bytes 4..11 (when it has room) and is remembered for repairs.
    bytes data(rmp_frames::bitmap members, uint64_t seq, const std::vector<uint32_t>& lens);
    // The remembered messages [begin, end) in datagrams of at most per messages.
    std::vector<bytes> resend(rmp_frames::bitmap members, uint64_t begin, uint64_t end, size_t per = 14) const;
    // Out-of-band messages {destination, data}, from sequence seq.
    bytes oob(rmp_frames::bitmap members, uint64_t seq, const std::vector<std::pair<uint64_t, bytes>>& msgs) const;
    bytes mock(rmp_frames::bitmap members, const bytes& data) const;
    bytes conn_test(rmp_frames::bitmap members, uint64_t test_seq) const;

    // Reads what has arrived, waiting at most ms for the first datagram; the count read.
    size_t poll(int ms);
    // Polls until pred holds over the answers or the deadline passes.
    bool wait_for(const std::function<bool(const std::vector<answer>&)>& pred, int ms);
    std::vector<answer>& answers() { return answers_; }
    std::vector<answer> of_type(uint8_t type) const;
    void clear() { answers_.clear(); }

    // The message data() makes for a sequence.
    static bytes make_message(uint64_t seq, uint32_t len);

private:
    uint32_t topic_;
    int fd_ = -1;
    sockaddr_in addr_{};
    // Lengths of the messages made; their bytes follow from sequence and length.
    std::map<uint64_t, uint32_t> sent_;
    std::vector<answer> answers_;
};

} // namespace korva_test
