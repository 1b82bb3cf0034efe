#pragma once
// The facade's own SM4 block cipher. Stateless entries: any thread.

#include <cstdint>

namespace korvaEncrypt {

struct sm4_context {
    int mode;
    unsigned long sk[32];
};

// Own SM4 block cipher (GB/T 32907-2016).
class CSm4Encryp {
public:
    // ECB without padding over ceil(input_size/16) blocks; a last partial block is
    // completed by zero bytes, so only input_size bytes are read. -1 when input_size <= 0.
    int EncrypData(const std::uint8_t* key, const std::uint8_t* input, int input_size, std::uint8_t* output);
    int DecrypData(const std::uint8_t* key, const std::uint8_t* input, int input_size, std::uint8_t* output);

    static void sm4_setkey_enc(sm4_context* ctx, const std::uint8_t key[16]);
    static void sm4_setkey_dec(sm4_context* ctx, const std::uint8_t key[16]);
    static void sm4_crypt_ecb(sm4_context* ctx, int mode, int length, const std::uint8_t* input, std::uint8_t* output);
    // mode 1 enciphers with chaining, any other value deciphers; iv is updated.
    static void sm4_crypt_cbc(sm4_context* ctx, int mode, int length, std::uint8_t iv[16], const std::uint8_t* input,
                              std::uint8_t* output);

private:
    static std::uint8_t sm4Sbox(std::uint8_t in);
    static std::uint32_t sm4Lt(std::uint32_t ka);
    static std::uint32_t sm4F(std::uint32_t x0, std::uint32_t x1, std::uint32_t x2, std::uint32_t x3, std::uint32_t rk);
    static std::uint32_t sm4CalciRK(std::uint32_t ka);
    static void sm4_setkey(unsigned long sk[32], const std::uint8_t key[16]);
    static void sm4_one_round(const unsigned long sk[32], const std::uint8_t input[16], std::uint8_t output[16]);
    int run(bool enc, const std::uint8_t* key, const std::uint8_t* input, int input_size, std::uint8_t* output);

    sm4_context ctx{};
};

} // namespace korvaEncrypt
