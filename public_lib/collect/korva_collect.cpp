/*
 * Collects the host's data in one pass and hands it over as one sealed text. Korva_GetSystemInfo
 * runs the probes into a terminal_info, shortens the fields that would not fit, serialises them
 * and passes the record with the folded status to seal_collection. record_fields sets the field
 * order that serialising, fitting and the empty check share.
 */
#include "korva_collect.h"

#include "collect_flow.h"
#include "lterminal.h"

#include <cerrno>
#include <cstring>

namespace {

using korva_collect_detail::field_ref;

// The ten record fields in record order.
void record_fields(terminal_info* pti, field_ref (&f)[10]) {
    // The entries point into the struct itself, so a cut made through them changes pti.
    f[0] = {pti->time, sizeof pti->time};
    f[1] = {pti->ip[0], sizeof pti->ip[0]};
    f[2] = {pti->ip[1], sizeof pti->ip[1]};
    f[3] = {pti->mac[0], sizeof pti->mac[0]};
    f[4] = {pti->mac[1], sizeof pti->mac[1]};
    f[5] = {pti->host, sizeof pti->host};
    f[6] = {pti->os_vsn, sizeof pti->os_vsn};
    f[7] = {pti->hd_sn, sizeof pti->hd_sn};
    f[8] = {pti->cpu_sn, sizeof pti->cpu_sn};
    f[9] = {pti->bios_sn, sizeof pti->bios_sn};
}

} // namespace

int serial_terminal(terminal_info* pti, char* out) {
    if (!pti || !out) {
        return -1;
    }
    field_ref f[10];
    record_fields(pti, f);
    int pos = 0;
    out[pos++] = '2';
    for (int i = 0; i < 10; ++i) {
        out[pos++] = '@';
        const int n = static_cast<int>(strnlen(f[i].text, static_cast<std::size_t>(f[i].size) - 1));
        std::memcpy(out + pos, f[i].text, static_cast<std::size_t>(n));
        // The field is escaped where it lies in out, and pos moves on by its length plus the
        // growth: "a@b" takes 3 + 2 = 5 bytes. out needs room for the escaped record and gets no
        // terminator.
        pos += n + prepocessing(out + pos, n);
    }
    return pos;
}

int empty(terminal_info* pti) {
    if (!pti) {
        return 1;
    }
    field_ref f[10];
    record_fields(pti, f);
    for (const auto& x : f) {
        // The time is one of the ten fields, so a filled time alone makes the record non-empty.
        if (x.text[0] != '\0') {
            return 0;
        }
    }
    return 1;
}

int fit_terminal(terminal_info* pti) {
    if (!pti) {
        return 0;
    }
    field_ref f[10];
    record_fields(pti, f);
    // The fixed bytes are the leading '2' and the ten '@' before the fields, 11 in all.
    return korva_collect_detail::fit_fields(f, 10, 2 + 9, STRUCT_MAX_SIZE);
}

int Korva_GetSystemInfo(char* pSysteminfo, int* nLen, unsigned pub_key_idx) {
    using namespace korva_collect_detail;
    if (!pSysteminfo || !nLen || *nLen < 1 || pub_key_idx > 2) {
        return RT_COLLECT_PARAM_FAILED;
    }
    std::lock_guard<std::mutex> lk(collect_lock());
    // Each collection reports only its own failures.
    std::memset(g_errMsg, 0, sizeof g_errMsg);

    collect_state s{EXCEPTION_SUCCESS, RT_COLLECT_SUCC};
    terminal_info ti{};
    auto probe = [&](int result, int code) { note_probe(s, result, code); };
    // Calls that succeed need not reset errno, so an old EACCES would make a later failure look
    // like a denied permission. It is cleared before each probe for that reason.
    errno = 0;
    probe(get_time(ti.time), RT_COLLECT_TIME_FAILED);
    errno = 0;
    probe(get_netdev(ti.ip, ti.mac), RT_COLLECT_NET_FAILED);
    errno = 0;
    probe(get_hostname(ti.host), RT_COLLECT_HOSTNAME_FAILED);
    errno = 0;
    probe(get_osvsn(ti.os_vsn), RT_COLLECT_OSVER_FAILED);
    errno = 0;
    probe(get_hdsn(ti.hd_sn), RT_COLLECT_HDSN_FAILED);
    errno = 0;
    probe(get_cpusn(ti.cpu_sn), RT_COLLECT_CPUSN_FAILED);
    errno = 0;
    probe(get_biossn(ti.bios_sn), RT_COLLECT_BIOSSN_FAILED);
    if (empty(&ti)) {
        note_empty(s);
    }

    // Fields full of '@' could outgrow one RSA block; the longest are cut instead.
    fit_terminal(&ti);
    char record[k_terminal_record_max] = {};
    const int record_size = serial_terminal(&ti, record);
    // Still under the lock, because the seal reads g_errMsg. nLen brings the room in and takes the
    // length out.
    return seal_collection(record, record_size, pub_key_idx, s, pSysteminfo, nLen, default_crypto());
}
