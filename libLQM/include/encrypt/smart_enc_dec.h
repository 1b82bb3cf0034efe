#pragma once
// LZ4 envelope of package bodies. With compress on, a body is wrapped as
//   stored:     '0' | body
//   compressed: '1' | reserved | u16 big-endian compressed length | LZ4 block
// With compress off bodies pass unchanged. One object per thread.

#include <lz4.h>

#include <cstdint>

namespace nm_tarn_api {

struct enc_dec_param_t {
    int32_t compress_ = 0;    // 0 off, anything else on
    int32_t encode_type_ = 0; // 0 none; 1 the only other type accepted for compressed bodies
};

class smart_enc_dec {
public:
    static constexpr char k_stored_marker = '0';
    static constexpr char k_compressed_marker = '1';
    static constexpr int k_compressed_head = 4;
    static constexpr int k_max_compressed_len = 0xFFFF;

    smart_enc_dec() = default;
    virtual ~smart_enc_dec() = default;

    void set_parameter(enc_dec_param_t& param) {
        compress_ = param.compress_;
        encode_type_ = param.encode_type_;
    }

    // On entry *io_len is the capacity of dst; on success it is the encoded
    // length, which is also returned. -1 on failure; dst is never written past
    // its capacity.
    int encrypt(const void* src, int len, void* dst, int* io_len);

    // On entry *io_len is the capacity of dst; on success it is the decoded
    // length, which is also returned. -1 on failure; never reads past len bytes
    // of src nor writes past the capacity.
    int decrypt(const void* src, int len, void* dst, int* io_len) {
        // Inline fast path for a well-formed compressed body; everything else,
        // failures included, takes the full path with its log lines.
        const auto* s = static_cast<const unsigned char*>(src);
        if (compress_ != 0 && (encode_type_ & ~1) == 0 && len >= k_compressed_head &&
            s[0] == static_cast<unsigned char>(k_compressed_marker)) {
            const int m = (s[2] << 8) | s[3];
            if (m <= len - k_compressed_head) {
                const int r = LZ4_decompress_safe(reinterpret_cast<const char*>(s) + k_compressed_head,
                                                  static_cast<char*>(dst), m, *io_len);
                if (r >= 0) {
                    *io_len = r;
                    return r;
                }
            }
        }
        return decrypt_full(src, len, dst, io_len);
    }

    // Takes no key; only reports a cipher type this build does not have.
    void init_key(const void* key);

private:
    int decrypt_full(const void* src, int len, void* dst, int* io_len);

    int32_t compress_ = 0;
    int32_t encode_type_ = 0;
};

} // namespace nm_tarn_api
