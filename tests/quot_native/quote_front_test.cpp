// The scripted quote front's own encoders: each has the size of the tables and
// equals an image written byte by byte from explicit offsets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quote_front.h"

namespace qw = korva_test::quot_wire;

namespace {

std::string hex_body(const std::string& pkg) { return pkg.substr(korva_test::k_pkg_hdr_len); }

TEST(quote_front_wire, sizes_match_the_tables) {
    EXPECT_EQ(hex_body(qw::login_rsp({}, 1)).size(), 32u);
    EXPECT_EQ(hex_body(qw::logout_rsp(0, 1, 2)).size(), 23u);
    EXPECT_EQ(qw::record("x", 1).size(), 448u);
    EXPECT_EQ(hex_body(qw::push_of(3)).size(), 4u + 3 * 448);
    EXPECT_EQ(hex_body(qw::batch_2086({qw::record("a", 1), qw::record("b", 2)}, 1)).size(), 6u + 2 * 448);
    const auto h = korva_test::decode_hdr(qw::push_of(1).data());
    EXPECT_EQ(h.len, 44u + 4 + 448);
    EXPECT_EQ(h.pkg_len, h.len);
    EXPECT_EQ(h.opcode, 2082u);
    EXPECT_EQ(h.proto, 2);
    EXPECT_EQ(h.ver, 3);
    EXPECT_EQ(h.segment_cnt, 1);
}

TEST(quote_front_wire, golden_images) {
    qw::login_answer a;
    a.error_id = 0x0102;
    a.account_id = "ab";
    a.account_no = 0x0A0B0C0D;
    a.customer_no = 0x11;
    a.session_id = 0x22;
    a.trade_version = 3;
    const std::vector<unsigned char> login = {
        0x02, 0x01,                                        // error u16 @0
        0x78, 0x56, 0x34, 0x12,                            // request id u32 @2
        'a',  'b',  0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0, // account @6, 13 bytes
        0x0D, 0x0C, 0x0B, 0x0A,                            // account number u32 @19
        0x11, 0,    0,    0,                               // customer u32 @23
        0x22, 0,    0,    0,                               // session u32 @27
        3,                                                 // version u8 @31
    };
    EXPECT_EQ(hex_body(qw::login_rsp(a, 0x12345678)), std::string(login.begin(), login.end()));

    const std::vector<unsigned char> logout = {
        1,   0,   0,   0,                            // request id u32 @0
        0,   0,                                      // error u16 @4
        'q', '0', '1', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // account @6
        2,   0,   0,   0,                            // account number u32 @19
    };
    EXPECT_EQ(hex_body(qw::logout_rsp(0, 1, 2)), std::string(logout.begin(), logout.end()));

    // The record's listed offsets, read back byte by byte.
    const std::string r = qw::record("ag2612", 2.0, 0x01020304);
    EXPECT_EQ(r.substr(0, 7), std::string("ag2612\0", 7));
    EXPECT_EQ(korva_test::get_le(r.data(), 137, 8), 0x4000000000000000ull); // 2.0
    EXPECT_EQ(r[145], 3);
    EXPECT_EQ(r.substr(147, 9), std::string("20261215\0", 9));
    EXPECT_EQ(r.substr(285, 4), std::string("500\0", 4));
    EXPECT_EQ(korva_test::get_le(r.data(), 303, 8), 0x3FF0000000000000ull); // 1.0
    EXPECT_EQ(korva_test::get_le(r.data(), 323, 4), 0x01020304u);
    EXPECT_EQ(korva_test::get_le(r.data(), 423, 8), 0x4004000000000000ull); // 2.5
    EXPECT_EQ(r.substr(431, 9), std::string("09:30:00\0", 9));

    const std::string b = hex_body(qw::batch_2082({r}, 5, 1));
    EXPECT_EQ(b.substr(0, 4), std::string("\x01\x05\x00\x00", 4)); // end flag @0, count u16 @1
    EXPECT_EQ(b.substr(4), r);
    const std::string s = hex_body(qw::batch_2086({r}, 1));
    EXPECT_EQ(s.substr(0, 6), std::string("\x01\x01\x00\x00\x00\x00", 6));
}

} // namespace
