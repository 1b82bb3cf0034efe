#pragma once
// The steps every collector body shares: folding probe results into a status
// and a code, then RSA, Base64, the outer text, the size check and the SM4 seal.
// Collections run one at a time in the process (collect_lock), since the probes
// share g_errMsg.

#include <cstdint>
#include <mutex>

extern char g_errMsg[1024];

namespace korva_collect_detail {

using encrypt_fn = int (*)(int type, const std::uint8_t* key, std::uint8_t* input, int input_size, std::uint8_t* output,
                           int* output_size);

// The facade calls of a collection: RSA and Base64 (KorvaEncrypt), then the seal.
struct collect_crypto {
    encrypt_fn inner;
    encrypt_fn outer;
};
collect_crypto default_crypto();

// Status character and code after the probes.
struct collect_state {
    char status;
    int code;
};

// Notes one probe result: on failure the status becomes '4' on EACCES (or stays
// '4'), else '3'; the code becomes the probe's.
void note_probe(collect_state& s, int result, int code);
// Every field empty: '1' unless '4', and the empty code.
void note_empty(collect_state& s);

// From the serialised record on: returns -11/-12, the state's code, or the size
// needed (then nothing is written and *len holds the outer text's length).
int seal_collection(const char* record, int record_size, unsigned pub_key_idx, collect_state s, char* out, int* len,
                    const collect_crypto& crypto);

// One field of a record: its text and the size of its area.
struct field_ref {
    char* text;
    int size;
};
// Cuts the longest fields holding an '@', a character at a time from their
// ends, until the n fields escaped plus fixed bytes fit max; returns the bytes cut.
int fit_fields(field_ref* f, int n, int fixed, int max);

// The process-wide lock every collection holds.
std::mutex& collect_lock();

} // namespace korva_collect_detail
