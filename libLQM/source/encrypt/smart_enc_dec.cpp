/*
 * Packs a body into the caller's buffer, either as an LZ4 block behind a short head or as plain
 * bytes behind a single marker, and unpacks it by looking at that marker. With compress_ at 0 both
 * directions are bounded copies with no marker, so both ends must agree on the setting. In every
 * call *io_len brings the capacity in and takes the resulting length out.
 */
#include "encrypt/smart_enc_dec.h"

#include <lz4.h>

#include <algorithm>
#include <cstring>

#include "log/smart_log.h"

namespace nm_tarn_api {

namespace {

// Plain copy shared by both directions with compress off and by the stored form.
inline int copy_bounded(const char* src, int len, char* dst, int* io_len) {
    // A failed copy leaves *io_len as it was, and decrypt_full sets it to 0 itself.
    if (len < 0 || len > *io_len) {
        return -1;
    }
    // memcpy may not be given null pointers even for zero bytes, so an empty body skips it.
    if (len > 0) {
        std::memcpy(dst, src, static_cast<size_t>(len));
    }
    *io_len = len;
    return len;
}

} // namespace

int smart_enc_dec::encrypt(const void* src_v, int len, void* dst_v, int* io_len) {
    const char* src = static_cast<const char*>(src_v);
    char* dst = static_cast<char*>(dst_v);
    const int cap = *io_len;
    if (compress_ == 0) {
        return copy_bounded(src, len, dst, io_len);
    }
    if (cap <= 3 || len < 0) {
        return -1;
    }
    if (len > LZ4_MAX_INPUT_SIZE) {
        SMART_LOG(LOG_LEVEL_WARN, 0, "LZ4_compress err, inlength: %d\n", len);
        return -1;
    }

    // The compressed form is worth it only when strictly smaller than the body,
    // fits the capacity and its length fits the 16-bit field; asking LZ4 for no
    // more than that lets it give up early on incompressible bodies.
    const int room = cap - k_compressed_head;
    // With ample capacity a body of 100 bytes gets a bound of 99. A body of 1 byte gives 0 and an
    // empty one -1, and both go straight to the stored form.
    const int bound = std::min({room, len - 1, k_max_compressed_len});
    if (bound > 0) {
        const int n = LZ4_compress_default(src, dst + k_compressed_head, len, bound);
        if (n > 0) {
            dst[0] = k_compressed_marker;
            if (n > 65530) {
                SMART_LOG(LOG_LEVEL_WARN, 0, "%s:%d plain txt len: %d is too big to hold in 2 bytes.\n", __FILE__,
                          __LINE__, n);
            }
            // The length goes high byte first: 300 is 0x012C, so dst[2] is 1 and dst[3] is 44.
            dst[2] = static_cast<char>((n >> 8) & 0xFF);
            dst[3] = static_cast<char>(n & 0xFF);
            const int out = n + k_compressed_head;
            // The buffer is zeroed up to its full capacity, so no earlier contents stay behind the
            // packed body.
            std::memset(dst + out, 0, static_cast<size_t>(cap - out));
            *io_len = out;
            return out;
        }
        // n == 0 here means no block within the bound: store the body instead.
    }

    // With a capacity of 64, a body of 63 bytes just fits and one of 64 does not.
    if (len >= cap) { // the stored form needs len + 1 bytes
        return -1;
    }
    dst[0] = k_stored_marker;
    if (len > 0) {
        std::memcpy(dst + 1, src, static_cast<size_t>(len));
    }
    std::memset(dst + 1 + len, 0, static_cast<size_t>(cap - 1 - len));
    *io_len = len + 1;
    return len + 1;
}

int smart_enc_dec::decrypt_full(const void* src_v, int len, void* dst_v, int* io_len) {
    const char* src = static_cast<const char*>(src_v);
    char* dst = static_cast<char*>(dst_v);
    const int cap = *io_len;
    if (compress_ == 0) {
        if (copy_bounded(src, len, dst, io_len) < 0) {
            *io_len = 0;
            return -1;
        }
        return len;
    }
    // Callers must judge by the return value: this exit leaves *io_len at the capacity, as does an
    // unknown marker.
    if (len <= 0) { // no marker to read
        return -1;
    }

    if (src[0] == k_compressed_marker) {
        if (encode_type_ != 0 && encode_type_ != 1) {
            SMART_LOG(LOG_LEVEL_WARN, 0, "not support encrypt type.\n");
            *io_len = 0;
            return -1;
        }
        if (len < k_compressed_head) {
            if (encode_type_ == 1) {
                SMART_LOG(LOG_LEVEL_WARN, 0, "decrypt compressed txt error.\n");
            } else {
                SMART_LOG(LOG_LEVEL_WARN, 0, "LZ4_decompress_safe err, inlength: %d\n", len - k_compressed_head);
            }
            *io_len = 0;
            return -1;
        }
        // The casts to unsigned char matter: a byte of 0xFF in a signed char would widen to -1 and
        // spoil the length.
        const int m = (static_cast<int>(static_cast<unsigned char>(src[2])) << 8) |
                      static_cast<int>(static_cast<unsigned char>(src[3]));
        int r = -1;
        // A length field that claims more bytes than arrived skips LZ4 and leaves r at -1, so it
        // takes the same failure path as a bad block.
        if (m <= len - k_compressed_head) {
            r = LZ4_decompress_safe(src + k_compressed_head, dst, m, cap);
        }
        if (r < 0) {
            if (encode_type_ == 1) {
                SMART_LOG(LOG_LEVEL_WARN, 0, "LZ4_decompress_safe err, real plain txt len: %d\n", m);
            } else {
                SMART_LOG(LOG_LEVEL_WARN, 0, "LZ4_decompress_safe err, inlength: %d\n", len - k_compressed_head);
            }
            *io_len = 0;
            return -1;
        }
        *io_len = r;
        return r;
    }

    if (src[0] == k_stored_marker) {
        if (copy_bounded(src + 1, len - 1, dst, io_len) < 0) {
            *io_len = 0;
            return -1;
        }
        return len - 1;
    }
    return -1;
}

void smart_enc_dec::init_key(const void* /*key*/) {
    if (encode_type_ == 1) {
        SMART_LOG(LOG_LEVEL_ERR, 0, "in pell or tarn project can not use idea_en fun but encrypt_type = 1!\n");
    }
}

} // namespace nm_tarn_api
