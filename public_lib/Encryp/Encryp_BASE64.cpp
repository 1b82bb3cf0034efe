/*
 * Converts between bytes and single-line Base64 by moving data through a chain of two OpenSSL
 * BIOs, the Base64 filter in front of a memory buffer. Encode writes into the filter and collects
 * the text from memory; Decode reads from the filter, which pulls the text from memory. The chain
 * owns both BIOs.
 */
#include "Encryp_BASE64.h"

#include <openssl/bio.h>
#include <openssl/evp.h>

#include <cstring>
#include <memory>

namespace korvaEncrypt {

namespace {
using bio_ptr = std::unique_ptr<BIO, decltype(&BIO_free_all)>;

// A Base64 filter without line breaks in front of `sink`; null when either is missing.
bio_ptr base64_over(BIO* sink) {
    BIO* b64 = BIO_new(BIO_f_base64());
    if (!b64 || !sink) {
        // BIO_free accepts null, so whichever of the two exists is released.
        BIO_free(b64);
        BIO_free(sink);
        return bio_ptr(nullptr, BIO_free_all);
    }
    BIO_set_flags(b64, BIO_FLAGS_BASE64_NO_NL);
    return bio_ptr(BIO_push(b64, sink), BIO_free_all);
}
} // namespace

int CEncryp_BASE64::Encode(const std::uint8_t* in, int n, std::uint8_t* out, int* out_len) {
    if (!in || !out || !out_len || n <= 0) {
        return -1;
    }
    BIO* mem = BIO_new(BIO_s_mem());
    bio_ptr chain = base64_over(mem);
    if (!chain) {
        return -1;
    }
    // The flush makes the filter emit its held-back last bytes with their padding; without it the
    // end of the text could be missing.
    if (BIO_write(chain.get(), in, n) != n || BIO_flush(chain.get()) != 1) {
        return -1;
    }
    char* text = nullptr;
    const long len = BIO_get_mem_data(mem, &text);
    if (len <= 0) {
        return -1;
    }
    // The text belongs to mem, which dies with chain, hence the copy; out needs 4 characters per
    // started group of 3 bytes, so 8 for n = 4.
    std::memcpy(out, text, static_cast<std::size_t>(len));
    *out_len = static_cast<int>(len);
    return 0;
}

int CEncryp_BASE64::Decode(const std::uint8_t* in, int n, std::uint8_t* out, int* out_len) {
    if (!in || !out || !out_len || n <= 0 || *out_len <= 0) {
        return -1;
    }
    bio_ptr chain = base64_over(BIO_new_mem_buf(in, n));
    if (!chain) {
        return -1;
    }
    int total = 0;
    // One read may deliver less than asked for, so reading goes on until the room given in
    // *out_len is full or nothing more comes.
    while (total < *out_len) {
        const int r = BIO_read(chain.get(), out + total, *out_len - total);
        if (r <= 0) {
            break;
        }
        total += r;
    }
    if (total <= 0) {
        return -1;
    }
    *out_len = total;
    return 0;
}

} // namespace korvaEncrypt
