/*
 * Builds and takes apart datagrams as plain byte vectors, each field placed at a literal offset by
 * put and fetched by get. An encode overload starts from an empty buffer and appends any variable
 * tail after the fixed fields, so the order of those steps sets where the tail lands. The matching
 * decode overload compares the size first, because get and tail do no bounds check of their own,
 * and returns false on a short buffer.
 */
#include "rmp_frames.h"

#include <cinttypes>
#include <cstdio>

#include "common/sys_posix.h"

namespace rmp_frames {

// Grows the buffer to fit, zero-filling any gap, and writes the low width bytes of v, lowest
// first. put(b, 3, 0x01020304, 4) on an empty buffer leaves 7 bytes: three zeros, then 04 03 02
// 01. width must be at most 8, since the shift has to stay below 64.
void put(bytes& b, size_t off, uint64_t v, int width) {
    if (b.size() < off + static_cast<size_t>(width)) {
        b.resize(off + static_cast<size_t>(width));
    }
    for (int i = 0; i < width; ++i) {
        b[off + static_cast<size_t>(i)] = static_cast<uint8_t>((v >> (8 * i)) & 0xFF);
    }
}

// Reverses put. The caller must have made sure that off + width lies inside b.
uint64_t get(const bytes& b, size_t off, int width) {
    uint64_t v = 0;
    for (int i = 0; i < width; ++i) {
        v |= static_cast<uint64_t>(b[off + static_cast<size_t>(i)]) << (8 * i);
    }
    return v;
}

// The id takes the upper seven bits and the out-of-band flag bit 0, so id 5 gives 10, or 11 with
// the flag. An id above 127 loses its top bit in the cast.
uint8_t peer_byte(uint8_t id, bool oob) { return static_cast<uint8_t>(id * 2 + (oob ? 1 : 0)); }

bytes address_key_bytes(const char* ip, uint16_t port) {
    in_addr a{};
    inet_pton(AF_INET, ip, &a);
    const auto* ab = reinterpret_cast<const uint8_t*>(&a.s_addr);
    return {ab[0], ab[1], ab[2], ab[3], static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port & 0xFF), 0, 0};
}

uint64_t address_key(const char* ip, uint16_t port) { return get(address_key_bytes(ip, port), 0, 8); }

std::string bitmap_text(uint64_t w0, uint64_t w1) {
    char t[33];
    std::snprintf(t, sizeof(t), "%016" PRIx64 "%016" PRIx64, w1, w0);
    return t;
}

namespace {

// Fills bytes 0 to 6, which is why the body of a frame with a head starts at 7.
void put_head(bytes& b, const head& h) {
    put(b, 0, h.version, 1);
    put(b, 1, h.type, 1);
    put(b, 2, h.peer, 1);
    put(b, 3, h.topic, 4);
}
head get_head(const bytes& b) {
    head h;
    h.version = static_cast<uint8_t>(get(b, 0, 1));
    h.type = static_cast<uint8_t>(get(b, 1, 1));
    h.peer = static_cast<uint8_t>(get(b, 2, 1));
    h.topic = static_cast<uint32_t>(get(b, 3, 4));
    return h;
}
void put_bitmap(bytes& b, size_t off, const bitmap& m) {
    put(b, off, m.w0, 8);
    put(b, off + 8, m.w1, 8);
}
bitmap get_bitmap(const bytes& b, size_t off) { return {get(b, off, 8), get(b, off + 8, 8)}; }
void append(bytes& b, const bytes& tail) { b.insert(b.end(), tail.begin(), tail.end()); }
// off + n must not exceed the size; n may be 0, which gives an empty vector.
bytes tail(const bytes& b, size_t off, size_t n) {
    return bytes(b.begin() + static_cast<long>(off), b.begin() + static_cast<long>(off + n));
}

} // namespace

bytes encode(const odata& f) {
    bytes b;
    put_head(b, f.h);
    put_bitmap(b, 7, f.members);
    put(b, 23, f.seq, 8);
    put(b, 31, f.data_len, 2);
    // The field at 31 has just made the buffer exactly 33 bytes long, so appending puts the
    // payload at its offset.
    append(b, f.payload);
    return b;
}

bool decode(const bytes& b, odata& f) {
    if (b.size() < 33) {
        return false;
    }
    f.h = get_head(b);
    f.members = get_bitmap(b, 7);
    f.seq = get(b, 23, 8);
    f.data_len = static_cast<uint16_t>(get(b, 31, 2));
    // Takes everything after the fixed part, whatever data_len says, so a caller can see the two
    // disagree.
    f.payload = tail(b, 33, b.size() - 33);
    return true;
}

bytes encode(const oob_msg& f) {
    bytes b;
    put(b, 0, f.total_len, 4);
    put(b, 4, f.data_len, 4);
    put(b, 8, f.peer_id, 8);
    append(b, f.data);
    return b;
}

bool decode(const bytes& b, oob_msg& f) {
    if (b.size() < 16) {
        return false;
    }
    f.total_len = static_cast<uint32_t>(get(b, 0, 4));
    f.data_len = static_cast<uint32_t>(get(b, 4, 4));
    f.peer_id = get(b, 8, 8);
    f.data = tail(b, 16, b.size() - 16);
    return true;
}

bytes encode(const nak& f) {
    bytes b;
    put_head(b, f.h);
    put(b, 7, f.count, 1);
    put(b, 8, f.nonblocked, 1);
    put(b, 9, f.flow_size, 4);
    // Range i takes the 16 bytes from 13 + 16 * i, so the second one lies at 29 to 44. The loop
    // follows ranges and not count, which lets the two differ.
    for (size_t i = 0; i < f.ranges.size(); ++i) {
        put(b, 13 + 16 * i, f.ranges[i].first, 8);
        put(b, 21 + 16 * i, f.ranges[i].second, 8);
    }
    return b;
}

bool decode(const bytes& b, nak& f) {
    if (b.size() < 13) {
        return false;
    }
    f.h = get_head(b);
    f.count = static_cast<uint8_t>(get(b, 7, 1));
    f.nonblocked = static_cast<uint8_t>(get(b, 8, 1));
    f.flow_size = static_cast<uint32_t>(get(b, 9, 4));
    // The count can be read only once the fixed part is known to be there, hence a second check:
    // count 2 needs 45 bytes. Extra bytes are ignored. On this failure f already holds the new
    // head and counts.
    if (b.size() < 13 + 16u * f.count) {
        return false;
    }
    f.ranges.clear();
    for (size_t i = 0; i < f.count; ++i) {
        f.ranges.emplace_back(get(b, 13 + 16 * i, 8), get(b, 21 + 16 * i, 8));
    }
    return true;
}

bytes encode(const ack& f) {
    bytes b;
    put_head(b, f.h);
    put(b, 7, f.ack_seq, 8);
    put(b, 15, f.max_free_seq, 8);
    put(b, 23, f.oob_ack_seq, 8);
    put(b, 31, f.flow_size, 4);
    put(b, 35, f.state, 1);
    return b;
}

bool decode(const bytes& b, ack& f) {
    if (b.size() < 36) {
        return false;
    }
    f.h = get_head(b);
    f.ack_seq = get(b, 7, 8);
    f.max_free_seq = get(b, 15, 8);
    f.oob_ack_seq = get(b, 23, 8);
    f.flow_size = static_cast<uint32_t>(get(b, 31, 4));
    f.state = static_cast<uint8_t>(get(b, 35, 1));
    return true;
}

bytes encode(const heart_beat& f) {
    bytes b;
    put_head(b, f.h);
    put_bitmap(b, 7, f.members);
    put_bitmap(b, 23, f.conns);
    put(b, 39, f.max_ack_seq, 8);
    put(b, 47, f.max_send_seq, 8);
    put(b, 55, f.oob_ack_seq, 8);
    put(b, 63, f.oob_send_seq, 8);
    return b;
}

bool decode(const bytes& b, heart_beat& f) {
    if (b.size() < 71) {
        return false;
    }
    f.h = get_head(b);
    f.members = get_bitmap(b, 7);
    f.conns = get_bitmap(b, 23);
    f.max_ack_seq = get(b, 39, 8);
    f.max_send_seq = get(b, 47, 8);
    f.oob_ack_seq = get(b, 55, 8);
    f.oob_send_seq = get(b, 63, 8);
    return true;
}

bytes encode(const mock& f) {
    bytes b;
    put_head(b, f.h);
    put_bitmap(b, 7, f.members);
    put(b, 23, f.data_len, 2);
    append(b, f.data);
    return b;
}

bool decode(const bytes& b, mock& f) {
    if (b.size() < 25) {
        return false;
    }
    f.h = get_head(b);
    f.members = get_bitmap(b, 7);
    f.data_len = static_cast<uint16_t>(get(b, 23, 2));
    f.data = tail(b, 25, b.size() - 25);
    return true;
}

bytes encode(const identity& f) {
    bytes b;
    put_head(b, f.h);
    put(b, 7, f.peer_count, 4);
    put(b, 11, f.repairer_count, 1);
    put(b, 12, f.join_count, 4);
    // From here offsets depend on the list sizes. Two entries, one repairer and one join put
    // user_len at 16 + 18 + 8 + 9 = 51 and the user data at 59.
    size_t off = 16;
    for (const auto& e : f.entries) {
        put(b, off, e.first, 8);
        put(b, off + 8, e.second, 1);
        off += 9;
    }
    for (const uint64_t k : f.repairers) {
        put(b, off, k, 8);
        off += 8;
    }
    for (const auto& j : f.joins) {
        put(b, off, j.first, 1);
        put(b, off + 1, j.second, 8);
        off += 9;
    }
    put(b, off, f.user_len, 8);
    append(b, f.user);
    return b;
}

bool decode(const bytes& b, identity& f) {
    if (b.size() < 16) {
        return false;
    }
    f.h = get_head(b);
    f.peer_count = static_cast<uint32_t>(get(b, 7, 4));
    f.repairer_count = static_cast<uint8_t>(get(b, 11, 1));
    f.join_count = static_cast<uint32_t>(get(b, 12, 4));
    // Computed in 64 bits, because nine times a 32-bit count can pass 2^32 and a wrapped sum would
    // let the loops below read past the buffer. The check comes before they run, so a huge count
    // is refused without adding an element.
    const uint64_t fixed = 16 + 9ULL * f.peer_count + 8ULL * f.repairer_count + 9ULL * f.join_count + 8;
    if (b.size() < fixed) {
        return false;
    }
    size_t off = 16;
    f.entries.clear();
    f.repairers.clear();
    f.joins.clear();
    for (uint32_t i = 0; i < f.peer_count; ++i, off += 9) {
        f.entries.emplace_back(get(b, off, 8), static_cast<uint8_t>(get(b, off + 8, 1)));
    }
    for (uint32_t i = 0; i < f.repairer_count; ++i, off += 8) {
        f.repairers.push_back(get(b, off, 8));
    }
    for (uint32_t i = 0; i < f.join_count; ++i, off += 9) {
        f.joins.emplace_back(static_cast<uint8_t>(get(b, off, 1)), get(b, off + 1, 8));
    }
    f.user_len = get(b, off, 8);
    f.user = tail(b, off + 8, b.size() - off - 8);
    return true;
}

bytes encode(const identity_ack& f) {
    bytes b;
    put_head(b, f.h);
    put(b, 7, f.uuid, 8);
    put(b, 15, f.nonblocked, 1);
    put(b, 16, f.user_len, 8);
    append(b, f.user);
    return b;
}

bool decode(const bytes& b, identity_ack& f) {
    if (b.size() < 24) {
        return false;
    }
    f.h = get_head(b);
    f.uuid = get(b, 7, 8);
    f.nonblocked = static_cast<uint8_t>(get(b, 15, 1));
    f.user_len = get(b, 16, 8);
    f.user = tail(b, 24, b.size() - 24);
    return true;
}

bytes encode(const conn_test& f) {
    bytes b;
    put_head(b, f.h);
    put_bitmap(b, 7, f.members);
    put(b, 23, f.test_seq, 8);
    return b;
}

bool decode(const bytes& b, conn_test& f) {
    if (b.size() < 31) {
        return false;
    }
    f.h = get_head(b);
    f.members = get_bitmap(b, 7);
    f.test_seq = get(b, 23, 8);
    return true;
}

bytes encode(const conn_test_ack& f) {
    bytes b;
    put_head(b, f.h);
    put(b, 7, f.test_seq, 8);
    return b;
}

bool decode(const bytes& b, conn_test_ack& f) {
    if (b.size() < 15) {
        return false;
    }
    f.h = get_head(b);
    f.test_seq = get(b, 7, 8);
    return true;
}

// The buffer has at least the 4 bytes of the length field, but the length is written as given:
// message(2, fill) yields 4 bytes that claim 2.
bytes message(uint32_t total_len, uint8_t fill) {
    bytes b(total_len < 4 ? 4 : total_len, fill);
    put(b, 0, total_len, 4);
    return b;
}

// No padding or separator goes in between, so a reader finds the next message only by the length
// at the start of each.
bytes payload(const std::vector<bytes>& msgs) {
    bytes b;
    for (const auto& m : msgs) {
        append(b, m);
    }
    return b;
}

} // namespace rmp_frames
