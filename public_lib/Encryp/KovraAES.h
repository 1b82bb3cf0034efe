#pragma once
// The facade's own AES-128 block cipher. One object per thread; distinct objects
// on any threads.

#include <cstdint>

namespace korvaEncrypt {

// Own AES-128 (FIPS-197), working in place.
class CKovraAES {
public:
    explicit CKovraAES(const std::uint8_t* key);

    std::uint8_t* Cipher(std::uint8_t* block);
    std::uint8_t* InvCipher(std::uint8_t* block);
    std::uint8_t* encode(std::uint8_t* block) { return Cipher(block); }
    std::uint8_t* decode(std::uint8_t* block) { return InvCipher(block); }

    // ECB in place over ceil(length/16) blocks: the buffer must reach the next
    // multiple of 16. length 0 means strlen(input) + 1; a negative one does nothing.
    void* Cipher(void* input, int length);
    void* InvCipher(void* input, int length);
    void* encode(void* input, int length) { return Cipher(input, length); }
    void* decode(void* input, int length) { return InvCipher(input, length); }

    static std::uint8_t FFmul(std::uint8_t a, std::uint8_t b);

private:
    void KeyExpansion(const std::uint8_t* key);
    void AddRoundKey(std::uint8_t state[4][4], int round);

    std::uint8_t Sbox[256];
    std::uint8_t InvSbox[256];
    std::uint8_t w[11][4][4];
};

} // namespace korvaEncrypt
