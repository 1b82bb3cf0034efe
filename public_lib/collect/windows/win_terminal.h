#pragma once
// The Windows collector without Windows calls: the record with its system-disk
// field, the collection over injected probes, the command-output checks and the
// texts the probes build from what the system answered. The Windows probes
// (win_probes.cpp) call these; the Linux suite tests them directly.
// Like every collection, win_collect holds the process-wide collect lock.

#include "collect_flow.h"

#include <cstddef>
#include <cstdint>

struct win_terminal_info {
    char time[20];
    char ip[2][40];
    char mac[2][13];
    char host[10];
    char os_vsn[6];
    char hd_sn[17];
    char cpu_sn[17];
    char bios_sn[11];
    char sysdisk_info[26];
};
static_assert(sizeof(win_terminal_info) == 213, "the Linux record and 26 bytes");
static_assert(offsetof(win_terminal_info, sysdisk_info) == 187, "sysdisk_info follows bios_sn");

// Longest record: "1@", ten '@' and every field full of '@' (three bytes each).
constexpr int k_win_record_max = 2 + 10 + 3 * (19 + 2 * 39 + 2 * 12 + 9 + 5 + 16 + 16 + 10 + 25);

// "1@" and the eleven fields joined by '@', each '@' inside a field as "&at".
// out must be zeroed and hold k_win_record_max bytes. Returns the length; -1 for null.
int serial_terminal_win(win_terminal_info* pti, char* out);
// 1 when every field, sysdisk_info included, is empty.
int empty_win(win_terminal_info* pti);
// Fields full of '@' could outgrow one RSA block: the longest holding one are
// cut, a character at a time, until the record fits. Returns the bytes cut.
int fit_win_terminal(win_terminal_info* pti);

// The probes of one collection, in the order they run.
struct win_probes {
    int (*get_time)(char* t);
    int (*get_netdev)(char ip[2][40], char mac[2][13]);
    int (*get_hostname)(char* h);
    int (*get_osvsn)(char* os);
    int (*get_hdsn)(char* hdsn);
    int (*get_cpusn)(char* cpusn);
    int (*get_biossn)(char* biossn);
    int (*get_sysdisk_info)(char* field, int size);
};

// Korva_GetSystemInfo's Windows flow. g_errMsg is cleared first, so the record
// carries this collection's errors only.
int win_collect(char* out, int* len, unsigned pub_key_idx, const win_probes& probes,
                const korva_collect_detail::collect_crypto& crypto);

// g_errMsg forms: a system error (code and message, the whole cut to 48
// characters) and one of the probes' own (not cut).
void win_err_sys(const char* func, unsigned long code, const char* message);
void win_err_usr(const char* func, int number, const char* text);
void win_err_clear();

// False for a null or empty text and for one holding any refusal word byte for
// byte (five of them in GBK, the console code page of Chinese systems).
bool check_cmd_output(const char* text);
// Copies the first line that is not blank, cut to max characters, into dest
// (room for max + 1), trimmed. -1 for null arguments; else 0, dest untouched
// when no line is usable.
int parse_cmd_output(char* dest, const char* text, int max);

// One command probe: its name, command line, the characters kept, and the
// number and text of an empty field.
struct cmd_probe_def {
    const char* name;
    const char* command;
    int keep;
    int null_number;
    const char* null_text;
    bool strip_underscore;
};
extern const cmd_probe_def k_hdsn_probe;
extern const cmd_probe_def k_cpusn_probe;
extern const cmd_probe_def k_biossn_probe;

// What running the command gave: ran or not (then the system code and its
// message), and the output.
struct cmd_run {
    bool ran;
    unsigned long sys_code;
    const char* sys_message;
    const char* output;
};
// The probe's steps after the command: 0, or -1 with g_errMsg written.
int finish_cmd_probe(const cmd_probe_def& def, const cmd_run& run, char* field);

// get_hostname after GetComputerNameA and the conversion to UTF-8: at most 9
// bytes, a cut three-byte character dropped, trimmed. 0, or -1 with g_errMsg.
int hostname_field(const char* utf8_name, char* host);

// What get_osvsn asks the system. Each returns 0 or a system error code.
struct os_query {
    unsigned long (*get_version_ex)(int* major, int* minor);
    // 0 found, k_rtl_missing (no such function) or k_rtl_no_library.
    int (*rtl_version)(int* major, int* minor);
    unsigned long (*wksta_version)(int* major, int* minor);
    // The system's message for a code, into buf.
    void (*message)(unsigned long code, char* buf, int size);
};
constexpr int k_rtl_missing = 1;
constexpr int k_rtl_no_library = 2;
int osvsn_with(const os_query& q, char* os);

// What get_sysdisk_info asks the system.
struct sysdisk_query {
    bool (*system_directory)(char* buf, int size);
    bool (*volume)(const char* root, std::uint32_t* serial, char* fs, int fs_size);
    bool (*total_bytes)(const char* root, std::uint64_t* total);
};
int sysdisk_with(const sysdisk_query& q, char* field, int size);

// "%d-%02d-%02d %02d:%02d:%02d" of a UTC time (seconds since 1970) in UTC+8.
int utc8_time_text(std::int64_t utc_seconds, char* t);
