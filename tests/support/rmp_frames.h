#pragma once
// The reliable transport's datagrams, encoded and decoded byte by byte at their
// wire offsets (little-endian), independent of the library's records. Counts and
// lengths are written as given, so a test can build a datagram that lies.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace rmp_frames {

using bytes = std::vector<uint8_t>;

void put(bytes& b, size_t off, uint64_t v, int width);
uint64_t get(const bytes& b, size_t off, int width);

uint8_t peer_byte(uint8_t id, bool oob);
// The u64 key of ip:port as it lies on the wire: the address, then the port,
// both in network order, then two zero bytes.
bytes address_key_bytes(const char* ip, uint16_t port);
uint64_t address_key(const char* ip, uint16_t port);
// Word 1 first, lower case.
std::string bitmap_text(uint64_t w0, uint64_t w1);

struct head {
    uint8_t version = 4; // @0
    uint8_t type = 0;    // @1
    uint8_t peer = 0;    // @2
    uint32_t topic = 0;  // @3
};
struct bitmap {
    uint64_t w0 = 0, w1 = 0; // peer n: bit n % 64 of word n / 64
};

struct odata { // 33 + payload
    head h{4, 1};
    bitmap members;        // @7
    uint64_t seq = 0;      // @23
    uint16_t data_len = 0; // @31
    bytes payload;         // @33
};
struct oob_msg {            // 16 + data
    uint32_t total_len = 0; // @0
    uint32_t data_len = 0;  // @4
    uint64_t peer_id = 0;   // @8
    bytes data;             // @16
};
struct nak { // 13 + 16n
    head h{4, 2};
    uint8_t count = 0;                                 // @7
    uint8_t nonblocked = 0;                            // @8
    uint32_t flow_size = 0;                            // @9
    std::vector<std::pair<uint64_t, uint64_t>> ranges; // @13, 16 each
};
struct ack { // 36
    head h{4, 3};
    uint64_t ack_seq = 0;      // @7
    uint64_t max_free_seq = 0; // @15
    uint64_t oob_ack_seq = 0;  // @23
    uint32_t flow_size = 0;    // @31
    uint8_t state = 0;         // @35
};
struct heart_beat { // 71
    head h{4, 4};
    bitmap members;            // @7
    bitmap conns;              // @23
    uint64_t max_ack_seq = 0;  // @39
    uint64_t max_send_seq = 0; // @47
    uint64_t oob_ack_seq = 0;  // @55
    uint64_t oob_send_seq = 0; // @63
};
struct mock { // 25 + data
    head h{4, 6};
    bitmap members;        // @7
    uint16_t data_len = 0; // @23
    bytes data;            // @25
};
struct identity { // 16 + 9p + 8r + 9j + 8 + user
    head h{4, 7};
    uint32_t peer_count = 0;                           // @7
    uint8_t repairer_count = 0;                        // @11
    uint32_t join_count = 0;                           // @12
    std::vector<std::pair<uint64_t, uint8_t>> entries; // @16: uuid, peer id
    std::vector<uint64_t> repairers;                   // address keys
    std::vector<std::pair<uint8_t, uint64_t>> joins;   // peer id, join seq
    uint64_t user_len = 0;
    bytes user;
};
struct identity_ack { // 24 + user
    head h{4, 8};
    uint64_t uuid = 0;      // @7
    uint8_t nonblocked = 0; // @15
    uint64_t user_len = 0;  // @16
    bytes user;             // @24
};
struct conn_test { // 31
    head h{4, 9};
    bitmap members;        // @7
    uint64_t test_seq = 0; // @23
};
struct conn_test_ack { // 15
    head h{4, 10};
    uint64_t test_seq = 0; // @7
};

bytes encode(const odata& f);
bytes encode(const oob_msg& f);
bytes encode(const nak& f);
bytes encode(const ack& f);
bytes encode(const heart_beat& f);
bytes encode(const mock& f);
bytes encode(const identity& f);
bytes encode(const identity_ack& f);
bytes encode(const conn_test& f);
bytes encode(const conn_test_ack& f);

// False when the bytes are shorter than the fixed part or the counts say.
bool decode(const bytes& b, odata& f);
bool decode(const bytes& b, oob_msg& f);
bool decode(const bytes& b, nak& f);
bool decode(const bytes& b, ack& f);
bool decode(const bytes& b, heart_beat& f);
bool decode(const bytes& b, mock& f);
bool decode(const bytes& b, identity& f);
bool decode(const bytes& b, identity_ack& f);
bool decode(const bytes& b, conn_test& f);
bool decode(const bytes& b, conn_test_ack& f);

// One payload message of total_len bytes: its length, then fill bytes.
bytes message(uint32_t total_len, uint8_t fill);
// The messages one after another.
bytes payload(const std::vector<bytes>& msgs);

} // namespace rmp_frames
