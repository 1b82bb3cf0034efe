#pragma once

#include <cstddef>

// The host description of the trade login: collected, cut into one record,
// RSA-encrypted under a built-in public key, then wrapped with a status and
// the last probe error and sealed with SM4-CBC and Base64.
// One collection at a time (the probes share one error text).
struct terminal_info {
    char time[20];
    char ip[2][40];
    char mac[2][13];
    char host[10];
    char os_vsn[6];
    char hd_sn[17];
    char cpu_sn[17];
    char bios_sn[11];
};
static_assert(sizeof(terminal_info) == 187, "terminal_info is 187 bytes");
static_assert(offsetof(terminal_info, ip) == 20 && offsetof(terminal_info, mac) == 100 &&
                  offsetof(terminal_info, host) == 126 && offsetof(terminal_info, os_vsn) == 136 &&
                  offsetof(terminal_info, hd_sn) == 142 && offsetof(terminal_info, cpu_sn) == 159 &&
                  offsetof(terminal_info, bios_sn) == 176,
              "terminal_info field offsets");

// Status characters of the outer text.
enum exception : char {
    EXCEPTION_SUCCESS = '0',
    EXCEPTION_NULL = '1',
    EXCEPTION_KV_ERROR = '2',
    EXCEPTION_TI_ERROR = '3',
    EXCEPTION_PERMISSION_DENIEND = '4',
    EXCEPTION_RSA_ENCODE_FAILED = '5',
    EXCEPTION_BASE64_ENCODE_FAILED = '6',
};

enum rt_code {
    RT_COLLECT_SUCC = 0,
    RT_COLLECT_PARAM_FAILED = -1,
    RT_COLLECT_TIME_FAILED = -2,
    RT_COLLECT_NET_FAILED = -3,
    RT_COLLECT_HOSTNAME_FAILED = -4,
    RT_COLLECT_OSVER_FAILED = -5,
    RT_COLLECT_HDSN_FAILED = -6,
    RT_COLLECT_CPUSN_FAILED = -7,
    RT_COLLECT_BIOSSN_FAILED = -8,
    RT_COLLECT_SYSZONE_FAILED = -9,
    RT_COLLECT_EMPTY = -10,
    RT_COLLECT_RSA_FAILED = -11,
    RT_COLLECT_BASE64_FAILED = -12,
    RT_COLLECT_STRUCT_INVAILD = -13,
};

enum rsa_key_type {
    FORMAL_KEY_TYPE = 0,
    TEST_KEY_TYPE = 1,
};

constexpr int rsa_public_key_cnt = 2;
extern const char* const rsa_public_key[rsa_public_key_cnt];

// The largest record one RSA-2048 PKCS#1 v1.5 block holds.
constexpr int STRUCT_MAX_SIZE = 245;
// Room for a record of full fields that are all '@' (each escaped to three bytes).
constexpr int k_terminal_record_max = 2 + 9 + 3 * (19 + 2 * 39 + 2 * 12 + 9 + 5 + 16 + 16 + 10);

// On entry *nLen is the size of pSysteminfo; on return the Base64 length (no
// terminator). Returns 0, a negative rt_code, or the size needed when the
// buffer is too small (then nothing is written). Not re-entrant.
int Korva_GetSystemInfo(char* pSysteminfo, int* nLen, unsigned pub_key_idx);
const char* GetRsaPublicKey(int type);
const char* GetKorvaVersion();

// "2@" and the ten fields joined by '@', each '@' inside a field as "&at".
// out must be zeroed and hold k_terminal_record_max bytes; no terminator is added.
int serial_terminal(terminal_info* pti, char* out);
// Rewrites each '@' of the len bytes at e as "&at" in place (room for two more
// bytes an '@' is needed); returns the bytes added.
int prepocessing(char* e, int len);
int empty(terminal_info* pti);
// Cuts the longest fields holding an '@', a character at a time from their
// ends, until the record fits STRUCT_MAX_SIZE; returns the bytes cut.
int fit_terminal(terminal_info* pti);
