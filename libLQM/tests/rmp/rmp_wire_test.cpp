// The library's datagrams against the byte-offset images of rmp_frames.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "rmp/rmp_decode.h"
#include "rmp/rmp_encode.h"
#include "rmp/rmp_wire.h"
#include "rmp_frames.h"
#include "utils/addr_utils.h"

using namespace nm_tarn_api;
namespace rf = rmp_frames;

namespace {

// The raw memory of a library record, for comparison with the hand-built frame. It suits plain
// records alone, and padding between fields would show up as a difference in length or bytes.
template <class T>
rf::bytes image(const T& rec) {
    rf::bytes b(sizeof(T));
    std::memcpy(b.data(), &rec, sizeof(T));
    return b;
}

// Fills in peer and topic and leaves the type alone. Tests that compare the record's memory
// directly set type_ themselves, while those that go through an rmp_put function leave it to that
// function.
rmp_common_head lib_head(uint8_t peer, uint32_t topic) {
    rmp_common_head h;
    h.peer_ = peer;
    h.topic_id_ = topic;
    return h;
}

rmp_member_status lib_bits(uint64_t w0, uint64_t w1) {
    rmp_member_status m;
    m.words_[0] = w0;
    m.words_[1] = w1;
    return m;
}

TEST(rmp_wire, odata_and_its_messages) {
    const rf::bytes m1 = rf::message(9, 0xA1), m2 = rf::message(4, 0xA2);
    rf::odata f;
    f.h.peer = rf::peer_byte(0, true);
    f.h.topic = 0x01020304;
    f.members = {0x1111222233334444ULL, 0x5555666677778888ULL};
    // The bytes of the sequence number and of the topic all differ, so a swapped byte order or a
    // shifted field cannot go unnoticed.
    f.seq = 0x0102030405060708ULL;
    f.payload = rf::payload({m1, m2});
    // data_len counts the whole datagram, the 33 bytes of head included, not just the payload. The
    // library record below does not set it; the encoder has to work it out.
    f.data_len = static_cast<uint16_t>(33 + f.payload.size());
    const rf::bytes want = rf::encode(f);

    rmp_odata_head h;
    h.head_ = lib_head(rmp_peer_byte(0, true), 0x01020304);
    h.member_status_ = lib_bits(f.members.w0, f.members.w1);
    h.seq_ = f.seq;
    // iovec has no const form of its base pointer, hence the casts on messages that are const
    // here.
    const iovec msgs[] = {{const_cast<uint8_t*>(m1.data()), m1.size()}, {const_cast<uint8_t*>(m2.data()), m2.size()}};
    rf::bytes got(64);
    // The encoder returns the number of bytes written and resize trims the buffer to it. A refusal
    // returns 0, which leaves got empty and fails the comparison.
    got.resize(rmp_put_odata(got.data(), got.size(), h, msgs, 2));
    EXPECT_EQ(got, want);

    rmp_odata_view v;
    ASSERT_EQ(rmp_view_odata(want.data(), want.size(), v), rmp_result::taken);
    // The plus makes a temporary copy of the field. gtest takes its arguments by reference, and a
    // field of a packed record cannot be bound to one.
    EXPECT_EQ(+v.head_.head_.topic_id_, 0x01020304u);
    EXPECT_TRUE(rmp_peer_oob(v.head_.head_.peer_));
    EXPECT_EQ(+v.head_.member_status_.words_[1], f.members.w1);
    EXPECT_EQ(+v.head_.seq_, f.seq);
    EXPECT_EQ(+v.head_.data_len_, want.size());
    rmp_msg_walker w(v.payload_, v.payload_len_);
    const uint8_t* msg = nullptr;
    uint32_t len = 0;
    ASSERT_TRUE(w.next(msg, len));
    EXPECT_EQ(rf::bytes(msg, msg + len), m1);
    ASSERT_TRUE(w.next(msg, len));
    EXPECT_EQ(rf::bytes(msg, msg + len), m2);
    // next returns false both at the end and at a broken length; bad() tells the two apart, so the
    // test checks both.
    EXPECT_FALSE(w.next(msg, len));
    EXPECT_FALSE(w.bad());

    rf::odata back;
    ASSERT_TRUE(rf::decode(got, back));
    EXPECT_EQ(back.seq, f.seq);
    EXPECT_EQ(back.payload, f.payload);
}

TEST(rmp_wire, oob_message) {
    const rf::bytes data = {1, 2, 3, 4, 5};
    // 21 is the total: a 16-byte head plus 5 bytes of data. The peer id fills the rest of the
    // head.
    rf::oob_msg f{21, 5, 0x0A0B0C0D0E0F1011ULL, data};
    rf::bytes got(32);
    got.resize(rmp_put_oob_msg(got.data(), got.size(), f.peer_id, data.data(), 5));
    EXPECT_EQ(got, rf::encode(f));
    rmp_oob_walker w(got.data(), got.size());
    rmp_oob_item it;
    ASSERT_TRUE(w.next(it));
    EXPECT_EQ(+it.data_len_, 5u);
    EXPECT_EQ(+it.peer_id_, f.peer_id);
    EXPECT_EQ(rf::bytes(it.data_, it.data_ + it.data_len_), data);
    EXPECT_FALSE(w.next(it));
    EXPECT_FALSE(w.bad());
}

TEST(rmp_wire, nak) {
    rf::nak f;
    f.h.peer = rf::peer_byte(64, true);
    f.h.topic = 77;
    f.count = 2;
    f.nonblocked = 0;
    f.flow_size = 0x12345678;
    // The second range starts at 2 to the power 36, so a sequence number cut down to 32 bits would
    // come out as 0 and fail.
    f.ranges = {{10, 20}, {0x1000000000ULL, 0x1000000005ULL}};
    rmp_nak_pack h;
    h.head_ = lib_head(rmp_peer_byte(64, true), 77);
    h.flow_size_ = f.flow_size;
    const rmp_nak_range ranges[] = {{10, 20}, {0x1000000000ULL, 0x1000000005ULL}};
    rf::bytes got(64);
    got.resize(rmp_put_nak(got.data(), got.size(), h, ranges, 2));
    const rf::bytes want = rf::encode(f);
    EXPECT_EQ(got, want);
    // Offset 2 follows the version and type bytes. Peer 64 shifted left by one is 0x80, and the
    // out-of-band bit makes it 0x81.
    EXPECT_EQ(want[2], 0x81) << "peer byte is id << 1 | oob";

    rmp_nak_view v;
    ASSERT_EQ(rmp_view_nak(want.data(), want.size(), v), rmp_result::taken);
    EXPECT_EQ(rmp_peer_id(v.head_.head_.peer_), 64);
    EXPECT_EQ(+v.head_.flow_size_, 0x12345678u);
    ASSERT_EQ(+v.head_.nak_count_, 2);
    EXPECT_EQ(+v.range(1).begin_seq_, 0x1000000000ULL);
    EXPECT_EQ(+v.range(1).end_seq_, 0x1000000005ULL);
}

TEST(rmp_wire, ack_fresh_and_filled) {
    rf::ack fresh;
    // All ones in the three sequence fields means that no position is known yet. Zero could not
    // say that, because 0 is a real sequence number.
    fresh.ack_seq = fresh.max_free_seq = fresh.oob_ack_seq = ~0ULL;
    EXPECT_EQ(image(rmp_ack_pack{}), rf::encode(fresh)) << "a fresh ACK has not joined";

    rf::ack f;
    f.h.peer = rf::peer_byte(5, false);
    f.h.topic = 0xDEADBEEF;
    f.ack_seq = 1;
    f.max_free_seq = 2;
    f.oob_ack_seq = 3;
    f.flow_size = 4;
    f.state = 0x11;
    rmp_ack_pack a;
    a.head_ = lib_head(rmp_peer_byte(5, false), 0xDEADBEEF);
    // No encoder runs here, so the type has to be set by hand before the memory is compared.
    a.head_.type_ = ENPT_ACK;
    a.ack_seq_ = 1;
    a.max_free_seq_ = 2;
    a.oob_ack_seq_ = 3;
    a.flow_size_ = 4;
    a.state_ = rmp_ack_state(true, true);
    EXPECT_EQ(image(a), rf::encode(f));
    EXPECT_EQ(rmp_ack_state(true, false), 0x01) << "nonblocked in the low nibble";
    EXPECT_EQ(rmp_ack_state(false, true), 0x10) << "joined in the high nibble";
    rmp_ack_pack back;
    const rf::bytes b = rf::encode(f);
    ASSERT_EQ(rmp_view_ack(b.data(), b.size(), back), rmp_result::taken);
    EXPECT_TRUE(rmp_ack_nonblocked(back.state_));
    EXPECT_TRUE(rmp_ack_joined(back.state_));
    EXPECT_EQ(+back.oob_ack_seq_, 3u);
}

TEST(rmp_wire, heart_beat_fresh_and_filled) {
    // The two acknowledged positions start as all ones, while the two send positions stay at the
    // frame's defaults.
    rf::heart_beat fresh;
    fresh.max_ack_seq = fresh.oob_ack_seq = ~0ULL;
    EXPECT_EQ(image(rmp_heart_beat_pack{}), rf::encode(fresh));

    rf::heart_beat f;
    f.h.topic = 9;
    // The values 1 to 8 follow the order of the fields, so two fields that changed places would
    // show up at once.
    f.members = {1, 2};
    f.conns = {3, 4};
    f.max_ack_seq = 5;
    f.max_send_seq = 6;
    f.oob_ack_seq = 7;
    f.oob_send_seq = 8;
    rmp_heart_beat_pack h;
    h.head_ = lib_head(0, 9);
    h.head_.type_ = ENPT_HEART_BEAT;
    h.member_status_ = lib_bits(1, 2);
    h.conn_status_ = lib_bits(3, 4);
    h.max_ack_seq_ = 5;
    h.max_send_seq_ = 6;
    h.oob_ack_seq_ = 7;
    h.oob_send_seq_ = 8;
    const rf::bytes want = rf::encode(f);
    EXPECT_EQ(image(h), want);
    rmp_heart_beat_pack back;
    ASSERT_EQ(rmp_view_heart_beat(want.data(), want.size(), back), rmp_result::taken);
    EXPECT_EQ(+back.conn_status_.words_[1], 4u);
    EXPECT_EQ(+back.oob_send_seq_, 8u);
}

TEST(rmp_wire, mock) {
    rf::mock f;
    f.h.topic = 3;
    f.members = {0x10, 0x20};
    f.data = {9, 8, 7};
    f.data_len = 3;
    rmp_mock_pack h;
    h.head_ = lib_head(0, 3);
    h.member_status_ = lib_bits(0x10, 0x20);
    rf::bytes got(64);
    // The data length is passed as an argument and is not set in the record; the match with want
    // shows that the encoder stores it.
    got.resize(rmp_put_mock(got.data(), got.size(), h, f.data.data(), 3));
    const rf::bytes want = rf::encode(f);
    EXPECT_EQ(got, want);
    rmp_mock_view v;
    ASSERT_EQ(rmp_view_mock(want.data(), want.size(), v), rmp_result::taken);
    EXPECT_EQ(+v.head_.data_len_, 3);
    EXPECT_EQ(+v.data_[2], 7);
}

TEST(rmp_wire, identity) {
    rf::identity f;
    f.h.topic = 0x0BADF00D;
    f.entries = {{0x1122334455667788ULL, 7}, {0x99ULL, 8}};
    f.repairers = {rf::address_key("127.0.0.1", 40001)};
    f.joins = {{7, 1000}, {8, 2000}, {9, 3000}};
    f.peer_count = 2;
    f.repairer_count = 1;
    f.join_count = 3;
    f.user = {'h', 'i'};
    f.user_len = 2;
    const rf::bytes want = rf::encode(f);
    // The terms are the 16-byte fixed part, two entries of 9 bytes, one repairer key of 8, three
    // join items of 9, the 8-byte user length and the 2 bytes of user data: 79 in total.
    ASSERT_EQ(want.size(), 16u + 18 + 8 + 27 + 8 + 2);

    rmp_sender_identity_pack h;
    h.head_ = lib_head(0, 0x0BADF00D);
    const uuid_to_peerid entries[] = {{0x1122334455667788ULL, 7}, {0x99ULL, 8}};
    sockaddr_in rep{};
    rep.sin_family = AF_INET;
    rep.sin_port = htons(40001);
    rep.sin_addr.s_addr = inet_addr("127.0.0.1");
    // The library derives the repairer key from a socket address, and the frame builds its own
    // from text and port. The comparison of got and want proves that the two agree.
    const uint64_t keys[] = {sockaddr_hash(&rep)};
    const join_seq_item joins[] = {{7, 1000}, {8, 2000}, {9, 3000}};
    rf::bytes got(128);
    got.resize(rmp_put_identity(got.data(), got.size(), h, entries, 2, keys, 1, joins, 3, "hi", 2));
    EXPECT_EQ(got, want);

    rmp_identity_view v;
    ASSERT_EQ(rmp_view_identity(want.data(), want.size(), v), rmp_result::taken);
    EXPECT_EQ(+v.entry(0).uuid_, 0x1122334455667788ULL);
    EXPECT_EQ(+v.entry(1).peer_id_, 8);
    EXPECT_EQ(v.repairer(0), keys[0]);
    EXPECT_EQ(+v.join(2).peer_id_, 9);
    EXPECT_EQ(+v.join(2).join_seq_, 3000u);
    ASSERT_EQ(+v.user_data_len_, 2u);
    EXPECT_EQ(std::memcmp(v.user_data_, "hi", 2), 0);
}

TEST(rmp_wire, identity_ack_conn_test_and_its_ack) {
    rf::identity_ack ia;
    ia.h.peer = rf::peer_byte(3, false);
    ia.h.topic = 1;
    ia.uuid = 0xCAFEBABE12345678ULL;
    ia.nonblocked = 1;
    ia.user_len = 3;
    ia.user = {'a', 'b', 'c'};
    rmp_sender_identity_ack_pack h;
    h.head_ = lib_head(rmp_peer_byte(3, false), 1);
    h.uuid_ = ia.uuid;
    h.nonblocked_ = 1;
    rf::bytes got(64);
    // The length of the user data comes from the argument 3; the record holds just the uuid and
    // the nonblocked flag.
    got.resize(rmp_put_identity_ack(got.data(), got.size(), h, "abc", 3));
    EXPECT_EQ(got, rf::encode(ia));
    rmp_identity_ack_view iv;
    ASSERT_EQ(rmp_view_identity_ack(got.data(), got.size(), iv), rmp_result::taken);
    EXPECT_EQ(+iv.head_.uuid_, ia.uuid);
    EXPECT_EQ(+iv.user_data_[1], 'b');

    rf::conn_test ct;
    ct.h.topic = 2;
    // Peers 1 and 2 are bits 1 and 2 of word 0, which gives 0x6. Peer 64 falls into word 1.
    ct.members = {0x6, 0x1};
    ct.test_seq = 0x77;
    rmp_conn_test_pack c;
    c.head_ = lib_head(0, 2);
    c.head_.type_ = ENPT_CONN_TEST;
    c.member_status_.set(1);
    c.member_status_.set(2);
    c.member_status_.set(64);
    c.test_seq_ = 0x77;
    EXPECT_EQ(image(c), rf::encode(ct)) << "peer 64 is bit 0 of word 1";
    rmp_conn_test_pack cb;
    const rf::bytes ctb = rf::encode(ct);
    ASSERT_EQ(rmp_view_conn_test(ctb.data(), ctb.size(), cb), rmp_result::taken);
    EXPECT_TRUE(cb.member_status_.test(64));
    EXPECT_FALSE(cb.member_status_.test(65));
    // The bitmap has 128 places. Asking for peer 200 must give false and not read past the two
    // words.
    EXPECT_FALSE(cb.member_status_.test(200));

    rf::conn_test_ack ca;
    // 127 is the largest id that fits: shifted left by one it is 254, which leaves the lowest bit
    // for the out-of-band flag.
    ca.h.peer = rf::peer_byte(127, false);
    ca.h.topic = 2;
    ca.test_seq = 0x77;
    rmp_conn_test_ack_pack a;
    a.head_ = lib_head(rmp_peer_byte(127, false), 2);
    a.head_.type_ = ENPT_CONN_TEST_ACK;
    a.test_seq_ = 0x77;
    EXPECT_EQ(image(a), rf::encode(ca));
}

TEST(rmp_wire, address_key_and_bitmap_text) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(40001);
    a.sin_addr.s_addr = inet_addr("127.0.0.1");
    const uint64_t key = sockaddr_hash(&a);
    rf::bytes wire(8);
    std::memcpy(wire.data(), &key, 8);
    // The key is the address followed by the port, both in network order, and two zero bytes.
    // 40001 is 0x9C41, so the bytes 9C 41 follow 7F 00 00 01.
    EXPECT_EQ(wire, (rf::bytes{0x7F, 0x00, 0x00, 0x01, 0x9C, 0x41, 0x00, 0x00}));
    EXPECT_EQ(wire, rf::address_key_bytes("127.0.0.1", 40001));

    rmp_member_status m;
    m.set(1);
    // The text is 32 hex digits with the highest peer first. Peer 1 is bit 1, so the last digit is
    // 2 and the other 31 are 0.
    EXPECT_EQ(m.to_string(), std::string(31, '0') + "2");
    EXPECT_EQ(m.to_string(), rf::bitmap_text(2, 0));
    m.set(64);
    m.set(127);
    // Peer 127 is the top bit of word 1 and gives the leading 8. Peer 64 is the lowest bit of that
    // word, the 1 in the sixteenth place. The final 2 is still peer 1.
    EXPECT_EQ(m.to_string(), "80000000000000010000000000000002");
    m.clear(1);
    EXPECT_FALSE(m.test(1));
}

// ---- length rules -----------------------------------------------------------

rf::bytes odata_of(const rf::bytes& payload, int len_delta = 0) {
    rf::odata f;
    f.payload = payload;
    // len_delta changes the length field and not the bytes, so the two can disagree by one in
    // either direction.
    f.data_len = static_cast<uint16_t>(33 + payload.size() + len_delta);
    return rf::encode(f);
}

rf::bytes nak_of(uint8_t count, int extra) {
    rf::nak f;
    f.count = count;
    for (int i = 0; i < count; ++i) {
        f.ranges.emplace_back(i, i + 1);
    }
    rf::bytes b = rf::encode(f);
    // extra adds zero bytes or cuts some off without touching count. The sum is made in int
    // because extra may be negative: three ranges take 13 + 48 = 61 bytes, and -1 leaves 60.
    b.resize(static_cast<size_t>(static_cast<int>(b.size()) + extra), 0);
    return b;
}

// Cuts a datagram short or pads it with zeros; the length fields inside keep their old values.
rf::bytes sized(rf::bytes b, size_t n) {
    b.resize(n, 0);
    return b;
}

// The counts written into the head are separate from what follows them. At most 16 entries and 16
// join items are built, so a count such as 0xFFFFFFFF costs no memory, and user_len may differ
// from the bytes really present.
rf::bytes identity_of(uint32_t peers, uint8_t repairers, uint32_t joins, uint64_t user_len, size_t user_bytes) {
    rf::identity f;
    f.peer_count = peers;
    f.repairer_count = repairers;
    f.join_count = joins;
    for (uint32_t i = 0; i < peers && i < 16; ++i) {
        f.entries.emplace_back(i, static_cast<uint8_t>(i));
    }
    for (uint8_t i = 0; i < repairers; ++i) {
        f.repairers.push_back(i);
    }
    for (uint32_t i = 0; i < joins && i < 16; ++i) {
        f.joins.emplace_back(static_cast<uint8_t>(i), i);
    }
    f.user_len = user_len;
    f.user.assign(user_bytes, 0x55);
    return rf::encode(f);
}

rf::bytes mock_of(uint16_t data_len, size_t bytes) {
    rf::mock f;
    f.data_len = data_len;
    f.data.assign(bytes, 1);
    return rf::encode(f);
}

// A datagram of zeros with just the version and type set. len must be at least 1, because the
// version byte is written without a check.
rf::bytes typed(uint8_t type, size_t len, uint8_t version = 4) {
    rf::bytes b(len, 0);
    b[0] = version;
    if (len > 1) {
        b[1] = type;
    }
    return b;
}

struct length_case {
    const char* what;
    rf::bytes datagram;
    rmp_result want;
};

TEST(rmp_wire, length_rules) {
    rf::identity_ack ia;
    // Rejections have different names, so each row fixes the reason as well as the refusal. The
    // large counts test the arithmetic: two tables of 0x80000000 items at 9 bytes come to 9 times
    // 2 to the power 32, which is 0 in 32 bits. A user length of all ones added to 24 wraps to 23
    // in 64 bits.
    const length_case cases[] = {
        {"6 bytes", typed(1, 6), rmp_result::wrong_version},
        {"version 3", typed(3, 36, 3), rmp_result::wrong_version},
        {"type 0", typed(0, 40), rmp_result::ignored},
        {"type 5", typed(5, 40), rmp_result::unsupported},
        {"type 11", typed(11, 40), rmp_result::unsupported},
        {"type 255", typed(255, 40), rmp_result::unsupported},
        {"odata length above data_len_", odata_of(rf::message(8, 1), -1), rmp_result::refused},
        {"odata length below data_len_", odata_of(rf::message(8, 1), +1), rmp_result::refused},
        {"odata shorter than its head", typed(1, 20), rmp_result::refused},
        {"odata of 33 bytes", odata_of({}), rmp_result::taken},
        {"ack of 35", sized(rf::encode(rf::ack{}), 35), rmp_result::ignored},
        {"ack of 37", sized(rf::encode(rf::ack{}), 37), rmp_result::ignored},
        {"ack of 36", rf::encode(rf::ack{}), rmp_result::taken},
        {"nak of 13, count 0", nak_of(0, 0), rmp_result::taken},
        {"nak 13 + 16n", nak_of(3, 0), rmp_result::taken},
        {"nak 13 + 16n - 1", nak_of(3, -1), rmp_result::ignored},
        {"nak 13 + 16n + 1", nak_of(3, +1), rmp_result::ignored},
        {"nak of 7 bytes", typed(2, 7), rmp_result::ignored},
        {"heart beat of 71", rf::encode(rf::heart_beat{}), rmp_result::taken},
        {"heart beat of 70", sized(rf::encode(rf::heart_beat{}), 70), rmp_result::refused},
        {"conn test of 31", rf::encode(rf::conn_test{}), rmp_result::taken},
        {"conn test of 30", sized(rf::encode(rf::conn_test{}), 30), rmp_result::refused},
        {"conn test ack of 15", rf::encode(rf::conn_test_ack{}), rmp_result::taken},
        {"conn test ack of 14", sized(rf::encode(rf::conn_test_ack{}), 14), rmp_result::refused},
        {"identity of 24", identity_of(0, 0, 0, 0, 0), rmp_result::taken},
        {"identity with entries", identity_of(2, 1, 3, 4, 4), rmp_result::taken},
        {"identity user_data_len_ one above", identity_of(0, 0, 0, 1, 0), rmp_result::refused},
        {"identity user_data_len_ one below", identity_of(0, 0, 0, 0, 1), rmp_result::refused},
        {"identity of 15", sized(identity_of(0, 0, 0, 0, 0), 15), rmp_result::short_identity},
        {"identity shorter than its tables", sized(identity_of(2, 0, 0, 0, 0), 30), rmp_result::refused},
        {"identity peer_count_ 0xFFFFFFFF", identity_of(0xFFFFFFFFu, 0, 0, 0, 0), rmp_result::refused},
        {"identity both counts wrapping 32 bits", identity_of(0x80000000u, 0, 0x80000000u, 0, 0), rmp_result::refused},
        {"identity user_data_len_ all ones", identity_of(0, 0, 0, ~0ULL, 0), rmp_result::refused},
        {"identity ack of 24", rf::encode(ia), rmp_result::taken},
        {"identity ack of 23", sized(rf::encode(ia), 23), rmp_result::refused},
        {"identity ack with unequal user data", sized(rf::encode(ia), 26), rmp_result::refused},
        {"mock of 24", sized(mock_of(0, 0), 24), rmp_result::mock_not_enough},
        {"mock of 26 + data_len_", mock_of(4, 5), rmp_result::mock_unequal},
        {"mock of 25 + data_len_", mock_of(4, 4), rmp_result::taken},
        {"mock of 25, no data", mock_of(0, 0), rmp_result::taken},
    };
    for (const auto& c : cases) {
        // Comparing names makes a failure readable. The std::string on one side makes this a
        // comparison of text and not of pointers.
        EXPECT_EQ(to_string(rmp_check(c.datagram.data(), c.datagram.size())), std::string(to_string(c.want))) << c.what;
    }
}

// ---- payload walk -------------------------------------------------------------

struct walk_case {
    const char* what;
    rf::bytes payload;
    // Messages handed out before the walk stops. A bad length ends the walk but does not take back
    // the earlier ones.
    size_t want_taken;
    bool want_bad;
};

TEST(rmp_wire, payload_walk_stops_at_a_bad_length_and_keeps_what_it_took) {
    rf::bytes trailing = rf::payload({rf::message(8, 1)});
    trailing.push_back(0);
    trailing.push_back(0);
    // A length counts its own 4-byte field, so 4 is the smallest valid value, and 4096 is accepted
    // where 4097 is not. The two stray bytes are too few even to hold a length.
    const walk_case cases[] = {
        {"three whole messages", rf::payload({rf::message(8, 1), rf::message(4, 2), rf::message(4096, 3)}), 3, false},
        {"a third message of 4,097", rf::payload({rf::message(8, 1), rf::message(8, 2), rf::message(4097, 3)}), 2,
         true},
        {"a length of 0", rf::payload({rf::message(8, 1), rf::message(0, 2)}), 1, true},
        {"a length below 4", rf::payload({rf::message(8, 1), rf::message(3, 2)}), 1, true},
        {"a length past the datagram", rf::payload({rf::message(8, 1), sized(rf::message(100, 2), 50)}), 1, true},
        {"two stray bytes at the end", trailing, 1, true},
        {"empty", {}, 0, false},
    };
    for (const auto& c : cases) {
        rmp_msg_walker w(c.payload.data(), c.payload.size());
        const uint8_t* msg = nullptr;
        uint32_t len = 0;
        size_t taken = 0;
        while (w.next(msg, len)) {
            // Checked before the walk goes on: a message that reaches past the payload ends the
            // test at once.
            ASSERT_LE(msg + len, c.payload.data() + c.payload.size()) << c.what;
            ++taken;
        }
        EXPECT_EQ(taken, c.want_taken) << c.what;
        EXPECT_EQ(w.bad(), c.want_bad) << c.what;
    }
}

// Total, data length and real number of bytes are independent, so a head can contradict itself or
// the data behind it.
rf::bytes oob(uint32_t total, uint32_t data_len, size_t bytes) {
    rf::oob_msg m{total, data_len, 0, rf::bytes(bytes, 7)};
    return rf::encode(m);
}

TEST(rmp_wire, oob_walk_checks_its_head) {
    // A good total is the data length plus 16, as in 20 = 4 + 16. With 5 bytes claimed it would
    // have to be 21. 0xFFFFFFF4 plus 16 wraps to 4 in 32 bits, and the item must still be refused.
    const walk_case cases[] = {
        {"two good", rf::payload({oob(20, 4, 4), oob(16, 0, 0)}), 2, false},
        {"total below 16", rf::payload({oob(20, 4, 4), sized(oob(12, 0, 0), 12)}), 1, true},
        {"total not data_len_ + 16", rf::payload({oob(20, 4, 4), oob(20, 5, 4)}), 1, true},
        {"data_len_ huge", rf::payload({oob(20, 0xFFFFFFF4u, 4)}), 0, true},
    };
    for (const auto& c : cases) {
        rmp_oob_walker w(c.payload.data(), c.payload.size());
        rmp_oob_item it;
        size_t taken = 0;
        while (w.next(it)) {
            ASSERT_LE(it.data_ + it.data_len_, c.payload.data() + c.payload.size()) << c.what;
            ++taken;
        }
        EXPECT_EQ(taken, c.want_taken) << c.what;
        EXPECT_EQ(w.bad(), c.want_bad) << c.what;
    }
}

TEST(rmp_wire, encoders_refuse_a_small_buffer) {
    uint8_t small[20];
    const rmp_nak_range r[2] = {};
    // Two ranges need 13 + 32 = 45 bytes and the ACK needs 36, against 20 available. The
    // out-of-band message below needs 21, so it is refused for a single byte.
    EXPECT_EQ(rmp_put_nak(small, sizeof(small), rmp_nak_pack{}, r, 2), 0u);
    EXPECT_EQ(rmp_put(small, sizeof(small), rmp_ack_pack{}), 0u);
    EXPECT_EQ(rmp_put_oob_msg(small, sizeof(small), 0, small, 5), 0u);
}

} // namespace
