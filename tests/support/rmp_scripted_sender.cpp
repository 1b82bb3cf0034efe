/*
 * Builds the datagrams a sender would emit and returns them as bytes, while its socket only gives
 * it an address and collects answers. Each builder sets the topic, derives counts and lengths from
 * its arguments and hands the frame to rmp_frames::encode. data also notes the length of each
 * message in sent_, from which resend makes the same messages again, so data has to come first.
 * Answers are added to answers_ only while poll or wait_for runs.
 */
#include "rmp_scripted_sender.h"

#include <functional>

#include "sock_test_util.h"

namespace korva_test {

rmp_scripted_sender::rmp_scripted_sender(uint32_t topic) : topic_(topic) {
    nm_tarn_api::init_sock_service();
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    addr_.sin_family = AF_INET;
    addr_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr_.sin_port = 0;
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr_), sizeof(addr_)) == 0) {
        // The system picks the port, and getsockname writes it back into addr_; without that
        // port() would return 0.
        socklen_t n = sizeof(addr_);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr_), &n);
    }
}

rmp_scripted_sender::~rmp_scripted_sender() {
    if (fd_ >= 0) {
        close_fd(fd_);
    }
}

uint16_t rmp_scripted_sender::port() const { return ntohs(addr_.sin_port); }

rmp_frames::bitmap rmp_scripted_sender::members(std::initializer_list<uint8_t> ids) {
    rmp_frames::bitmap m;
    // Id 1 sets bit 1 of w0 and id 65 sets bit 1 of w1. Ids are expected below 128, as a higher
    // one falls on the bit of a lower id in w1.
    for (const uint8_t id : ids) {
        (id < 64 ? m.w0 : m.w1) |= 1ULL << (id % 64);
    }
    return m;
}

rmp_scripted_sender::bytes rmp_scripted_sender::identity(const std::vector<std::pair<uint64_t, uint8_t>>& entries,
                                                         const std::vector<uint64_t>& repairers,
                                                         const std::vector<std::pair<uint8_t, uint64_t>>& joins,
                                                         const bytes& user) const {
    rmp_frames::identity f;
    f.h.topic = topic_;
    f.peer_count = static_cast<uint32_t>(entries.size());
    f.repairer_count = static_cast<uint8_t>(repairers.size());
    f.join_count = static_cast<uint32_t>(joins.size());
    f.entries = entries;
    f.repairers = repairers;
    f.joins = joins;
    f.user_len = user.size();
    f.user = user;
    return rmp_frames::encode(f);
}

rmp_scripted_sender::bytes rmp_scripted_sender::heart_beat(rmp_frames::bitmap members, rmp_frames::bitmap conns,
                                                           uint64_t max_ack, uint64_t max_send, uint64_t oob_ack,
                                                           uint64_t oob_send) const {
    rmp_frames::heart_beat f;
    f.h.topic = topic_;
    f.members = members;
    f.conns = conns;
    f.max_ack_seq = max_ack;
    f.max_send_seq = max_send;
    f.oob_ack_seq = oob_ack;
    f.oob_send_seq = oob_send;
    return rmp_frames::encode(f);
}

rmp_scripted_sender::bytes rmp_scripted_sender::data(rmp_frames::bitmap members, uint64_t seq,
                                                     const std::vector<uint32_t>& lens) {
    rmp_frames::odata f;
    f.h.topic = topic_;
    f.members = members;
    f.seq = seq;
    std::vector<bytes> msgs;
    for (size_t i = 0; i < lens.size(); ++i) {
        // Keeps only the length, since make_message can rebuild the bytes; a sequence made again
        // replaces its old length.
        sent_[seq + i] = lens[i];
        msgs.push_back(make_message(seq + i, lens[i]));
    }
    f.payload = rmp_frames::payload(msgs);
    // The length covers the 33 fixed bytes too: messages of 100 and 50 bytes give 183. It is 16
    // bits wide, so the whole datagram must stay below 65536.
    f.data_len = static_cast<uint16_t>(33 + f.payload.size());
    return rmp_frames::encode(f);
}

rmp_scripted_sender::bytes rmp_scripted_sender::make_message(uint64_t seq, uint32_t len) {
    // Depends on nothing but seq and len, which makes a repair byte for byte equal to the first
    // sending. The fill is the low byte of seq; the full number needs bytes 4 to 11, so a message
    // under 12 bytes goes without it.
    bytes m = rmp_frames::message(len, static_cast<uint8_t>(seq));
    if (m.size() >= 12) {
        rmp_frames::put(m, 4, seq, 8);
    }
    return m;
}

std::vector<rmp_scripted_sender::bytes> rmp_scripted_sender::resend(rmp_frames::bitmap members, uint64_t begin,
                                                                    uint64_t end, size_t per) const {
    std::vector<bytes> out;
    uint64_t s = begin;
    // Each turn builds one datagram. With 0 to 29 remembered and per at 14, the range [0, 30)
    // comes out as 14, 14 and 2 messages.
    while (s < end) {
        rmp_frames::odata f;
        f.h.topic = topic_;
        f.members = members;
        f.seq = s;
        std::vector<bytes> msgs;
        while (s < end && msgs.size() < per) {
            const auto it = sent_.find(s);
            // A sequence that data never made ends the datagram; the next turn then finds no
            // message and stops, so nothing after the gap is returned.
            if (it == sent_.end()) {
                break;
            }
            msgs.push_back(make_message(s, it->second));
            ++s;
        }
        // Also ends the loop for per = 0, where s would not move.
        if (msgs.empty()) {
            break;
        }
        f.payload = rmp_frames::payload(msgs);
        f.data_len = static_cast<uint16_t>(33 + f.payload.size());
        out.push_back(rmp_frames::encode(f));
    }
    return out;
}

rmp_scripted_sender::bytes rmp_scripted_sender::oob(rmp_frames::bitmap members, uint64_t seq,
                                                    const std::vector<std::pair<uint64_t, bytes>>& msgs) const {
    rmp_frames::odata f;
    f.h.topic = topic_;
    // Peer 0 with the out-of-band flag gives the byte 1. These messages are not noted in sent_, so
    // resend cannot repeat them.
    f.h.peer = rmp_frames::peer_byte(0, true);
    f.members = members;
    f.seq = seq;
    std::vector<bytes> parts;
    for (const auto& m : msgs) {
        rmp_frames::oob_msg o;
        o.total_len = static_cast<uint32_t>(16 + m.second.size());
        o.data_len = static_cast<uint32_t>(m.second.size());
        o.peer_id = m.first;
        o.data = m.second;
        parts.push_back(rmp_frames::encode(o));
    }
    f.payload = rmp_frames::payload(parts);
    f.data_len = static_cast<uint16_t>(33 + f.payload.size());
    return rmp_frames::encode(f);
}

rmp_scripted_sender::bytes rmp_scripted_sender::mock(rmp_frames::bitmap members, const bytes& data) const {
    rmp_frames::mock f;
    f.h.topic = topic_;
    f.members = members;
    // Counts the data alone, unlike data(), whose length includes the fixed part.
    f.data_len = static_cast<uint16_t>(data.size());
    f.data = data;
    return rmp_frames::encode(f);
}

rmp_scripted_sender::bytes rmp_scripted_sender::conn_test(rmp_frames::bitmap members, uint64_t test_seq) const {
    rmp_frames::conn_test f;
    f.h.topic = topic_;
    f.members = members;
    f.test_seq = test_seq;
    return rmp_frames::encode(f);
}

size_t rmp_scripted_sender::poll(int ms) {
    size_t n = 0;
    if (!wait_readable(fd_, ms)) {
        return 0;
    }
    // Larger than any UDP payload over IPv4, so none is cut.
    uint8_t buf[65536];
    for (;;) {
        const ssize_t r = recv_nowait(fd_, buf, sizeof(buf));
        if (r < 0) {
            break;
        }
        answers_.push_back({bytes(buf, buf + r), clock::now()});
        ++n;
    }
    return n;
}

bool rmp_scripted_sender::wait_for(const std::function<bool(const std::vector<answer>&)>& pred, int ms) {
    const auto end = clock::now() + std::chrono::milliseconds(ms);
    while (!pred(answers_)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - clock::now()).count();
        if (left <= 0) {
            return pred(answers_);
        }
        // There is one socket to watch, so the whole remaining time can be spent in one wait; pred
        // is tested again after each batch of answers.
        poll(static_cast<int>(left));
    }
    return true;
}

std::vector<rmp_scripted_sender::answer> rmp_scripted_sender::of_type(uint8_t type) const {
    std::vector<answer> out;
    for (const auto& a : answers_) {
        if (a.type() == type) {
            out.push_back(a);
        }
    }
    return out;
}

} // namespace korva_test
