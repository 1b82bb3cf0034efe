/*
 * Folds probe results into a status and a code, and turns a serialised record into the sealed
 * text. The record passes through RSA and Base64, is joined with the status character and g_errMsg
 * into an '@'-separated text, and that text goes through the outer SM4-CBC and Base64 step.
 * fit_fields has to run before the record is serialised. Since g_errMsg is shared, a caller holds
 * collect_lock from its first probe until seal_collection returns.
 */
#include "collect_flow.h"

#include "BaseEncrypt.h"
#include "C_BaseEncrypt.h"
#include "collect_detail.h"
#include "korva_collect.h"
#include "korva_keys.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

char g_errMsg[1024];

const char* const rsa_public_key[rsa_public_key_cnt] = {KORVA_RSA_FORMAL_PUBKEY, KORVA_RSA_TEST_PUBKEY};

// The index follows the order of the array above. Any type other than FORMAL_KEY_TYPE gets the
// test key.
const char* GetRsaPublicKey(int type) { return rsa_public_key[type == FORMAL_KEY_TYPE ? 0 : 1]; }

const char* GetKorvaVersion() { return "1.0.5"; }

// Escapes each '@' as "&at" in place, so that a bare '@' is left to separate fields. The buffer
// needs two spare bytes for each '@', and no terminator is written. The result is the growth, not
// the new length: "a@b" becomes "a&atb" and gives 2.
int prepocessing(char* e, int len) {
    if (!e || len <= 0) {
        return 0;
    }
    int at = 0;
    for (int i = 0; i < len; ++i) {
        at += e[i] == '@';
    }
    if (at == 0) {
        return 0;
    }
    // From the end backwards so every byte moves once.
    for (int src = len - 1, dst = len + 2 * at - 1; src >= 0; --src) {
        if (e[src] == '@') {
            e[dst--] = 't';
            e[dst--] = 'a';
            e[dst--] = '&';
        } else {
            e[dst--] = e[src];
        }
    }
    return 2 * at;
}

namespace korva_collect_detail {

outer_encrypt_fn g_outer_encrypt = KorvaEncryptWithBase64;

// Reads the pointer at each call, so a replaced seal step counts from the next collection on.
collect_crypto default_crypto() { return {KorvaEncrypt, g_outer_encrypt}; }

void note_probe(collect_state& s, int result, int code) {
    if (result == 0) {
        return;
    }
    // errno must still be the probe's own, so the caller clears it before the probe and nothing
    // may run in between. A later failure replaces the code, but a denied permission stays in the
    // status.
    s.status =
        errno == EACCES || s.status == EXCEPTION_PERMISSION_DENIEND ? EXCEPTION_PERMISSION_DENIEND : EXCEPTION_TI_ERROR;
    s.code = code;
}

void note_empty(collect_state& s) {
    if (s.status != EXCEPTION_PERMISSION_DENIEND) {
        s.status = EXCEPTION_NULL;
    }
    s.code = RT_COLLECT_EMPTY;
}

int seal_collection(const char* record, int record_size, unsigned pub_key_idx, collect_state s, char* out, int* len,
                    const collect_crypto& crypto) {
    const auto* key =
        reinterpret_cast<const std::uint8_t*>(GetRsaPublicKey(pub_key_idx == 0 ? FORMAL_KEY_TYPE : TEST_KEY_TYPE));
    // The copy gives the cipher a writable input; record_size may be at most 512.
    std::uint8_t plain_record[512] = {};
    std::memcpy(plain_record, record, static_cast<std::size_t>(record_size));
    std::uint8_t rsa[512] = {};
    int rsa_len = 0;
    if (crypto.inner(ENCRYPT_TYPE_RSA, key, plain_record, record_size, rsa, &rsa_len) != 0) {
        // A failure does not end the call: the text is still built with an empty middle field, as
        // "1@@", the status, '@' and the message, so the reader learns what went wrong.
        s.status = EXCEPTION_RSA_ENCODE_FAILED;
        s.code = RT_COLLECT_RSA_FAILED;
    }
    char b64[512] = {};
    int b64_len = 0;
    if (crypto.inner(ENCRYPT_TYPE_BASE64, nullptr, rsa, rsa_len, reinterpret_cast<std::uint8_t*>(b64), &b64_len) != 0) {
        s.status = EXCEPTION_BASE64_ENCODE_FAILED;
        s.code = RT_COLLECT_BASE64_FAILED;
    }

    std::string text = "1@";
    if (s.status != EXCEPTION_RSA_ENCODE_FAILED && s.status != EXCEPTION_BASE64_ENCODE_FAILED) {
        text.append(b64, static_cast<std::size_t>(b64_len));
    }
    text += '@';
    text += s.status;
    text += '@';
    text.append(g_errMsg, strnlen(g_errMsg, sizeof g_errMsg - 1));
    const int n = static_cast<int>(text.size());

    // The text and its NUL are rounded up to whole blocks, then to Base64. An RSA block of 256
    // bytes gives 344 characters, so with an empty message n = 349, sealed = 352 and needed = 4 *
    // (354 / 3) = 472.
    const int sealed = (n + 1 + 15) / 16 * 16;
    const int needed = 4 * ((sealed + 2) / 3);
    // The capacity has to be read before *len takes the text length.
    const int room = *len;
    *len = n;
    if (room < needed) {
        return needed;
    }

    std::vector<std::uint8_t> plain(text.begin(), text.end());
    plain.push_back(0); // sealed with its terminator, so the reader finds its end
    int size = room;
    if (crypto.outer(ENCRYPT_TYPE_OPENSSL_SM4_CBC, SM4_KEY, plain.data(), n + 1, reinterpret_cast<std::uint8_t*>(out),
                     &size) != 0) {
        *len = 0;
        return RT_COLLECT_BASE64_FAILED;
    }
    *len = size;
    // May be a probe's failure code although out holds a complete text, so callers must look at
    // *len too.
    return s.code;
}

namespace {

// Length of a field once its '@' are escaped.
int escaped_len(const char* text, int size) {
    const int n = static_cast<int>(strnlen(text, static_cast<std::size_t>(size) - 1));
    int at = 0;
    for (int i = 0; i < n; ++i) {
        at += text[i] == '@';
    }
    return n + 2 * at;
}

int record_len(const field_ref* f, int n, int fixed) {
    int len = fixed;
    for (int i = 0; i < n; ++i) {
        len += escaped_len(f[i].text, f[i].size);
    }
    return len;
}

} // namespace

// Each pass shortens a field that holds an '@', so the loop ends at the latest when none is left,
// even if the record is still over max. The result counts escaped bytes: a dropped '@' counts as
// three.
int fit_fields(field_ref* f, int count, int fixed, int max) {
    const int before = record_len(f, count, fixed);
    int len = before;
    while (len > max) {
        // Only escaped '@' can push the record past one block, so the longest
        // field holding one is cut; addresses and times stay whole.
        int longest = -1, longest_len = -1;
        for (int i = 0; i < count; ++i) {
            const int n = escaped_len(f[i].text, f[i].size);
            if (std::memchr(f[i].text, '@', strnlen(f[i].text, static_cast<std::size_t>(f[i].size) - 1)) &&
                n > longest_len) {
                longest = i;
                longest_len = n;
            }
        }
        if (longest < 0) {
            break;
        }
        char* t = f[longest].text;
        int n = static_cast<int>(strnlen(t, static_cast<std::size_t>(f[longest].size) - 1));
        // Drop the last character whole, continuation bytes with their lead byte.
        do {
            // The field holds an '@', so n starts at 1 or more. A three-byte character at the end
            // takes three steps back, over two continuation bytes to its lead byte.
            --n;
        } while (n > 0 && (static_cast<unsigned char>(t[n]) & 0xC0) == 0x80);
        t[n] = '\0';
        len = record_len(f, count, fixed);
    }
    return before - len;
}

std::mutex& collect_lock() {
    // Created on first use, which C++ makes thread-safe, so the lock does not depend on the
    // start-up order of globals.
    static std::mutex m;
    return m;
}

} // namespace korva_collect_detail
