/*
 * Implements the SM4 block cipher with a substitution table and rotations, and ECB and CBC on top.
 * sm4_setkey turns the 16-byte key into 32 round keys, and sm4_one_round carries one block through
 * all 32 rounds. Deciphering uses the same block routine with the round keys reversed, so a
 * context has to be prepared by the setter for the wanted direction. EncrypData and DecrypData go
 * through run, which rebuilds the member ctx before it processes the data.
 */
#include "TevoSm4.h"

#include <cstring>

namespace korvaEncrypt {

namespace {
const std::uint8_t SboxTable[256] = {
    0xd6, 0x90, 0xe9, 0xfe, 0xcc, 0xe1, 0x3d, 0xb7, 0x16, 0xb6, 0x14, 0xc2, 0x28, 0xfb, 0x2c, 0x05, 0x2b, 0x67, 0x9a,
    0x76, 0x2a, 0xbe, 0x04, 0xc3, 0xaa, 0x44, 0x13, 0x26, 0x49, 0x86, 0x06, 0x99, 0x9c, 0x42, 0x50, 0xf4, 0x91, 0xef,
    0x98, 0x7a, 0x33, 0x54, 0x0b, 0x43, 0xed, 0xcf, 0xac, 0x62, 0xe4, 0xb3, 0x1c, 0xa9, 0xc9, 0x08, 0xe8, 0x95, 0x80,
    0xdf, 0x94, 0xfa, 0x75, 0x8f, 0x3f, 0xa6, 0x47, 0x07, 0xa7, 0xfc, 0xf3, 0x73, 0x17, 0xba, 0x83, 0x59, 0x3c, 0x19,
    0xe6, 0x85, 0x4f, 0xa8, 0x68, 0x6b, 0x81, 0xb2, 0x71, 0x64, 0xda, 0x8b, 0xf8, 0xeb, 0x0f, 0x4b, 0x70, 0x56, 0x9d,
    0x35, 0x1e, 0x24, 0x0e, 0x5e, 0x63, 0x58, 0xd1, 0xa2, 0x25, 0x22, 0x7c, 0x3b, 0x01, 0x21, 0x78, 0x87, 0xd4, 0x00,
    0x46, 0x57, 0x9f, 0xd3, 0x27, 0x52, 0x4c, 0x36, 0x02, 0xe7, 0xa0, 0xc4, 0xc8, 0x9e, 0xea, 0xbf, 0x8a, 0xd2, 0x40,
    0xc7, 0x38, 0xb5, 0xa3, 0xf7, 0xf2, 0xce, 0xf9, 0x61, 0x15, 0xa1, 0xe0, 0xae, 0x5d, 0xa4, 0x9b, 0x34, 0x1a, 0x55,
    0xad, 0x93, 0x32, 0x30, 0xf5, 0x8c, 0xb1, 0xe3, 0x1d, 0xf6, 0xe2, 0x2e, 0x82, 0x66, 0xca, 0x60, 0xc0, 0x29, 0x23,
    0xab, 0x0d, 0x53, 0x4e, 0x6f, 0xd5, 0xdb, 0x37, 0x45, 0xde, 0xfd, 0x8e, 0x2f, 0x03, 0xff, 0x6a, 0x72, 0x6d, 0x6c,
    0x5b, 0x51, 0x8d, 0x1b, 0xaf, 0x92, 0xbb, 0xdd, 0xbc, 0x7f, 0x11, 0xd9, 0x5c, 0x41, 0x1f, 0x10, 0x5a, 0xd8, 0x0a,
    0xc1, 0x31, 0x88, 0xa5, 0xcd, 0x7b, 0xbd, 0x2d, 0x74, 0xd0, 0x12, 0xb8, 0xe5, 0xb4, 0xb0, 0x89, 0x69, 0x97, 0x4a,
    0x0c, 0x96, 0x77, 0x7e, 0x65, 0xb9, 0xf1, 0x09, 0xc5, 0x6e, 0xc6, 0x84, 0x18, 0xf0, 0x7d, 0xec, 0x3a, 0xdc, 0x4d,
    0x20, 0x79, 0xee, 0x5f, 0x3e, 0xd7, 0xcb, 0x39, 0x48};

const std::uint32_t FK[4] = {0xa3b1bac6, 0x56aa3350, 0x677d9197, 0xb27022dc};

const std::uint32_t CK[32] = {0x00070e15, 0x1c232a31, 0x383f464d, 0x545b6269, 0x70777e85, 0x8c939aa1, 0xa8afb6bd,
                              0xc4cbd2d9, 0xe0e7eef5, 0xfc030a11, 0x181f262d, 0x343b4249, 0x50575e65, 0x6c737a81,
                              0x888f969d, 0xa4abb2b9, 0xc0c7ced5, 0xdce3eaf1, 0xf8ff060d, 0x141b2229, 0x30373e45,
                              0x4c535a61, 0x686f767d, 0x848b9299, 0xa0a7aeb5, 0xbcc3cad1, 0xd8dfe6ed, 0xf4fb0209,
                              0x10171e25, 0x2c333a41, 0x484f565d, 0x646b7279};

// n must lie between 1 and 31, since a shift by 32 bits is undefined; the callers pass fixed
// values from 2 to 24.
inline std::uint32_t rotl(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Most significant byte first whatever the host order: 01 23 45 67 gives 0x01234567. The casts
// keep a top byte of 0x80 or more from being shifted into the sign bit of an int.
inline std::uint32_t load_be(const std::uint8_t* b) {
    return (static_cast<std::uint32_t>(b[0]) << 24) | (static_cast<std::uint32_t>(b[1]) << 16) |
           (static_cast<std::uint32_t>(b[2]) << 8) | b[3];
}

inline void store_be(std::uint32_t v, std::uint8_t* b) {
    b[0] = static_cast<std::uint8_t>(v >> 24);
    b[1] = static_cast<std::uint8_t>(v >> 16);
    b[2] = static_cast<std::uint8_t>(v >> 8);
    b[3] = static_cast<std::uint8_t>(v);
}

// Replaces each of the four bytes through the S-box: 0x00000001 becomes 0xd6d6d690. The function
// comes in as a pointer because sm4Sbox is private to the class.
std::uint32_t tau(std::uint32_t a, std::uint8_t (*sbox)(std::uint8_t)) {
    std::uint8_t b[4];
    store_be(a, b);
    for (auto& x : b) {
        x = sbox(x);
    }
    return load_be(b);
}
} // namespace

std::uint8_t CSm4Encryp::sm4Sbox(std::uint8_t in) { return SboxTable[in]; }

std::uint32_t CSm4Encryp::sm4Lt(std::uint32_t ka) {
    const std::uint32_t b = tau(ka, sm4Sbox);
    return b ^ rotl(b, 2) ^ rotl(b, 10) ^ rotl(b, 18) ^ rotl(b, 24);
}

// x0 is merely XORed with a value made from the other three words and the round key, so the same
// step with the same key undoes itself.
std::uint32_t CSm4Encryp::sm4F(std::uint32_t x0, std::uint32_t x1, std::uint32_t x2, std::uint32_t x3,
                               std::uint32_t rk) {
    return x0 ^ sm4Lt(x1 ^ x2 ^ x3 ^ rk);
}

// Same substitution as sm4Lt but other rotations: this one serves the key schedule, the other the
// data, and they are not interchangeable.
std::uint32_t CSm4Encryp::sm4CalciRK(std::uint32_t ka) {
    const std::uint32_t b = tau(ka, sm4Sbox);
    return b ^ rotl(b, 13) ^ rotl(b, 23);
}

void CSm4Encryp::sm4_setkey(unsigned long sk[32], const std::uint8_t key[16]) {
    std::uint32_t k[36];
    for (int i = 0; i < 4; ++i) {
        k[i] = load_be(key + 4 * i) ^ FK[i];
    }
    for (int i = 0; i < 32; ++i) {
        // Each new word depends on the four before it, so k holds 4 + 32 words and the round keys
        // are k[4] to k[35].
        k[i + 4] = k[i] ^ sm4CalciRK(k[i + 1] ^ k[i + 2] ^ k[i + 3] ^ CK[i]);
        sk[i] = k[i + 4];
    }
}

void CSm4Encryp::sm4_one_round(const unsigned long sk[32], const std::uint8_t input[16], std::uint8_t output[16]) {
    std::uint32_t x[36];
    for (int i = 0; i < 4; ++i) {
        x[i] = load_be(input + 4 * i);
    }
    for (int i = 0; i < 32; ++i) {
        x[i + 4] = sm4F(x[i], x[i + 1], x[i + 2], x[i + 3], static_cast<std::uint32_t>(sk[i]));
    }
    // The last four words leave in reverse order, x[35] first. That is what lets reversed round
    // keys decipher with the same code.
    for (int i = 0; i < 4; ++i) {
        store_be(x[35 - i], output + 4 * i);
    }
}

void CSm4Encryp::sm4_setkey_enc(sm4_context* ctx, const std::uint8_t key[16]) {
    ctx->mode = 1;
    sm4_setkey(ctx->sk, key);
}

void CSm4Encryp::sm4_setkey_dec(sm4_context* ctx, const std::uint8_t key[16]) {
    ctx->mode = 1;
    sm4_setkey(ctx->sk, key);
    // Swaps 0 with 31 up to 15 with 16; going on to 32 would swap the pairs back.
    for (int i = 0; i < 16; ++i) {
        const unsigned long t = ctx->sk[i];
        ctx->sk[i] = ctx->sk[31 - i];
        ctx->sk[31 - i] = t;
    }
}

// The mode is ignored, as direction lies in the order of the round keys. length should be a
// multiple of 16: 20 would process two blocks and touch 32 bytes.
void CSm4Encryp::sm4_crypt_ecb(sm4_context* ctx, int /*mode*/, int length, const std::uint8_t* input,
                               std::uint8_t* output) {
    for (; length > 0; length -= 16, input += 16, output += 16) {
        sm4_one_round(ctx->sk, input, output);
    }
}

// iv is left holding the last ciphertext block, so a message can be continued in a further call at
// a block boundary.
void CSm4Encryp::sm4_crypt_cbc(sm4_context* ctx, int mode, int length, std::uint8_t iv[16], const std::uint8_t* input,
                               std::uint8_t* output) {
    std::uint8_t tmp[16];
    for (; length > 0; length -= 16, input += 16, output += 16) {
        if (mode == 1) {
            for (int i = 0; i < 16; ++i) {
                tmp[i] = input[i] ^ iv[i];
            }
            sm4_one_round(ctx->sk, tmp, output);
            std::memcpy(iv, output, 16);
        } else {
            std::memcpy(tmp, input, 16); // input and output may be the same buffer
            sm4_one_round(ctx->sk, input, output);
            for (int i = 0; i < 16; ++i) {
                output[i] ^= iv[i];
            }
            std::memcpy(iv, tmp, 16);
        }
    }
}

int CSm4Encryp::run(bool enc, const std::uint8_t* key, const std::uint8_t* input, int input_size,
                    std::uint8_t* output) {
    if (input_size <= 0) {
        return -1;
    }
    if (enc) {
        sm4_setkey_enc(&ctx, key);
    } else {
        sm4_setkey_dec(&ctx, key);
    }
    const int whole = input_size / 16 * 16;
    sm4_crypt_ecb(&ctx, ctx.mode, whole, input, output);
    // With 20 bytes, whole is 16 and the last 4 go through a zero-filled block. A full 16 bytes
    // are written for them, so output needs 32.
    if (whole < input_size) {
        std::uint8_t last[16] = {};
        std::memcpy(last, input + whole, static_cast<std::size_t>(input_size - whole));
        sm4_one_round(ctx.sk, last, output + whole);
    }
    return 0;
}

int CSm4Encryp::EncrypData(const std::uint8_t* key, const std::uint8_t* input, int input_size, std::uint8_t* output) {
    return run(true, key, input, input_size, output);
}

// Zero bytes added when enciphering come back as data, so the caller has to know the real length.
int CSm4Encryp::DecrypData(const std::uint8_t* key, const std::uint8_t* input, int input_size, std::uint8_t* output) {
    return run(false, key, input, input_size, output);
}

} // namespace korvaEncrypt
