/*
 * Plays several receivers at once against one sender: each index stands for a loopback socket, and
 * four vectors hold its descriptor, address, key and recorded datagrams at that same index. The
 * answer methods fill a frame with the current topic, encode it and pass it to send_raw, which
 * aims it at dest_. Nothing is read in the background: datagrams are recorded only while poll or
 * wait_for runs.
 */
#include "rmp_scripted_receiver.h"

#include "sock_test_util.h"

namespace korva_test {

rmp_scripted_receiver::rmp_scripted_receiver(size_t count, const sockaddr_in& dest, uint32_t topic)
    : topic_(topic), dest_(dest) {
    nm_tarn_api::init_sock_service();
    for (size_t i = 0; i < count; ++i) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
            if (fd >= 0) {
                close_fd(fd);
            }
            // A socket that fails is left out of all four vectors, which keeps them in step;
            // size() is then below count.
            continue;
        }
        // Port 0 let the system choose, so the real port has to be asked for before the key can be
        // made from it.
        socklen_t n = sizeof(a);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
        fds_.push_back(fd);
        addrs_.push_back(a);
        uuids_.push_back(rmp_frames::address_key("127.0.0.1", ntohs(a.sin_port)));
        got_.emplace_back();
    }
}

rmp_scripted_receiver::~rmp_scripted_receiver() {
    for (const int fd : fds_) {
        close_fd(fd);
    }
}

bool rmp_scripted_receiver::send_raw(size_t i, const bytes& b) {
    // True only when the system took the whole datagram; i must be below size().
    return ::sendto(fds_[i], b.data(), b.size(), 0, reinterpret_cast<const sockaddr*>(&dest_), sizeof(dest_)) ==
           static_cast<ssize_t>(b.size());
}

bool rmp_scripted_receiver::identity_ack(size_t i, uint8_t peer, bool nonblocked, const bytes& user) {
    rmp_frames::identity_ack f;
    f.h.peer = rmp_frames::peer_byte(peer, false);
    f.h.topic = topic_;
    f.uuid = uuids_[i];
    f.nonblocked = nonblocked ? 1 : 0;
    f.user_len = user.size();
    f.user = user;
    return send_raw(i, rmp_frames::encode(f));
}

bool rmp_scripted_receiver::ack(size_t i, uint8_t peer, uint64_t ack_seq, uint64_t free_seq, uint64_t oob_ack,
                                uint8_t state, uint32_t flow) {
    rmp_frames::ack f;
    f.h.peer = rmp_frames::peer_byte(peer, false);
    f.h.topic = topic_;
    f.ack_seq = ack_seq;
    f.max_free_seq = free_seq;
    f.oob_ack_seq = oob_ack;
    f.flow_size = flow;
    f.state = state;
    return send_raw(i, rmp_frames::encode(f));
}

bool rmp_scripted_receiver::nak(size_t i, uint8_t peer, const std::vector<std::pair<uint64_t, uint64_t>>& ranges,
                                bool oob) {
    rmp_frames::nak f;
    f.h.peer = rmp_frames::peer_byte(peer, oob);
    f.h.topic = topic_;
    // One byte wide, so the list must have fewer than 256 ranges for the count to match it.
    f.count = static_cast<uint8_t>(ranges.size());
    f.flow_size = ~0U;
    f.ranges = ranges;
    return send_raw(i, rmp_frames::encode(f));
}

bool rmp_scripted_receiver::conn_test_ack(size_t i, uint8_t peer, uint64_t test_seq) {
    rmp_frames::conn_test_ack f;
    f.h.peer = rmp_frames::peer_byte(peer, false);
    f.h.topic = topic_;
    f.test_seq = test_seq;
    return send_raw(i, rmp_frames::encode(f));
}

size_t rmp_scripted_receiver::poll(int ms) {
    size_t n = 0;
    if (!wait_any_readable(fds_, ms)) {
        return 0;
    }
    uint8_t buf[65536];
    for (size_t i = 0; i < fds_.size(); ++i) {
        // Drains the socket until recv_nowait returns a negative value; an empty datagram (r == 0)
        // is recorded too.
        for (;;) {
            const ssize_t r = recv_nowait(fds_[i], buf, sizeof(buf));
            if (r < 0) {
                break;
            }
            got_[i].push_back(datagram{bytes(buf, buf + r), clock::now()});
            ++n;
        }
    }
    return n;
}

bool rmp_scripted_receiver::wait_for(size_t i, const std::function<bool(const std::vector<datagram>&)>& pred, int ms) {
    const auto end = clock::now() + std::chrono::milliseconds(ms);
    // The record is tested before any waiting, so earlier datagrams count and ms = 0 still gives
    // one test. Each poll fills the lists of the other receivers as well.
    while (!pred(got_[i])) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - clock::now()).count();
        if (left <= 0) {
            return false;
        }
        // Waits in slices of at most 20 ms, so pred runs again even if nothing arrives.
        poll(static_cast<int>(std::min<long long>(left, 20)));
    }
    return true;
}

std::vector<rmp_scripted_receiver::datagram> rmp_scripted_receiver::of_type(size_t i, uint8_t type) const {
    std::vector<datagram> out;
    for (const auto& d : got_[i]) {
        if (d.type() == type) {
            out.push_back(d);
        }
    }
    return out;
}

void rmp_scripted_receiver::clear() {
    // Only the inner lists are emptied; got_ keeps one list per socket, as indexing needs.
    for (auto& g : got_) {
        g.clear();
    }
}

} // namespace korva_test
