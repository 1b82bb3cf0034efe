/*
 * Reads the identity of a Linux host for the login record: local time, addresses of up to two
 * network interfaces, host name, kernel release, and disk, CPU and system serial numbers. Each
 * probe writes into a field of the caller's, whose size is fixed by the array lengths in
 * terminal_info, and copy_field does most of the cutting to that size. Serial numbers come from
 * shell pipelines read through read_pipe_line, or for disks also from ioctls on the device. System
 * errors go through errno_msg and empty answers through usr_msg; both write the one g_errMsg, so a
 * later failure replaces an earlier text.
 */
#include "lterminal.h"

#include "common.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <iconv.h>
#include <ifaddrs.h>
#include <linux/hdreg.h>
#include <net/if.h>
#include <netinet/in.h>
#include <scsi/sg.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

// Indexed directly by uerrno, so the rows must stay in the order of the enum values 0 to 6, and
// each text must fit 47 characters and its terminator.
const char usr_err[7][48] = {"unkown",        "pipe error",     "hostname is null", "hdsn is null",
                             "cpusn is null", "biossn is null", "syszone is null"};

namespace {

// "%s:[%d][%s]" with errno, cut to 47 characters.
void errno_msg(const char* func) {
    // Saved first, because the library calls below may change errno themselves.
    const int e = errno;
    std::snprintf(g_errMsg, sizeof g_errMsg, "%s:[%d][%s]", func, e, std::strerror(e));
    g_errMsg[47] = '\0';
}

// u must be one of the enumerators, since it indexes usr_err unchecked. An empty CPU serial, for
// example, gives "get_cpusn:[4][cpusn is null]".
void usr_msg(const char* func, uerrno u) {
    std::snprintf(g_errMsg, sizeof g_errMsg, "%s:[%d][%s]", func, static_cast<int>(u), usr_err[u]);
}

// One line of at most max characters from a fixed pipeline; -1 when popen fails.
int read_pipe_line(const char* cmd, char* out, int max) {
    // Only a failure to start the pipeline counts as an error here. A missing tool or a grep
    // without a match just yields no line, which leaves out empty with a return of 0, so callers
    // have to test for the empty text.
    FILE* fp = popen(cmd, "r");
    if (!fp) {
        return -1;
    }
    char line[64] = {};
    // fgets counts the terminator, hence max + 1. max must stay below 64, the size of line, and
    // out must hold the trimmed line; the callers here pass 64-byte buffers.
    if (!std::fgets(line, max + 1, fp)) {
        line[0] = '\0';
    }
    pclose(fp);
    trim(line);
    std::memcpy(out, line, std::strlen(line) + 1);
    return 0;
}

// Copies at most n - 1 bytes of a text into a field of n bytes.
void copy_field(char* field, std::size_t n, const char* text) {
    // strnlen stops at n - 1, so the terminator below lands inside the field even for a longer
    // text. n must be at least 1.
    const std::size_t len = strnlen(text, n - 1);
    std::memcpy(field, text, len);
    field[len] = '\0';
}

// max is the number of characters, so out must have max + 1 bytes: 16 for the 17-byte CPU field,
// 10 for the 11-byte BIOS field. The value is gathered in a local buffer, and out stays untouched
// when the probe fails.
int tool_probe(const char* func, const char* cmd, char* out, int max, uerrno empty_code) {
    char value[64] = {};
    if (read_pipe_line(cmd, value, max) != 0) {
        errno_msg(func);
        return -1;
    }
    if (value[0] == '\0') {
        usr_msg(func, empty_code);
        return -1;
    }
    copy_field(out, static_cast<std::size_t>(max) + 1, value);
    return 0;
}

// A 6-byte INQUIRY (EVPD page when page >= 0) into an 8192-byte answer.
int scsi_inquiry(int fd, int page, unsigned char* answer, int* status) {
    unsigned char cdb[6] = {0x12, 0, 0, 0, 255, 0};
    // A vital product data page is asked for by setting the EVPD bit in byte 1 and the page code
    // in byte 2; with a negative page both stay 0 and the device sends its standard inquiry data.
    if (page >= 0) {
        cdb[1] = 1;
        cdb[2] = static_cast<unsigned char>(page);
    }
    unsigned char sense[255] = {};
    sg_io_hdr_t io{};
    io.interface_id = 'S';
    io.cmdp = cdb;
    io.cmd_len = sizeof cdb;
    io.dxferp = answer;
    // The driver may write this many bytes, so answer must really be 8192 bytes long.
    io.dxfer_len = 8192;
    io.dxfer_direction = SG_DXFER_FROM_DEV;
    io.sbp = sense;
    io.mx_sb_len = sizeof sense;
    io.timeout = 0;
    io.flags = 2;
    // A return below 0 means the request itself failed and errno is set. A device that took the
    // command but refused it shows up in the status instead, which the caller checks separately.
    if (ioctl(fd, SG_IO, &io) < 0) {
        return -1;
    }
    *status = io.status;
    return 0;
}

// Text from offset `from` of an answer, trimmed, first 16 characters.
void answer_text(const unsigned char* answer, int from, char* hdsn) {
    char text[64] = {};
    // One byte less than the buffer is copied, so the zero at the end of text remains as
    // terminator. The reader needs from + 63 bytes in answer; the offsets used are 4 and 16.
    std::memcpy(text, answer + from, sizeof text - 1);
    trim(text);
    copy_field(hdsn, 17, text);
}

int inquiry_probe(const char* func, const char* dev, int page, int from, char* hdsn) {
    const int fd = open(dev, O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
        errno_msg(func);
        return -1;
    }
    // Zero-filled, so that a short answer from the device ends in a terminator instead of stray
    // bytes.
    std::vector<unsigned char> answer(8192);
    int status = 0;
    if (scsi_inquiry(fd, page, answer.data(), &status) != 0) {
        // The message is made before close, which could replace errno.
        errno_msg(func);
        close(fd);
        return -1;
    }
    close(fd);
    if (status == 0) {
        answer_text(answer.data(), from, hdsn);
    }
    if (hdsn[0] == '\0') {
        usr_msg(func, UERRNO_HDSN_NULL);
        return -1;
    }
    return 0;
}

} // namespace

int get_time(char* t) {
    if (!t) {
        return -1;
    }
    const time_t now = time(nullptr);
    struct tm tm_now {};
    if (!localtime_r(&now, &tm_now)) {
        errno_msg("get_time");
        return -1;
    }
    // Larger than the 20-byte field, as the year has no fixed width in the format; copy_field then
    // cuts to 19 characters, exactly the length of "2024-01-02 03:04:05".
    char text[64];
    std::snprintf(text, sizeof text, "%d-%02d-%02d %02d:%02d:%02d", tm_now.tm_year + 1900, tm_now.tm_mon + 1,
                  tm_now.tm_mday, tm_now.tm_hour, tm_now.tm_min, tm_now.tm_sec);
    copy_field(t, 20, text);
    return 0;
}

// Takes the first IPv6 address of the named interface that fits. Success is judged by ip[0] at the
// end, so ip must be empty on entry.
int get_ipinfo_v6_by_cardname(char* ip, const char* card_name) {
    if (!ip || !card_name) {
        return -1;
    }
    struct ifaddrs* list = nullptr;
    const int r = getifaddrs(&list);
    if (r != 0) {
        return r;
    }
    for (struct ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET6 || std::strcmp(a->ifa_name, card_name) != 0) {
            continue;
        }
        char text[INET6_ADDRSTRLEN] = {};
        const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(a->ifa_addr);
        // A text that does not fit the 40-byte field is passed over, never cut.
        if (inet_ntop(AF_INET6, &sin6->sin6_addr, text, sizeof text) && std::strlen(text) < 40) {
            std::memcpy(ip, text, std::strlen(text) + 1);
            break;
        }
    }
    freeifaddrs(list);
    return ip[0] != '\0' ? 0 : -1;
}

int get_netdev(char ip[2][40], char mac[2][13]) {
    if (!ip || !mac) {
        return -1;
    }
    // The socket only serves as a handle for the interface ioctls; nothing is sent. IPv6 is the
    // fallback for a host that offers no IPv4 sockets.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        fd = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    }
    if (fd < 0) {
        errno_msg("get_netdev");
        return -1;
    }
    char buf[512] = {};
    struct ifconf ifc {};
    ifc.ifc_len = sizeof buf;
    ifc.ifc_buf = buf;
    if (ioctl(fd, SIOCGIFCONF, &ifc) < 0) {
        errno_msg("get_netdev");
        close(fd);
        return -1;
    }
    // The kernel sets ifc_len to the bytes it filled. With 40-byte entries, as on 64-bit Linux,
    // the 512-byte buffer holds at most 12 interfaces.
    const int count = ifc.ifc_len / static_cast<int>(sizeof(struct ifreq));
    int k = 0;
    for (int i = 0; i < count && k < 2; ++i) {
        struct ifreq req {};
        std::memcpy(&req, ifc.ifc_req + i, sizeof req);
        if (ioctl(fd, SIOCGIFFLAGS, &req) < 0) {
            continue;
        }
        if (!(req.ifr_flags & IFF_UP) || (req.ifr_flags & IFF_LOOPBACK)) {
            continue;
        }

        // Flags, address and hardware address share one union in ifreq, so the previous answer has
        // overwritten the listed entry. It is copied afresh before each further ioctl.
        std::memcpy(&req, ifc.ifc_req + i, sizeof req);
        if (ioctl(fd, SIOCGIFADDR, &req) == 0 && req.ifr_addr.sa_family == AF_INET) {
            const auto* sin = reinterpret_cast<const sockaddr_in*>(&req.ifr_addr);
            inet_ntop(AF_INET, &sin->sin_addr, ip[k], 40);
        } else if (get_ipinfo_v6_by_cardname(ip[k], req.ifr_name) != 0) {
            errno_msg("get_netdev");
            close(fd);
            return -1;
        }
        std::memcpy(&req, ifc.ifc_req + i, sizeof req);
        if (ioctl(fd, SIOCGIFHWADDR, &req) < 0) {
            errno_msg("get_netdev");
            close(fd);
            return -1;
        }
        // Read as unsigned, since a signed byte such as 0xab would be widened and printed as
        // ffffffab, breaking the twelve-digit form.
        const auto* hw = reinterpret_cast<const unsigned char*>(req.ifr_hwaddr.sa_data);
        std::snprintf(mac[k], 13, "%02x%02x%02x%02x%02x%02x", hw[0], hw[1], hw[2], hw[3], hw[4], hw[5]);
        // Advances only once address and MAC are both stored, so skipped interfaces leave no gap
        // and ip[k] belongs to mac[k]. Finding no usable interface leaves both arrays as they were
        // and still returns 0.
        ++k;
    }
    close(fd);
    return 0;
}

// Trims name in place, converts it to UTF-8 when LANG names another character set, and stores at
// most 9 bytes. h is left alone when LANG is unset.
int convert_hostname(char* name, char* h) {
    if (!name || !h) {
        return -1;
    }
    trim(name);
    const char* lang = std::getenv("LANG");
    if (!lang) {
        errno_msg("get_hostname");
        return -1;
    }
    const char* dot = std::strchr(lang, '.');
    // "zh_CN.GBK" gives "GBK"; a value without a dot, such as "C", is taken whole.
    const char* charset = dot ? dot + 1 : lang;
    const char* use = name;
    char converted[96] = {};
    if (strncasecmp(charset, "UTF-8", 5) != 0) {
        iconv_t cd = iconv_open("UTF-8", charset);
        if (cd != reinterpret_cast<iconv_t>(-1)) {
            char* in = name;
            std::size_t in_left = std::strlen(name);
            char* out = converted;
            std::size_t out_left = sizeof converted - 1;
            // Only a complete conversion is used. On an invalid byte, a full buffer or an unknown
            // character set, use still points to the unconverted name.
            if (iconv(cd, &in, &in_left, &out, &out_left) != static_cast<std::size_t>(-1)) {
                use = converted;
            }
            iconv_close(cd);
        }
    }
    copy_field(h, 10, use);
    // The cut at 9 bytes can split a character: seven letters and one three-byte character make 10
    // bytes, and the two bytes left of that character are removed here. It has to follow
    // copy_field.
    delete_halfchn(h, 9);
    return 0;
}

int get_hostname(char* h) {
    if (!h) {
        return -1;
    }
    char name[64] = {};
    // ENAMETOOLONG is tolerated because the buffer then still holds the beginning of the name, and
    // 9 bytes are all the field takes.
    if (gethostname(name, sizeof name) != 0 && errno != ENAMETOOLONG) {
        errno_msg("get_hostname");
        return -1;
    }
    name[sizeof name - 1] = '\0'; // a cut name carries no terminator
    return convert_hostname(name, h);
}

// A release of five characters or more keeps four and a '*': "3.10.0-957" is cut to "3.10." and
// becomes "3.10*". Shorter ones such as "4.9" stay unchanged.
void osvsn_from_release(const char* release, char* ossn) {
    copy_field(ossn, 6, release);
    if (std::strlen(ossn) == 5) {
        ossn[4] = '*';
    }
}

int get_osvsn(char* ossn) {
    if (!ossn) {
        return -1;
    }
    struct utsname u {};
    if (uname(&u) != 0) {
        errno_msg("get_osvsn");
        return -1;
    }
    osvsn_from_release(u.release, ossn);
    return 0;
}

// awk splits at runs of blanks, so the third word of "Serial Number:    WD-KORVA0001" is the
// serial itself. Failure returns -1 without a message and without touching hdsn.
int get_hdsn_from_cmd(const char* path, bool raid, char* hdsn) {
    if (!path || !hdsn) {
        return -1;
    }
    char cmd[256];
    // path is one of the fixed disk names below, never outside text.
    if (raid) {
        std::snprintf(
            cmd, sizeof cmd,
            "/bin/sh -c \"smartctl -a %s -d megaraid,0 | grep Serial\"  2>/dev/null  | awk -F ' ' '{print $3}'", path);
    } else {
        std::snprintf(cmd, sizeof cmd,
                      "/bin/sh -c \"smartctl -a %s | grep Serial\" 2>/dev/null  | awk -F ' ' '{print $3}' ", path);
    }
    char value[64] = {};
    if (read_pipe_line(cmd, value, 16) != 0 || value[0] == '\0') {
        return -1;
    }
    copy_field(hdsn, 17, value);
    return 0;
}

int get_hdsn_from_smartctl(char* hdsn) {
    if (!hdsn) {
        return -1;
    }
    struct stat st {};
    // Either node shows a MegaRAID controller, behind which smartctl must be told the disk number;
    // disk 0 is asked for.
    const bool raid = stat("/dev/megaraid_sas_ioctl_node", &st) == 0 || stat("/dev/megadev0", &st) == 0;
    // The order matters: the first disk that yields a serial wins.
    for (const char* disk : {"/dev/sda", "/dev/hda", "/dev/nvme0"}) {
        if (get_hdsn_from_cmd(disk, raid, hdsn) == 0) {
            return 0;
        }
    }
    return -1;
}

int get_hdsn_by_luck(char* hdsn, const char* dev) {
    if (!hdsn || !dev) {
        return -1;
    }
    const int fd = open(dev, O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
        errno_msg("get_hdsn_by_luck");
        return -1;
    }
    struct hd_driveid id {};
    if (ioctl(fd, HDIO_GET_IDENTITY, &id) == 0) {
        // serial_no is a fixed-width array that need not be terminated, so the copy gets one zero
        // byte more.
        char text[sizeof id.serial_no + 1] = {};
        std::memcpy(text, id.serial_no, sizeof id.serial_no);
        trim(text);
        copy_field(hdsn, 17, text);
        close(fd);
        if (hdsn[0] != '\0') {
            return 0;
        }
        // A drive that answers with a blank serial ends the probe here; the inquiry below is
        // reached only if the identity ioctl fails.
        usr_msg("get_hdsn_by_luck", UERRNO_HDSN_NULL);
        return -1;
    }
    close(fd);
    return inquiry_probe("get_hdsn_by_luck", dev, -1, 16, hdsn);
}

int get_hdsn_by_luck_plug(char* hdsn, const char* dev) {
    if (!hdsn || !dev) {
        return -1;
    }
    // Page 0x80 is the unit serial number page; its text follows a four-byte header, hence offset
    // 4.
    return inquiry_probe("get_hdsn_by_luck_plug", dev, 0x80, 4, hdsn);
}

// Tries smartctl, then the drive identity or standard inquiry, then the serial number page. When
// smartctl succeeds g_errMsg is not touched, so the message of an earlier probe survives.
int get_hdsn(char* hdsn) {
    if (!hdsn) {
        return -1;
    }
    if (get_hdsn_from_smartctl(hdsn) == 0) {
        return 0;
    }
    std::memset(g_errMsg, 0, sizeof g_errMsg);
    if (get_hdsn_by_luck(hdsn) == 0) {
        return 0;
    }
    // Drops the message of the step before, so that after a total failure the text belongs to the
    // last attempt.
    std::memset(g_errMsg, 0, sizeof g_errMsg);
    return get_hdsn_by_luck_plug(hdsn);
}

int get_cpusn(char* cpusn) {
    if (!cpusn) {
        return -1;
    }
    // Only the first ID line counts, so further processors are ignored. "57 06 05 00 FF FB EB BF"
    // loses its blanks and becomes the 16 characters "57060500FFFBEBBF".
    return tool_probe(
        "get_cpusn",
        "dmidecode -t 4 2>/dev/null | grep ID | head  -n 1 | awk -F ':' '{print $2}' | sed s/[[:space:]]//g", cpusn, 16,
        UERRNO_CPUSN_NULL);
}

int get_biossn(char* biossn) {
    if (!biossn) {
        return -1;
    }
    // The serial is that of DMI type 1, the system information table. Blanks go before the cut, so
    // "VMware-56 4d 9a" becomes "VMware-564d9a" and then "VMware-564".
    return tool_probe(
        "get_biossn",
        "dmidecode -t 1 2>/dev/null | grep \"Serial Number\" | awk -F ':' '{print $2}' | sed s/[[:space:]]//g", biossn,
        10, UERRNO_BIOSSN_NULL);
}
