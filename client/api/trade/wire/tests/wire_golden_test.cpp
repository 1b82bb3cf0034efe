// The library's records against packages written from the offset tables byte by byte.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pkg_catalogue.h"
#include "trade_fixtures/trade_packages.h"
#include "wire_text.h"

using namespace ns_quarlo;
namespace tf = trade_fixtures;

namespace {

using bytes = std::vector<std::uint8_t>;

// Lays the header and then the body into one contiguous package. The record tests pass their
// hand-filled bytes through here, so a mismatch in the first bytes points at these header values
// and not at the record under test.
bytes with_header(std::uint32_t opcode, const void* body, std::size_t body_size) {
    nm_tarn_api::smart_api_pkg_hdr h{};
    // Both length fields count header and body together. For the UDP test below that is 116, the
    // full size it expects.
    h.len_ = h.pkg_len_ = static_cast<std::uint32_t>(pkg_hdr_size + body_size);
    h.opcode_ = opcode;
    h.proto_ = 2;
    h.ver_ = 3;
    h.segment_cnt_ = 1;
    bytes out(pkg_hdr_size + body_size);
    std::memcpy(out.data(), &h, pkg_hdr_size);
    std::memcpy(out.data() + pkg_hdr_size, body, body_size);
    return out;
}

// Only for records without a variable tail, because exactly sizeof(T) bytes are copied raw. T must
// therefore have the wire layout itself; a record followed by texts or further records goes to
// with_header with a body built by hand.
template <class T>
bytes image_of(const T& body) {
    return with_header(T::pkg_opcode, &body, sizeof(T));
}

// Names the first differing package offset, which points straight at the wrong field.
::testing::AssertionResult same_bytes(const bytes& want, const bytes& got) {
    // The sizes must be compared first: the loop below indexes got with positions of want and
    // would read past a shorter package.
    if (want.size() != got.size()) {
        return ::testing::AssertionFailure() << "size " << got.size() << ", expected " << want.size();
    }
    for (std::size_t i = 0; i < want.size(); ++i) {
        if (want[i] != got[i]) {
            // The body offset is signed so that header bytes show as negative: package byte 50 is
            // body 6, package byte 4 is body -40. Without the cast the unsigned subtraction would
            // wrap. The two byte values are cast to int because a uint8_t would be streamed as a
            // character.
            return ::testing::AssertionFailure()
                   << "package byte " << i << " (body " << static_cast<long>(i) - 44 << ") is "
                   << static_cast<int>(got[i]) << ", expected " << static_cast<int>(want[i]);
        }
    }
    return ::testing::AssertionSuccess();
}

// The base order of both insert tests. Wide numbers are made of unequal bytes, so a swapped or
// shifted field shows up in the comparison; the UDP test replaces the two texts and narrows some
// of the numbers.
tf::order_insert_values sample_order() {
    tf::order_insert_values v;
    v.request_id = 0x0102030405060708;
    v.local_order_id = 77;
    v.exchange_id = 3;
    v.account_no = 0x11223344;
    v.client_id = "CLIENT0123456789ABCDEFGH"; // fills its 24 bytes
    v.contract_id = "cu2501";
    v.insert_price = 61234.5;
    v.profit_loss_price = 0.25;
    v.order_amount = 5;
    v.min_match_amount = 2;
    v.buy_sell = 1;
    v.open_close = 4;
    v.speculator = 1;
    v.order_type = 2;
    v.order_property = 3;
    v.contract_type = 1;
    v.price_type = 1;
    v.insert_type = 1;
    v.seat_no = 0x0A0B;
    return v;
}

// The fields the TCP insert and its UDP form share, by the same names.
template <class T>
void put_common_order_fields(T& b, const tf::order_insert_values& v) {
    // The two ids, the seat and the two texts are left to the callers, since the UDP form narrows
    // the numbers and carries its texts behind the fixed part.
    b.exchange_id_ = v.exchange_id;
    b.account_no_ = v.account_no;
    b.insert_price_ = v.insert_price;
    b.profit_loss_price_ = v.profit_loss_price;
    b.order_amount_ = v.order_amount;
    b.min_match_amount_ = v.min_match_amount;
    b.buy_sell_ = v.buy_sell;
    b.open_close_ = v.open_close;
    b.speculator_ = v.speculator;
    b.order_type_ = v.order_type;
    b.order_property_ = v.order_property;
    b.contract_type_ = v.contract_type;
    b.price_type_ = v.price_type;
    b.insert_type_ = v.insert_type;
}

} // namespace

// Fills the same values twice, once through the fixture and once through the record with the text
// helpers, then compares the two images. The fixture side is the expected one.
TEST(WireGolden, LoginRequest) {
    tf::login_req_values v;
    v.request_id = 0xA1B2C3D4;
    v.account_id = "acct00000012";
    v.password = "q4E0x7l3AX4k4l3iJ0mj9p1XjI4L7o9Gg9u0Q3pP9vR=";
    v.protocol_version = "1.2.10.0";
    v.local_ip = "192.168.10.20";
    v.mac = "00:1A:2B:3C:4D:5E";
    v.app_id = "client_app_01";
    v.auth_code = "0123456789ABCDEF0123456789ABCDEF";
    v.terminal_info = "host@disk@cpu@mac";
    // Counts the text above without a NUL: 14 letters and 3 separators. Change the two together.
    v.terminal_info_len = 17;
    v.rsa_key_type = 1;
    const tf::package_image want = tf::login_req(v);

    // Zeroed first, so a field that is never assigned compares as zero and not as leftover stack
    // data.
    pkg_login_req b{};
    b.request_id_ = v.request_id;
    // The choice of helper matters once a text reaches its field's width. put_text keeps the last
    // byte for a NUL, so this 12-character account needs a field of at least 13 bytes, or its last
    // character is dropped and the images differ.
    put_text(b.account_id_, v.account_id);
    put_text_full(b.password_, v.password);
    put_text_full(b.protocol_version_, v.protocol_version);
    put_text_full(b.local_ip_, v.local_ip);
    put_text_full(b.mac_, v.mac);
    put_text(b.app_id_, v.app_id);
    put_text(b.auth_code_, v.auth_code);
    put_text_full(b.terminal_info_, v.terminal_info);
    b.terminal_info_len_ = v.terminal_info_len;
    b.rsa_key_type_ = v.rsa_key_type;

    // Pins the fixture's own size, header included. The record's size is then checked against it
    // by same_bytes.
    EXPECT_EQ(896u, want.bytes().size());
    EXPECT_TRUE(same_bytes(want.bytes(), image_of(b)));
}

TEST(WireGolden, OrderInsertRequest) {
    const tf::order_insert_values v = sample_order();
    pkg_order_insert_req b{};
    put_common_order_fields(b, v);
    b.request_id_ = v.request_id;
    b.local_order_id_ = v.local_order_id;
    // The client id takes all 24 bytes of its field. put_text would stop after 23 and lose the
    // final "H".
    put_text_full(b.client_id_, v.client_id);
    put_text_full(b.contract_id_, v.contract_id);
    b.seat_no_ = v.seat_no;

    // The slot size must cover the whole package, header as well as body.
    EXPECT_EQ(request_slot_size(1005), tf::order_insert_req(v).bytes().size());
    EXPECT_TRUE(same_bytes(tf::order_insert_req(v).bytes(), image_of(b)));
}

// Here the two texts are not fixed-width fields: they follow the fixed part at computed offsets,
// without a NUL, and their lengths stand in the fixed part. The body is therefore assembled in a
// byte vector instead of going through image_of.
TEST(WireGolden, UdpOrderInsertWithTwoShortTexts) {
    tf::order_insert_values v = sample_order();
    v.client_id = "AB";
    v.contract_id = "m1";
    const std::uint32_t session_id = 0x5566;
    const tf::package_image want = tf::udp_order_insert_req(v, session_id);

    const std::size_t body_size = pkg_udp_order_insert_req::body_size(2, 2);
    std::vector<std::uint8_t> body(body_size, 0);
    pkg_udp_order_insert_req b{};
    // Only the low 32 bits go out: 0x0102030405060708 becomes 0x05060708, while the local order id
    // 77 is unchanged.
    b.request_id_ = static_cast<std::uint32_t>(v.request_id);
    b.local_order_id_ = static_cast<std::uint32_t>(v.local_order_id);
    b.session_id_ = session_id;
    put_common_order_fields(b, v);
    b.rsv44_ = 1;
    // Narrowed to one byte, so 0x0A0B becomes 0x0B.
    b.seat_no_ = static_cast<std::uint8_t>(v.seat_no);
    // These lengths must agree with the arguments of body_size and contract_id_off and with the
    // byte counts copied below.
    b.client_id_len_ = 2;
    b.contract_id_len_ = 2;
    std::memcpy(body.data(), &b, sizeof b);
    std::memcpy(body.data() + pkg_udp_order_insert_req::client_id_off, "AB", 2);
    // The contract id's place depends on the client id's length, hence the argument 2.
    std::memcpy(body.data() + pkg_udp_order_insert_req::contract_id_off(2), "m1", 2);

    const bytes got = with_header(pkg_udp_order_insert_req::pkg_opcode, body.data(), body.size());
    // Less the 44 header bytes that same_bytes subtracts, this leaves a body of 72.
    EXPECT_EQ(116u, got.size());
    EXPECT_TRUE(same_bytes(want.bytes(), got));
}

// Checks both directions: the record is first written and compared with the fixture, then laid
// over the fixture's body and read field by field.
TEST(WireGolden, OrderNoticeReadsBackThroughTheRecord) {
    tf::order_notice_values v;
    v.error_id = 0;
    v.q5_order_id = 900001;
    v.local_order_id = 77;
    v.order_sys_id = "12345678901234567890"; // fills its 20 bytes, no NUL
    v.session_id = 31;
    v.client_id = "C00000000012";
    v.contract_id = "IF2503";
    v.exchange_id = 4;
    v.contract_type = 1;
    v.buy_sell = 2;
    v.open_close = 1;
    v.price_type = 1;
    v.order_type = 2;
    v.insert_type = 1;
    v.order_property = 2;
    v.speculator = 1;
    v.order_status = 3;
    v.insert_price = 3987.2;
    v.profit_loss_price = 0;
    v.order_amount = 10;
    v.min_match_amount = 1;
    v.ext_value_a = 0x8877665544332211;
    v.ext_value_b = 0xCAFEBABE;
    v.ext_value_c = 0x5A;
    // Larger than 32 bits can hold, so a flow number cut to 32 bits anywhere would fail the test.
    v.flow_no = 1000000000123;
    v.pri_flow_no = 456;
    const tf::package_image want = tf::order_insert_rtn(v);

    pkg_order_insert_rtn b{};
    b.error_id_ = v.error_id;
    b.q5_order_id_ = v.q5_order_id;
    b.local_order_id_ = v.local_order_id;
    // Needs the full-width copy, as the 20 digits leave no room for a NUL.
    put_text_full(b.order_sys_id_, v.order_sys_id);
    b.session_id_ = v.session_id;
    put_text(b.client_id_, v.client_id);
    put_text(b.contract_id_, v.contract_id);
    b.exchange_id_ = v.exchange_id;
    b.contract_type_ = v.contract_type;
    b.buy_sell_ = v.buy_sell;
    b.open_close_ = v.open_close;
    b.price_type_ = v.price_type;
    b.order_type_ = v.order_type;
    b.insert_type_ = v.insert_type;
    b.order_property_ = v.order_property;
    b.speculator_ = v.speculator;
    b.insert_price_ = v.insert_price;
    b.order_amount_ = v.order_amount;
    b.order_status_ = v.order_status;
    b.profit_loss_price_ = v.profit_loss_price;
    b.min_match_amount_ = v.min_match_amount;
    // These fields are plain byte arrays, so the values are copied in the machine's own byte
    // order. On a little-endian machine this one starts with 0x11 and ends with 0x88.
    std::memcpy(b.ext_value_a_, &v.ext_value_a, 8);
    std::memcpy(b.ext_value_b_, &v.ext_value_b, 4);
    b.ext_value_c_ = v.ext_value_c;
    b.flow_no_ = v.flow_no;
    b.pri_flow_no_ = v.pri_flow_no;
    EXPECT_TRUE(same_bytes(want.bytes(), image_of(b)));

    // The receive side lays the record over the received body.
    ASSERT_GE(want.body_size(), sizeof(pkg_order_insert_rtn));
    // No copy is made, so r is valid only as long as want lives. The size assertion above must
    // come first, because it ends the test before a short body could be read past its end.
    const auto* r = reinterpret_cast<const pkg_order_insert_rtn*>(want.body());
    // Reading back a text without a NUL works because get_text stops at the field's width.
    EXPECT_EQ(v.order_sys_id, get_text(r->order_sys_id_));
    EXPECT_EQ(v.contract_id, get_text(r->contract_id_));
    // The unary plus makes a temporary. EXPECT_EQ takes its arguments by reference, which cannot
    // bind to a field of a packed record.
    EXPECT_EQ(v.flow_no, +r->flow_no_);
    EXPECT_EQ(v.order_amount, +r->order_amount_);
    EXPECT_DOUBLE_EQ(v.insert_price, +r->insert_price_);
}

TEST(WireGolden, OrderQueryAnswerWithThreeRecords) {
    std::vector<tf::order_record_values> recs(3);
    for (std::size_t i = 0; i < recs.size(); ++i) {
        tf::order_record_values& r = recs[i];
        // Varies the fields by record, so a wrong stride or a repeated record is noticed: the
        // third one has contract rb2502, price 3502 and amount 5.
        const auto k = static_cast<std::int32_t>(i);
        r.error_id = k - 1; // -1, 0, 1: the sign matters to the reader
        r.request_id = 40 + k;
        r.q5_order_id = 7000 + k;
        r.local_order_id = 10 + k;
        r.order_sys_id = "SYS" + std::to_string(i);
        r.order_status = static_cast<std::uint8_t>(1 + i);
        r.contract_id = "rb250" + std::to_string(i);
        r.exchange_id = 3;
        r.contract_type = 1;
        r.client_id = "CLI" + std::to_string(i);
        r.session_id = 9;
        r.buy_sell = 1;
        r.open_close = 2;
        r.speculator = 1;
        r.insert_price = 3500.0 + k;
        r.order_amount = 3 + k;
        r.submit_time = "09:30:0" + std::to_string(i);
        r.comm_time = "09:30:1" + std::to_string(i);
        r.matched_price = 3499.5;
        r.matched_amount = 1;
        r.cancel_amount = 0;
        r.margin = 1234.5;
        r.fee = 1.5;
        r.profit_loss_price = 0;
        r.price_type = 1;
        r.order_type = 2;
        r.order_property = 2;
        r.insert_type = 1;
        r.error_no = 0;
        // Set on the last record only; the head has an end flag of its own.
        r.end_flag = i == 2;
    }
    const tf::package_image want = tf::order_info_rsp(1, recs);

    // One head, then the records back to back with no gap, so the last record ends exactly at the
    // end of the body.
    bytes body(sizeof(pkg_order_info) + recs.size() * sizeof(pkg_order_info_rsp), 0);
    pkg_order_info head{};
    head.end_flag = 1;
    head.cnt = 3;
    std::memcpy(body.data(), &head, sizeof head);
    for (std::size_t i = 0; i < recs.size(); ++i) {
        const tf::order_record_values& v = recs[i];
        // A fresh zeroed record on each pass keeps values of the previous one from carrying over.
        pkg_order_info_rsp r{};
        r.error_id_ = v.error_id;
        r.request_id_ = v.request_id;
        r.q5_order_id_ = v.q5_order_id;
        r.local_order_id_ = v.local_order_id;
        put_text(r.order_sys_id_, v.order_sys_id);
        r.order_status_ = v.order_status;
        put_text(r.contract_id_, v.contract_id);
        r.exchange_id_ = v.exchange_id;
        r.contract_type_ = v.contract_type;
        put_text(r.client_id_, v.client_id);
        r.session_id_ = v.session_id;
        r.buy_sell_ = v.buy_sell;
        r.open_close_ = v.open_close;
        r.speculator_ = v.speculator;
        r.insert_price_ = v.insert_price;
        r.order_amount_ = v.order_amount;
        put_text(r.submit_time_, v.submit_time);
        put_text(r.comm_time_, v.comm_time);
        r.matched_price_ = v.matched_price;
        r.matched_amount_ = v.matched_amount;
        r.cancel_amount_ = v.cancel_amount;
        r.margin_ = v.margin;
        r.fee_ = v.fee;
        r.profit_loss_price_ = v.profit_loss_price;
        r.price_type_ = v.price_type;
        r.order_type_ = v.order_type;
        r.order_property_ = v.order_property;
        r.insert_type_ = v.insert_type;
        r.error_no_ = v.error_no;
        r.end_flag = v.end_flag;
        std::memcpy(body.data() + sizeof head + i * sizeof r, &r, sizeof r);
    }
    // image_of would copy the head alone, so the whole body is passed with its size.
    EXPECT_TRUE(same_bytes(want.bytes(), with_header(pkg_order_info::pkg_opcode, body.data(), body.size())));

    // Reads the fixture's bytes, not the body built above, so the reader is tested independently
    // of the writing code. The size assertion guards the indexing that follows.
    const auto view = records_of<pkg_order_info>(want.body(), want.body_size());
    ASSERT_EQ(3u, view.size);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(recs[i].error_id, +view[i].error_id_);
        EXPECT_EQ(recs[i].contract_id, get_text(view[i].contract_id_));
        EXPECT_EQ(recs[i].end_flag, +view[i].end_flag);
    }
}
