/*
 * Enciphers and deciphers 16-byte blocks with AES-128. The constructor fills the two substitution
 * tables and expands the key into eleven round keys, which are only read afterwards. A block call
 * loads the bytes into a 4x4 state, runs ten rounds over it and stores the result back into the
 * same memory. The calls with a length repeat this for each block on its own, with no chaining
 * between blocks.
 */
#include "KovraAES.h"

#include <cstring>

namespace korvaEncrypt {

namespace {
const std::uint8_t kSbox[256] = {
    0x63, 0x7c, 0x77, 0x7b, 0xf2, 0x6b, 0x6f, 0xc5, 0x30, 0x01, 0x67, 0x2b, 0xfe, 0xd7, 0xab, 0x76, 0xca, 0x82, 0xc9,
    0x7d, 0xfa, 0x59, 0x47, 0xf0, 0xad, 0xd4, 0xa2, 0xaf, 0x9c, 0xa4, 0x72, 0xc0, 0xb7, 0xfd, 0x93, 0x26, 0x36, 0x3f,
    0xf7, 0xcc, 0x34, 0xa5, 0xe5, 0xf1, 0x71, 0xd8, 0x31, 0x15, 0x04, 0xc7, 0x23, 0xc3, 0x18, 0x96, 0x05, 0x9a, 0x07,
    0x12, 0x80, 0xe2, 0xeb, 0x27, 0xb2, 0x75, 0x09, 0x83, 0x2c, 0x1a, 0x1b, 0x6e, 0x5a, 0xa0, 0x52, 0x3b, 0xd6, 0xb3,
    0x29, 0xe3, 0x2f, 0x84, 0x53, 0xd1, 0x00, 0xed, 0x20, 0xfc, 0xb1, 0x5b, 0x6a, 0xcb, 0xbe, 0x39, 0x4a, 0x4c, 0x58,
    0xcf, 0xd0, 0xef, 0xaa, 0xfb, 0x43, 0x4d, 0x33, 0x85, 0x45, 0xf9, 0x02, 0x7f, 0x50, 0x3c, 0x9f, 0xa8, 0x51, 0xa3,
    0x40, 0x8f, 0x92, 0x9d, 0x38, 0xf5, 0xbc, 0xb6, 0xda, 0x21, 0x10, 0xff, 0xf3, 0xd2, 0xcd, 0x0c, 0x13, 0xec, 0x5f,
    0x97, 0x44, 0x17, 0xc4, 0xa7, 0x7e, 0x3d, 0x64, 0x5d, 0x19, 0x73, 0x60, 0x81, 0x4f, 0xdc, 0x22, 0x2a, 0x90, 0x88,
    0x46, 0xee, 0xb8, 0x14, 0xde, 0x5e, 0x0b, 0xdb, 0xe0, 0x32, 0x3a, 0x0a, 0x49, 0x06, 0x24, 0x5c, 0xc2, 0xd3, 0xac,
    0x62, 0x91, 0x95, 0xe4, 0x79, 0xe7, 0xc8, 0x37, 0x6d, 0x8d, 0xd5, 0x4e, 0xa9, 0x6c, 0x56, 0xf4, 0xea, 0x65, 0x7a,
    0xae, 0x08, 0xba, 0x78, 0x25, 0x2e, 0x1c, 0xa6, 0xb4, 0xc6, 0xe8, 0xdd, 0x74, 0x1f, 0x4b, 0xbd, 0x8b, 0x8a, 0x70,
    0x3e, 0xb5, 0x66, 0x48, 0x03, 0xf6, 0x0e, 0x61, 0x35, 0x57, 0xb9, 0x86, 0xc1, 0x1d, 0x9e, 0xe1, 0xf8, 0x98, 0x11,
    0x69, 0xd9, 0x8e, 0x94, 0x9b, 0x1e, 0x87, 0xe9, 0xce, 0x55, 0x28, 0xdf, 0x8c, 0xa1, 0x89, 0x0d, 0xbf, 0xe6, 0x42,
    0x68, 0x41, 0x99, 0x2d, 0x0f, 0xb0, 0x54, 0xbb, 0x16};

// One constant per fourth word of the key schedule, each the field double of the one before: 0x80
// doubled overflows and leaves 0x1b.
const std::uint8_t kRcon[10] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1b, 0x36};

// state[r][c] holds byte 4c + r of the block.
void load(std::uint8_t state[4][4], const std::uint8_t* in) {
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            state[r][c] = in[4 * c + r];
        }
    }
}

// Must mirror the index mapping of load, or the bytes come back transposed.
void store(const std::uint8_t state[4][4], std::uint8_t* out) {
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            out[4 * c + r] = state[r][c];
        }
    }
}

// The table decides the direction: Sbox when enciphering, InvSbox when deciphering.
void sub_bytes(std::uint8_t state[4][4], const std::uint8_t* box) {
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            state[r][c] = box[state[r][c]];
        }
    }
}

// Row r moves left by r (right when inverse).
void shift_rows(std::uint8_t state[4][4], bool inverse) {
    // Row 0 never moves. Forwards, row 1 takes its column 0 from column 1; inverse, from (0 + 4 -
    // 1) % 4 = 3, the added 4 keeping the index from going negative.
    for (int r = 1; r < 4; ++r) {
        std::uint8_t t[4];
        for (int c = 0; c < 4; ++c) {
            t[c] = state[r][inverse ? (c + 4 - r) % 4 : (c + r) % 4];
        }
        std::memcpy(state[r], t, 4);
    }
}

// Multiplies each column by a matrix whose rows are m rotated one place further each time. The old
// column is kept in t because each new byte needs all four old ones.
void mix_columns(std::uint8_t state[4][4], const std::uint8_t m[4]) {
    for (int c = 0; c < 4; ++c) {
        std::uint8_t t[4];
        for (int r = 0; r < 4; ++r) {
            t[r] = state[r][c];
        }
        for (int r = 0; r < 4; ++r) {
            state[r][c] = CKovraAES::FFmul(m[0], t[r]) ^ CKovraAES::FFmul(m[1], t[(r + 1) % 4]) ^
                          CKovraAES::FFmul(m[2], t[(r + 2) % 4]) ^ CKovraAES::FFmul(m[3], t[(r + 3) % 4]);
        }
    }
}

// The two coefficient rows belong to inverse matrices, so one cannot change without the other.
const std::uint8_t kMix[4] = {0x02, 0x03, 0x01, 0x01};
const std::uint8_t kInvMix[4] = {0x0e, 0x0b, 0x0d, 0x09};
} // namespace

CKovraAES::CKovraAES(const std::uint8_t* key) {
    std::memcpy(Sbox, kSbox, sizeof Sbox);
    // The inverse table is derived from kSbox, which must hold each byte value once; a duplicate
    // would leave another entry unset. As kSbox[0] is 0x63, InvSbox[0x63] becomes 0.
    for (int i = 0; i < 256; ++i) {
        InvSbox[kSbox[i]] = static_cast<std::uint8_t>(i);
    }
    // Comes after the table copy because the key schedule reads Sbox.
    KeyExpansion(key);
}

// Multiplies in the AES field GF(2^8): a is added by XOR for each set bit of b and doubled between
// bits. When doubling pushes out bit 7, XOR with 0x1b reduces the result, so 0x80 times 0x02 gives
// 0x1b.
std::uint8_t CKovraAES::FFmul(std::uint8_t a, std::uint8_t b) {
    std::uint8_t p = 0;
    for (int i = 0; i < 8; ++i) {
        if (b & 1) {
            p ^= a;
        }
        const bool hi = a & 0x80;
        a = static_cast<std::uint8_t>(a << 1);
        if (hi) {
            a ^= 0x1b;
        }
        b >>= 1;
    }
    return p;
}

// w[i][r][c]: round key i, word c, byte r.
void CKovraAES::KeyExpansion(const std::uint8_t* key) {
    // Eleven round keys of four words each; the first four words are the key itself, so key must
    // supply 16 bytes.
    std::uint8_t words[44][4];
    std::memcpy(words, key, 16);
    for (int i = 4; i < 44; ++i) {
        std::uint8_t t[4];
        std::memcpy(t, words[i - 1], 4);
        if (i % 4 == 0) {
            // t[0] is overwritten first but is still needed for t[3], hence the saved copy.
            const std::uint8_t t0 = t[0];
            // i runs over 4, 8 and so on up to 40 here, which uses entries 0 to 9 of kRcon.
            t[0] = static_cast<std::uint8_t>(Sbox[t[1]] ^ kRcon[i / 4 - 1]);
            t[1] = Sbox[t[2]];
            t[2] = Sbox[t[3]];
            t[3] = Sbox[t0];
        }
        for (int j = 0; j < 4; ++j) {
            words[i][j] = words[i - 4][j] ^ t[j];
        }
    }
    for (int i = 0; i < 11; ++i) {
        for (int c = 0; c < 4; ++c) {
            for (int r = 0; r < 4; ++r) {
                // Words become columns, the layout of the state, so AddRoundKey can combine equal
                // indices.
                w[i][r][c] = words[4 * i + c][r];
            }
        }
    }
}

// XOR undoes itself, so both directions share this step and differ only in the order of the
// rounds.
void CKovraAES::AddRoundKey(std::uint8_t state[4][4], int round) {
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            state[r][c] ^= w[round][r][c];
        }
    }
}

std::uint8_t* CKovraAES::Cipher(std::uint8_t* block) {
    std::uint8_t state[4][4];
    load(state, block);
    AddRoundKey(state, 0);
    for (int round = 1; round <= 10; ++round) {
        sub_bytes(state, Sbox);
        shift_rows(state, false);
        // The last round has no column mixing; InvCipher mirrors this by skipping it at round 0.
        if (round != 10) {
            mix_columns(state, kMix);
        }
        AddRoundKey(state, round);
    }
    store(state, block);
    return block;
}

std::uint8_t* CKovraAES::InvCipher(std::uint8_t* block) {
    std::uint8_t state[4][4];
    load(state, block);
    // Deciphering starts with the last round key and walks back to key 0.
    AddRoundKey(state, 10);
    for (int round = 9; round >= 0; --round) {
        shift_rows(state, true);
        sub_bytes(state, InvSbox);
        AddRoundKey(state, round);
        if (round != 0) {
            // Mixing has to follow AddRoundKey, since enciphering mixed before adding the key; the
            // other order would need transformed round keys.
            mix_columns(state, kInvMix);
        }
    }
    store(state, block);
    return block;
}

void* CKovraAES::Cipher(void* input, int length) {
    auto* p = static_cast<std::uint8_t*>(input);
    // Counts the terminator too: a text of 16 characters gives 17, which means two blocks and a
    // buffer of 32 bytes.
    if (length == 0) {
        length = static_cast<int>(std::strlen(static_cast<char*>(input))) + 1;
    }
    for (int off = 0; off < length; off += 16) {
        Cipher(p + off);
    }
    return input;
}

void* CKovraAES::InvCipher(void* input, int length) {
    auto* p = static_cast<std::uint8_t*>(input);
    // A length of 0 does nothing here; measuring with strlen, as Cipher does, would not work on
    // ciphertext, which may contain zero bytes.
    for (int off = 0; off < length; off += 16) {
        InvCipher(p + off);
    }
    return input;
}

} // namespace korvaEncrypt
