/*
 * Turns the answers of eight injected probes into a record of eleven text fields, joins these with
 * '@' and hands the text on to be sealed. win_collect drives this under the collect lock: probes
 * in a fixed order, then fitting, serialising and sealing. The other functions build field texts
 * from what a command or the system answered, passed in as cmd_run, os_query or sysdisk_query, so
 * they need no Windows call. Some of them leave a field untouched when they find nothing, so
 * fields must be empty on entry, as win_collect's zeroed record makes them. Failure texts go to
 * the shared g_errMsg, where each write replaces the one before.
 */
#include "win_terminal.h"

#include "common.h"
#include "korva_collect.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

using korva_collect_detail::field_ref;

// The order here is the order in the serialised text. Serialising, the empty check and the fitting
// all go through this table, so a new field needs its entry here and a larger array bound in each
// of them.
void record_fields(win_terminal_info* p, field_ref (&f)[11]) {
    f[0] = {p->time, sizeof p->time};
    f[1] = {p->ip[0], sizeof p->ip[0]};
    f[2] = {p->ip[1], sizeof p->ip[1]};
    f[3] = {p->mac[0], sizeof p->mac[0]};
    f[4] = {p->mac[1], sizeof p->mac[1]};
    f[5] = {p->host, sizeof p->host};
    f[6] = {p->os_vsn, sizeof p->os_vsn};
    f[7] = {p->hd_sn, sizeof p->hd_sn};
    f[8] = {p->cpu_sn, sizeof p->cpu_sn};
    f[9] = {p->bios_sn, sizeof p->bios_sn};
    f[10] = {p->sysdisk_info, sizeof p->sysdisk_info};
}

// The eleven refusal words, in the order they are tried.
const char* const k_refusals[] = {
    "ERROR",
    "error",
    "\xB4\xED\xCE\xF3",                 // "wrong" in GBK
    "\xCE\xDE\xB7\xA8\xB4\xF2\xBF\xAA", // "cannot open"
    "\xD5\xD2\xB2\xBB\xB5\xBD",         // "not found"
    "not found",
    "\xB2\xBB\xCA\xC7", // "is not"
    "Invalid",
    "invalid",
    "INVALID",
    "\xCE\xDE\xD0\xA7", // "invalid"
};

bool line_end(char c) { return c == '\r' || c == '\n'; }

} // namespace

// The findstr filter drops wmic's header line, so the first line left is the value. The number
// kept must not exceed the field's size less one: 16 for the 17 bytes of hd_sn.
const cmd_probe_def k_hdsn_probe = {"get_hdsn_by_cmd",
                                    "cmd.exe /c wmic path win32_physicalmedia get SerialNumber | findstr /v Serial",
                                    16,
                                    3,
                                    "hdsn is null",
                                    true};
const cmd_probe_def k_cpusn_probe = {
    "get_cpusn", "cmd.exe /c wmic CPU get ProcessorID | findstr /v ProcessorId", 16, 4, "cpusn is null", false};
const cmd_probe_def k_biossn_probe = {
    "get_biossn", "cmd.exe /c wmic bios get serialnumber | findstr /v Serial", 10, 5, "biossn is null", false};

int serial_terminal_win(win_terminal_info* pti, char* out) {
    if (!pti || !out) {
        return -1;
    }
    field_ref f[11];
    record_fields(pti, f);
    int pos = 0;
    out[pos++] = '1';
    out[pos++] = '@';
    for (int i = 0; i < 11; ++i) {
        if (i > 0) {
            out[pos++] = '@';
        }
        // Stops one byte short of the field's size, so a full field without a terminator is not
        // read past its end.
        const int n = static_cast<int>(strnlen(f[i].text, static_cast<std::size_t>(f[i].size) - 1));
        std::memcpy(out + pos, f[i].text, static_cast<std::size_t>(n));
        // The escaping works in place on the n bytes just copied, and its result is added as
        // growth: "a@b" becomes "a&atb", so pos moves by 3 + 2.
        pos += n + prepocessing(out + pos, n);
    }
    return pos;
}

int empty_win(win_terminal_info* pti) {
    if (!pti) {
        return 1;
    }
    field_ref f[11];
    record_fields(pti, f);
    for (const auto& x : f) {
        if (x.text[0] != '\0') {
            return 0;
        }
    }
    return 1;
}

int fit_win_terminal(win_terminal_info* pti) {
    if (!pti) {
        return 0;
    }
    field_ref f[11];
    record_fields(pti, f);
    // The 12 bytes outside the fields are "1@" and the ten separators.
    return korva_collect_detail::fit_fields(f, 11, 2 + 10, STRUCT_MAX_SIZE);
}

int win_collect(char* out, int* len, unsigned pub_key_idx, const win_probes& probes,
                const korva_collect_detail::collect_crypto& crypto) {
    using namespace korva_collect_detail;
    if (!out || !len || *len < 1 || pub_key_idx > 2) {
        return RT_COLLECT_PARAM_FAILED;
    }
    // Held until the sealed result is returned, since g_errMsg is shared by the whole process.
    std::lock_guard<std::mutex> lk(collect_lock());
    // Each collection reports only its own failures.
    win_err_clear();
    collect_state s{EXCEPTION_SUCCESS, RT_COLLECT_SUCC};
    win_terminal_info ti{};
    auto probe = [&](int result, int code) { note_probe(s, result, code); };
    // Reset before each probe, so that a value left by an earlier one is not taken for this one's.
    // A failing probe is noted and the next still runs.
    errno = 0;
    probe(probes.get_time(ti.time), RT_COLLECT_TIME_FAILED);
    errno = 0;
    probe(probes.get_netdev(ti.ip, ti.mac), RT_COLLECT_NET_FAILED);
    errno = 0;
    probe(probes.get_hostname(ti.host), RT_COLLECT_HOSTNAME_FAILED);
    errno = 0;
    probe(probes.get_osvsn(ti.os_vsn), RT_COLLECT_OSVER_FAILED);
    errno = 0;
    probe(probes.get_hdsn(ti.hd_sn), RT_COLLECT_HDSN_FAILED);
    errno = 0;
    probe(probes.get_cpusn(ti.cpu_sn), RT_COLLECT_CPUSN_FAILED);
    errno = 0;
    probe(probes.get_biossn(ti.bios_sn), RT_COLLECT_BIOSSN_FAILED);
    errno = 0;
    probe(probes.get_sysdisk_info(ti.sysdisk_info, sizeof ti.sysdisk_info), RT_COLLECT_SYSZONE_FAILED);
    if (empty_win(&ti)) {
        note_empty(s);
    }
    // Must come before serialising, which does no size check of its own.
    fit_win_terminal(&ti);
    char record[k_win_record_max] = {};
    const int record_size = serial_terminal_win(&ti, record);
    return seal_collection(record, record_size, pub_key_idx, s, out, len, crypto);
}

void win_err_sys(const char* func, unsigned long code, const char* message) {
    std::snprintf(g_errMsg, sizeof g_errMsg, "%s:[%lu][%s]", func, code, message ? message : "");
    // Keeps at most 47 characters and the terminator, so a long system message loses its end and
    // the closing bracket.
    g_errMsg[47] = '\0';
}

void win_err_usr(const char* func, int number, const char* text) {
    std::snprintf(g_errMsg, sizeof g_errMsg, "%s:[%d][%s]", func, number, text);
}

void win_err_clear() { std::memset(g_errMsg, 0, sizeof g_errMsg); }

bool check_cmd_output(const char* text) {
    if (!text || text[0] == '\0') {
        return false;
    }
    for (const char* w : k_refusals) {
        // The match is case-sensitive and may lie anywhere in the output, so one refusal word
        // rejects the whole text.
        if (std::strstr(text, w)) {
            return false;
        }
    }
    return true;
}

int parse_cmd_output(char* dest, const char* text, int max) {
    if (!dest || !text) {
        return -1;
    }
    if (max < 0) {
        max = 0;
    }
    const char* p = text;
    while (*p) {
        while (line_end(*p)) {
            ++p;
        }
        const char* end = p;
        while (*end && !line_end(*end)) {
            ++end;
        }
        // Only the end of the text gives an empty line here, as line ends were skipped above. A
        // line of blanks alone is passed over after trimming instead.
        if (end == p) {
            break;
        }
        // trim works through 64 bytes; longer lines keep their first 63.
        char line[64] = {};
        const std::size_t n = static_cast<std::size_t>(end - p);
        std::memcpy(line, p, n < sizeof line - 1 ? n : sizeof line - 1);
        p = end;
        trim(line);
        if (line[0] == '\0') {
            continue;
        }
        const std::size_t keep = strnlen(line, static_cast<std::size_t>(max));
        std::memcpy(dest, line, keep);
        dest[keep] = '\0';
        // The cut can leave a blank at the end: "AB CD" with max 3 gives "AB ", trimmed to "AB".
        trim(dest);
        return 0;
    }
    return 0;
}

int finish_cmd_probe(const cmd_probe_def& def, const cmd_run& run, char* field) {
    if (!run.ran) {
        win_err_sys(def.name, run.sys_code, run.sys_message);
        return -1;
    }
    if (!check_cmd_output(run.output)) {
        win_err_usr(def.name, 1, "pipe error");
        return -1;
    }
    char text[256] = {};
    std::strncpy(text, run.output, sizeof text - 1);
    if (def.strip_underscore) {
        // Done before the cut, so underscores do not use up the characters kept.
        delete_char(text, '_');
    }
    parse_cmd_output(field, text, def.keep);
    // Relies on field being empty on entry, because parse_cmd_output writes nothing when no line
    // is usable.
    if (field[0] == '\0') {
        win_err_usr(def.name, def.null_number, def.null_text);
        return -1;
    }
    return 0;
}

int hostname_field(const char* utf8_name, char* host) {
    if (!utf8_name || !host) {
        return -1;
    }
    constexpr std::size_t k_keep = 9;
    std::memset(host, 0, k_keep + 1);
    std::strncpy(host, utf8_name, k_keep);
    if (std::strlen(utf8_name) + 1 > k_keep) {
        // Seven ASCII letters and a three-byte character make ten bytes; the copy keeps nine,
        // which leaves two bytes of that character to drop.
        delete_halfchn(host, static_cast<int>(k_keep));
    }
    trim(host);
    if (host[0] == '\0') {
        win_err_usr("get_hostname", 2, "hostname is null");
        return -1;
    }
    return 0;
}

namespace {

void sys_error(const os_query& q, const char* func, unsigned long code) {
    char msg[256] = {};
    if (q.message) {
        q.message(code, msg, sizeof msg);
    }
    win_err_sys(func, code, msg);
}

int osvsn_from_getver(const os_query& q, char* os) {
    int major = 0;
    int minor = 0;
    if (const unsigned long e = q.get_version_ex(&major, &minor)) {
        sys_error(q, "get_osvsn_from_getver", e);
        return -1;
    }
    // From Windows 8.1 on, GetVersionEx reports 6.2 to programs whose manifest does not name the
    // newer system, so 6.2 and the like are checked with the second source. If its library is
    // missing, the first numbers are used.
    if (major > 5 && minor > 1) {
        int rmajor = 0;
        int rminor = 0;
        const int r = q.rtl_version(&rmajor, &rminor);
        if (r == 0) {
            // Six bytes just hold "10.0*" and its terminator.
            std::snprintf(os, 6, "%d.%d*", rmajor, rminor);
            return 0;
        }
        if (r == k_rtl_missing) {
            return 0; // the text stays empty and the other lookup decides
        }
    }
    std::snprintf(os, 6, "%d.%d*", major, minor);
    return 0;
}

int osvsn_from_getinfo(const os_query& q, char* os) {
    int major = 0;
    int minor = 0;
    if (const unsigned long e = q.wksta_version(&major, &minor)) {
        sys_error(q, "get_osvsn_from_getinfo", e);
        return -1;
    }
    std::snprintf(os, 6, "%d.%d*", major, minor);
    return 0;
}

} // namespace

int osvsn_with(const os_query& q, char* os) {
    if (!os) {
        return -1;
    }
    if (osvsn_from_getver(q, os) == 0 && os[0] != '\0') {
        return 0;
    }
    // Removes the first lookup's error, so that a success of the second does not leave it
    // standing.
    win_err_clear();
    return osvsn_from_getinfo(q, os);
}

// Builds drive, serial in hex, file system and size. For "C:\Windows\system32", serial 1a2b3c4d,
// NTFS and 256060514304 bytes the text is "C,1a2b3c4d,NTFS,238". A failed volume or size query
// only leaves its part out; without a drive before a colon the result is -1.
int sysdisk_with(const sysdisk_query& q, char* field, int size) {
    if (!field || size < 1) {
        return -1;
    }
    char dir[261] = {};
    if (!q.system_directory(dir, static_cast<int>(sizeof dir - 1))) {
        return -1;
    }
    const char* colon = std::strchr(dir, ':');
    if (!colon || colon == dir) {
        return -1;
    }
    char text[400] = {};
    const std::size_t drive = static_cast<std::size_t>(colon - dir);
    std::memcpy(text, dir, drive < 255 ? drive : 255);
    char root[260] = {};
    std::snprintf(root, sizeof root, "%s:\\", text);
    std::uint32_t serial = 0;
    char fs[64] = {};
    if (q.volume(root, &serial, fs, static_cast<int>(sizeof fs - 1))) {
        std::snprintf(text + std::strlen(text), sizeof text - std::strlen(text), ",%x,%s",
                      static_cast<unsigned>(serial), fs);
    }
    std::uint64_t total = 0;
    if (q.total_bytes(root, &total)) {
        // The shift by 30 gives whole GiB, rounded down.
        std::snprintf(text + std::strlen(text), sizeof text - std::strlen(text), ",%llu",
                      static_cast<unsigned long long>(total >> 30));
    }
    std::memset(field, 0, static_cast<std::size_t>(size));
    const int keep = size - 1 < 25 ? size - 1 : 25;
    std::memcpy(field, text, strnlen(text, static_cast<std::size_t>(keep)));
    return 0;
}

int utc8_time_text(std::int64_t utc_seconds, char* t) {
    if (!t) {
        return -1;
    }
    const std::int64_t s = utc_seconds + 8 * 3600;
    std::int64_t days = s / 86400;
    std::int64_t rem = s % 86400;
    // Division truncates toward zero, so times before 1970 need a step back: s = -1 gives day 0
    // and rem -1, corrected to day -1 and 86399, which is 23:59:59.
    if (rem < 0) {
        rem += 86400;
        --days;
    }
    // Civil date from days since 1970-01-01 (H. Hinnant's algorithm).
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t doe = days - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    const int y = static_cast<int>(yoe + era * 400 + (m <= 2 ? 1 : 0));
    std::snprintf(t, 20, "%d-%02d-%02d %02d:%02d:%02d", y, m, d, static_cast<int>(rem / 3600),
                  static_cast<int>(rem / 60 % 60), static_cast<int>(rem % 60));
    return 0;
}
