/*
 * Encodes bodies with smart_enc_dec, inspects the resulting bytes, then decodes them and compares.
 * With compression on, an envelope is either '0' and the raw body, or '1', a second header byte, a
 * 16-bit length with the high byte first and an LZ4 block; with it off the body is copied as it
 * is. The encode and decode helpers pass the capacity in through the length argument and get the
 * result length back, while guarded_out reveals writes past that capacity. Bodies come from seeded
 * generators, so a failure repeats. Tests that look at the log clear the capture before the call
 * they judge.
 */
#include <gtest/gtest.h>
#include <lz4.h>

#include <cstring>
#include <string>
#include <vector>

#include "encrypt/smart_enc_dec.h"
#include "log_capture.h"

using korva_test::log_capture;
using nm_tarn_api::enc_dec_param_t;
using nm_tarn_api::smart_enc_dec;

namespace {

using bytes = std::vector<char>;

// SplitMix64: the state moves by a fixed step and each output is a mix of it, so the same seed
// gives the same sequence on each run.
struct rng {
    uint64_t s;
    uint64_t next() {
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
};

bytes random_bytes(size_t n, uint64_t seed) {
    rng r{seed};
    bytes b(n);
    for (size_t i = 0; i < n; i += 8) {
        const uint64_t v = r.next();
        // The last step copies only what is left: for n = 10 the second draw supplies 2 bytes.
        std::memcpy(b.data() + i, &v, std::min<size_t>(8, n - i));
    }
    return b;
}

// Short runs of a few symbols: compresses well but not trivially.
bytes compressible_bytes(size_t n, uint64_t seed) {
    rng r{seed};
    bytes b(n);
    size_t i = 0;
    while (i < n) {
        const uint64_t v = r.next();
        // One draw gives both values: the low four bits a run of 1 to 16, bits 8 to 10 a letter
        // from 'a' to 'h'. With v = 0x0203 the run is 4 and the letter 'c'.
        const size_t run = 1 + (v & 15);
        const char c = static_cast<char>('a' + ((v >> 8) & 7));
        for (size_t k = 0; k < run && i < n; ++k) {
            b[i++] = c;
        }
    }
    return b;
}

smart_enc_dec make_codec(int compress, int type = 0) {
    smart_enc_dec c;
    enc_dec_param_t p;
    p.compress_ = compress;
    p.encode_type_ = type;
    c.set_parameter(p);
    return c;
}

constexpr size_t k_guard = 32;
constexpr char k_guard_byte = '\x5A';

// Output buffer of cap bytes followed by a guard that must stay untouched.
struct guarded_out {
    // The whole buffer gets the guard byte, not just the part behind cap, so tests can also tell
    // which bytes inside cap were written. With cap 0 data() still points at real storage.
    explicit guarded_out(int cap) : buf(static_cast<size_t>(cap) + k_guard, k_guard_byte), cap(cap) {}
    char* data() { return buf.data(); }
    bool guard_intact() const {
        for (size_t i = static_cast<size_t>(cap); i < buf.size(); ++i) {
            if (buf[i] != k_guard_byte) {
                return false;
            }
        }
        return true;
    }
    bytes buf;
    int cap;
};

// The length goes in as the capacity and must come back equal to the return value on success. A
// refusal, being negative, is handed to the caller unchecked.
int encode(smart_enc_dec& c, const bytes& body, guarded_out& out) {
    int io = out.cap;
    const int r = c.encrypt(body.data(), static_cast<int>(body.size()), out.data(), &io);
    if (r >= 0) {
        EXPECT_EQ(io, r);
    }
    return r;
}

// Decodes from an exactly sized heap copy so that ASan sees any overread.
int decode(smart_enc_dec& c, const bytes& env, guarded_out& out, int* io_out = nullptr) {
    const size_t n = env.size();
    std::unique_ptr<char[]> exact(new char[n == 0 ? 1 : n]);
    if (n > 0) {
        std::memcpy(exact.get(), env.data(), n);
    }
    int io = out.cap;
    // For empty input the pointer is one past a one-byte allocation, so reading even a single byte
    // from it is out of bounds.
    const int r = c.decrypt(n == 0 ? exact.get() + 1 : exact.get(), static_cast<int>(n), out.data(), &io);
    if (io_out != nullptr) {
        *io_out = io;
    }
    return r;
}

// An empty vector may return a null data(), which memcmp must not be given even for zero bytes.
bool same(const char* a, const bytes& b) { return b.empty() || std::memcmp(a, b.data(), b.size()) == 0; }

// Going through unsigned char matters where char is signed: the bytes 0x9C 0x40 give 40000, but
// 0x9C taken as signed would be -100.
uint16_t field_len(const char* env) {
    return static_cast<uint16_t>((static_cast<unsigned char>(env[2]) << 8) | static_cast<unsigned char>(env[3]));
}

} // namespace

TEST(SmartEncDec, CompressOffCopiesWithinCapacity) {
    smart_enc_dec c = make_codec(0);
    const bytes body = random_bytes(100, 1);

    // Without compression there is no marker, so a capacity of exactly the body size is enough.
    guarded_out enc(100);
    ASSERT_EQ(encode(c, body, enc), 100);
    EXPECT_EQ(0, std::memcmp(enc.data(), body.data(), 100));

    guarded_out dec(100);
    ASSERT_EQ(decode(c, body, dec), 100);
    EXPECT_EQ(0, std::memcmp(dec.data(), body.data(), 100));

    guarded_out small(99);
    EXPECT_EQ(encode(c, body, small), -1);
    // A value decrypt would not produce, so the 0 checked below must come from the call.
    int io = -7;
    EXPECT_EQ(decode(c, body, small, &io), -1);
    EXPECT_EQ(io, 0);
    EXPECT_TRUE(small.guard_intact());
}

TEST(SmartEncDec, ZerosTakeTheCompressedForm) {
    smart_enc_dec c = make_codec(1);
    const bytes body(1000, '\0');
    guarded_out enc(2000);
    const int n = encode(c, body, enc);
    ASSERT_GT(n, 4);
    ASSERT_LT(n, 1000);
    EXPECT_EQ(enc.data()[0], '1');
    EXPECT_EQ(field_len(enc.data()), n - 4);
    // The buffer was prefilled with the guard byte, so zeros here mean that the encoder itself
    // cleared the rest of the capacity.
    for (int i = n; i < enc.cap; ++i) {
        ASSERT_EQ(enc.data()[i], '\0') << "tail not cleared at " << i;
    }

    // The payload is a plain LZ4 block.
    bytes plain(1000);
    // Decoded with LZ4 directly, so an error that the encoder and decoder share cannot hide.
    EXPECT_EQ(LZ4_decompress_safe(enc.data() + 4, plain.data(), n - 4, 1000), 1000);
    EXPECT_EQ(plain, body);

    const bytes env(enc.data(), enc.data() + n);
    guarded_out dec(1000);
    ASSERT_EQ(decode(c, env, dec), 1000);
    EXPECT_EQ(0, std::memcmp(dec.data(), body.data(), 1000));
}

TEST(SmartEncDec, IncompressibleBodyIsStored) {
    smart_enc_dec c = make_codec(1);
    // Ten different bytes offer LZ4 nothing to match, so the body is stored: one marker plus 10
    // bytes makes 11.
    const bytes body = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
    guarded_out enc(64);
    ASSERT_EQ(encode(c, body, enc), 11);
    EXPECT_EQ(enc.data()[0], '0');
    EXPECT_EQ(0, std::memcmp(enc.data() + 1, body.data(), 10));

    const bytes env(enc.data(), enc.data() + 11);
    guarded_out dec(10);
    ASSERT_EQ(decode(c, env, dec), 10);
    EXPECT_EQ(0, std::memcmp(dec.data(), body.data(), 10));
}

// The encoder stays inside the capacity and keeps every envelope decodable.
TEST(SmartEncDec, EncoderCapacityCases) {
    struct tc {
        const char* name;
        bytes body;
        int cap;
        char form; // '0' stored, '1' compressed, 0 refused
    };
    const bytes zeros(1000, '\0');
    guarded_out probe(2000);
    smart_enc_dec pc = make_codec(1);
    // Encoding once with ample room gives the exact envelope size, so the cases below hit the
    // limit and one byte under it without a fixed number.
    const int zeros_env = encode(pc, zeros, probe);
    ASSERT_GT(zeros_env, 4);

    // A stored body needs its size plus one. The 100000 random bytes do not shrink below the 65535
    // the length field can hold, so they are stored in 100001 bytes, and a capacity of 100000 is
    // refused. The 300000 equal bytes compress far below that limit.
    const tc cases[] = {
        {"capacity 3", zeros, 3, 0},
        {"empty body", bytes(), 4, '0'},
        {"stored fits exactly", random_bytes(10, 2), 11, '0'},
        {"stored one short", random_bytes(10, 2), 10, 0},
        {"compressed fits exactly", zeros, zeros_env, '1'},
        {"compressed one short, stored too long", zeros, zeros_env - 1, 0},
        {"compressed length above 16 bits", random_bytes(100000, 3), 200000, '0'},
        {"random body, no room for the marker", random_bytes(100000, 3), 100000, 0},
        {"large compressible body", bytes(300000, 'x'), 300001, '1'},
    };
    for (const tc& t : cases) {
        SCOPED_TRACE(t.name);
        smart_enc_dec c = make_codec(1);
        guarded_out out(t.cap);
        const int r = encode(c, t.body, out);
        // Checked before the refusal branch, since a refused call must not write past the capacity
        // either.
        EXPECT_TRUE(out.guard_intact());
        if (t.form == 0) {
            EXPECT_EQ(r, -1);
            continue;
        }
        ASSERT_GT(r, 0);
        EXPECT_EQ(out.data()[0], t.form);
        const bytes env(out.data(), out.data() + r);
        // Exactly the body size, which is 0 for the empty body, so the decoder gets no spare room.
        guarded_out dec(static_cast<int>(t.body.size()));
        ASSERT_EQ(decode(c, env, dec), static_cast<int>(t.body.size()));
        EXPECT_TRUE(same(dec.data(), t.body));
        EXPECT_TRUE(dec.guard_intact());
    }
}

TEST(SmartEncDec, LengthFieldIsReadUnsigned) {
    // About 40,000 incompressible bytes, then a long run: the block is ~40 KB.
    bytes body = random_bytes(40000, 4);
    body.resize(60000, '\0');
    smart_enc_dec c = make_codec(1);
    guarded_out enc(70000);
    const int n = encode(c, body, enc);
    ASSERT_GT(n, 0);
    ASSERT_EQ(enc.data()[0], '1');
    // Above the largest signed 16-bit value. A length of 40000 read as signed would become -25536,
    // and the decode below would fail.
    ASSERT_GT(field_len(enc.data()), 32767);
    const bytes env(enc.data(), enc.data() + n);
    guarded_out dec(60000);
    ASSERT_EQ(decode(c, env, dec), 60000);
    EXPECT_EQ(0, std::memcmp(dec.data(), body.data(), body.size()));
}

TEST(SmartEncDec, EncodeTypes) {
    smart_enc_dec enc_codec = make_codec(1);
    const bytes zeros(1000, '\0');
    guarded_out enc(2000);
    const int n = encode(enc_codec, zeros, enc);
    const bytes compressed(enc.data(), enc.data() + n);
    const bytes stored = {'0', 'a', 'b', 'c'};

    smart_enc_dec t1 = make_codec(1, 1);
    guarded_out d1(1000);
    EXPECT_EQ(decode(t1, compressed, d1), 1000);

    // Type 2 refuses the compressed form but still decodes a stored body, as the last check of
    // this test shows.
    smart_enc_dec t2 = make_codec(1, 2);
    log_capture().clear();
    guarded_out d2(1000);
    int io = 5;
    EXPECT_EQ(decode(t2, compressed, d2, &io), -1);
    EXPECT_EQ(io, 0);
    EXPECT_TRUE(log_capture().contains("not support encrypt type.\n"));

    guarded_out d3(10);
    ASSERT_EQ(decode(t2, stored, d3), 3);
    EXPECT_EQ(0, std::memcmp(d3.data(), "abc", 3));
}

TEST(SmartEncDec, MalformedEnvelopesAreRefused) {
    smart_enc_dec enc_codec = make_codec(1);
    const bytes body = compressible_bytes(3000, 5);
    guarded_out enc(4000);
    const int n = encode(enc_codec, body, enc);
    ASSERT_GT(n, 4);
    ASSERT_EQ(enc.data()[0], '1');
    const bytes good(enc.data(), enc.data() + n);
    // Size of the LZ4 block alone, without the four header bytes.
    const int m = n - 4;

    // The envelope is taken by value, so good stays intact for the other cases.
    auto with_len = [](bytes e, int len) {
        e[2] = static_cast<char>((len >> 8) & 0xFF);
        e[3] = static_cast<char>(len & 0xFF);
        return e;
    };
    bytes cut = good;
    // Drops the last five bytes. Paired with a length of m - 5 the header agrees with the input
    // again, and only the LZ4 block itself is incomplete.
    cut.resize(good.size() - 5);
    bytes corrupt = good;
    // Starts behind the header, so marker and length stay valid and the damage has to be found
    // while decompressing.
    for (size_t i = 4; i < corrupt.size(); i += 7) {
        corrupt[i] = static_cast<char>(0xFF);
    }

    struct tc {
        const char* name;
        bytes env;
        int type;
        int cap;
        bool io_zeroed;  // else io_len stays as given
        const char* log; // expected line, null for none
    };
    // Types 0 and 1 both refuse the truncated block but log different lines, so each has its own
    // case. Empty input and a wrong marker leave the length as it was given; the other refusals
    // set it to 0.
    const tc cases[] = {
        {"empty input", bytes(), 0, 4000, false, nullptr},
        {"marker only", bytes{'1'}, 0, 4000, true, "LZ4_decompress_safe err"},
        {"marker and reserved", bytes{'1', 0}, 0, 4000, true, "LZ4_decompress_safe err"},
        {"head cut in the length", bytes{'1', 0, 0}, 1, 4000, true, "decrypt compressed txt error.\n"},
        {"length one past the input", with_len(good, m + 1), 0, 4000, true, "LZ4_decompress_safe err"},
        {"length 65535 on a short input", with_len(good, 0xFFFF), 0, 4000, true, "LZ4_decompress_safe err"},
        {"truncated block, length cut too", with_len(cut, m - 5), 0, 4000, true, "LZ4_decompress_safe err"},
        {"truncated block, type 1", with_len(cut, m - 5), 1, 4000, true, "real plain txt len"},
        {"corrupt block", corrupt, 0, 4000, true, "LZ4_decompress_safe err"},
        {"body larger than capacity", good, 0, 2999, true, "LZ4_decompress_safe err"},
        {"stored body larger than capacity", bytes{'0', 'a', 'b', 'c'}, 0, 2, true, nullptr},
        {"wrong marker", bytes{'2', 'a', 'b', 'c', 'd'}, 0, 4000, false, nullptr},
    };
    for (const tc& t : cases) {
        SCOPED_TRACE(t.name);
        smart_enc_dec c = make_codec(1, t.type);
        guarded_out out(t.cap);
        log_capture().clear();
        int io = -1;
        EXPECT_EQ(decode(c, t.env, out, &io), -1);
        EXPECT_EQ(io, t.io_zeroed ? 0 : t.cap);
        EXPECT_TRUE(out.guard_intact());
        if (t.log != nullptr) {
            EXPECT_TRUE(log_capture().contains(t.log));
        } else {
            // With no line expected, nothing at all may be logged.
            EXPECT_EQ(log_capture().size(), 0u);
        }
    }
}

TEST(SmartEncDec, RandomRoundTrip) {
    smart_enc_dec c = make_codec(1);
    rng r{42};
    int compressed = 0;
    int stored = 0;
    // One byte more than the longest body, so a block that decodes to a byte too many shows in the
    // returned length.
    bytes plain(65536 + 1);
    for (int i = 0; i < 10000; ++i) {
        // Mostly small bodies, as packages are, with the edges of the range
        // and a spread up to 64 KiB.
        size_t len;
        const uint64_t v = r.next();
        switch (i) {
            case 0:
                len = 0;
                break;
            case 1:
                len = 1;
                break;
            case 2:
                len = 65535;
                break;
            case 3:
                len = 65536;
                break;
            default:
                // One draw in eight gives a length from 0 to 65536, the others one from 0 to 2047.
                // The choice uses bits 0 to 2, the body kind bit 4 and the length bits from 8 up,
                // so they do not depend on each other.
                len = (v & 7) == 0 ? (v >> 8) % 65537 : (v >> 8) % 2048;
                break;
        }
        const bool squeezable = (v >> 4) & 1;
        const bytes body = squeezable ? compressible_bytes(len, v) : random_bytes(len, v);

        // LZ4 needs at most len + len / 255 + 16 bytes and the header four more, so 64 spare bytes
        // rule out a refusal for lack of room.
        guarded_out enc(static_cast<int>(len) + 64 + static_cast<int>(len / 255));
        const int n = encode(c, body, enc);
        ASSERT_GT(n, 0) << "case " << i << " len " << len;
        ASSERT_TRUE(enc.guard_intact());
        if (enc.data()[0] == '1') {
            ++compressed;
            // The compressed form is expected only when its block is smaller than the body.
            ASSERT_LT(n - 4, static_cast<int>(len));
            ASSERT_EQ(field_len(enc.data()), n - 4);
            ASSERT_EQ(LZ4_decompress_safe(enc.data() + 4, plain.data(), n - 4, static_cast<int>(plain.size())),
                      static_cast<int>(len));
            ASSERT_TRUE(same(plain.data(), body));
        } else {
            ++stored;
            ASSERT_EQ(n, static_cast<int>(len) + 1);
        }

        const bytes env(enc.data(), enc.data() + n);
        guarded_out dec(static_cast<int>(len));
        ASSERT_EQ(decode(c, env, dec), static_cast<int>(len)) << "case " << i;
        ASSERT_TRUE(same(dec.data(), body)) << "case " << i;
        ASSERT_TRUE(dec.guard_intact());
    }
    // Both forms must turn up often, or one branch above would have gone nearly untested.
    EXPECT_GT(compressed, 1000);
    EXPECT_GT(stored, 1000);
}
