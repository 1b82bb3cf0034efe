/*
 * Collects facts about the machine by putting Windows calls behind small callbacks and handing
 * these to shared logic that chooses, formats and reports errors. Adapters, version and system
 * disk go through such callback tables; the serial numbers come from commands run by
 * get_cmd_output and judged by finish_cmd_probe. Korva_GetSystemInfo passes the probes to
 * win_collect, which makes the result. Failures travel in two shared places, the thread's last
 * error and the library's error text, so the order of calls around them matters.
 */
#include "win_probes.h"

#include "adapter_walk.h"
#include "common.h"
#include "korva_collect.h"
#include "win_terminal.h"

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <lm.h>
#include <winioctl.h>
// clang-format on

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

// Writes the system's text for a code, or an empty string if there is none. Inserts are ignored
// because no arguments are supplied for placeholders such as "%1". The trim removes the line end
// that system messages carry.
void system_message(unsigned long code, char* buf, int size) {
    char* msg = nullptr;
    const DWORD n =
        FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<LPSTR>(&msg), 0, nullptr);
    buf[0] = '\0';
    if (n > 0 && msg) {
        std::snprintf(buf, static_cast<std::size_t>(size), "%s", msg);
        trim(buf);
    }
    // FormatMessageA allocated this text, so it has to go back through LocalFree.
    if (msg) {
        LocalFree(msg);
    }
}

void err_last(const char* func) {
    // Must come first: the calls that fetch the message can change the last error.
    const DWORD code = GetLastError();
    char msg[256] = {};
    system_message(code, msg, sizeof msg);
    win_err_sys(func, code, msg);
}

// ctx points to the flags. The size goes in as the buffer's capacity and comes back as set by the
// system, which on ERROR_BUFFER_OVERFLOW is the size needed, so the query can be repeated with a
// larger buffer.
unsigned long gaa_query(void* ctx, void* buf, unsigned long* size) {
    const ULONG flags = *static_cast<ULONG*>(ctx);
    ULONG n = *size;
    const ULONG r = GetAdaptersAddresses(AF_UNSPEC, flags, nullptr, static_cast<IP_ADAPTER_ADDRESSES*>(buf), &n);
    *size = n;
    return r;
}

// Copies the linked list into plain values in the system's order. Nothing in the result points
// into buf, so the buffer may be freed afterwards.
void gaa_read(void*, const void* buf, unsigned long, std::vector<adapter_view>& out) {
    for (auto* a = static_cast<const IP_ADAPTER_ADDRESSES*>(buf); a; a = a->Next) {
        adapter_view v{};
        v.phys_len = a->PhysicalAddressLength;
        // At most 8 bytes are copied, while phys_len keeps the length the system reported.
        std::memcpy(v.phys, a->PhysicalAddress, a->PhysicalAddressLength < 8 ? a->PhysicalAddressLength : 8);
        for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
            adapter_address x{};
            x.dad_state = u->DadState;
            const sockaddr* sa = u->Address.lpSockaddr;
            if (sa && sa->sa_family == AF_INET) {
                x.family = addr_family::v4;
                std::memcpy(x.bytes, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, 4);
            } else if (sa && sa->sa_family == AF_INET6) {
                x.family = addr_family::v6;
                std::memcpy(x.bytes, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, 16);
            }
            // An address of another family is kept as well, with its family and bytes at their
            // defaults.
            v.addrs.push_back(x);
        }
        out.push_back(std::move(v));
    }
}

// The source holds only a pointer to the flags, so the caller's variable must live until the
// lookup is done; both callers use a local that does.
adapter_source gaa_source(ULONG* flags) {
    return {flags, gaa_query, gaa_read, [](std::size_t n) { return std::malloc(n); }, [](void* p) { std::free(p); }};
}

std::string system_directory() {
    char dir[MAX_PATH + 1] = {};
    const UINT n = GetSystemDirectoryA(dir, MAX_PATH);
    // If the buffer is too small the call returns the size needed, not 0, so both ends are
    // checked. An empty string means failure.
    return n > 0 && n < MAX_PATH ? std::string(dir, n) : std::string();
}

// Runs the probe's command and lets finish_cmd_probe judge it. The run refers to the local buffers
// here, so it must not be kept beyond this call.
int run_cmd_probe(const cmd_probe_def& def, char* field) {
    char out[256] = {};
    cmd_run run{};
    run.ran = get_cmd_output(def.command, out, sizeof out);
    char msg[256] = {};
    if (!run.ran) {
        // Read before anything else can replace it; get_cmd_output restores the code of a failed
        // process start for this.
        run.sys_code = GetLastError();
        system_message(run.sys_code, msg, sizeof msg);
    }
    run.sys_message = msg;
    run.output = out;
    return finish_cmd_probe(def, run, field);
}

// Asks the first physical drive for its serial number, which does not depend on any command. hdsn
// must be 17 zeroed bytes: a serial shorter than 16 gets its terminator from those zeros, and
// success is judged by whether hdsn is non-empty at the end. A drive that cannot be opened
// therefore ends in the same error as one without a serial.
int disk_smart_serials(char* hdsn) {
    HANDLE h = CreateFileA("\\\\.\\PhysicalDrive0", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        STORAGE_PROPERTY_QUERY q{};
        q.PropertyId = StorageDeviceProperty;
        q.QueryType = PropertyStandardQuery;
        STORAGE_DESCRIPTOR_HEADER head{};
        DWORD got = 0;
        // The descriptor varies in length, so the first query fetches only the header with the
        // full size, and the second fills a buffer of that size.
        if (DeviceIoControl(h, IOCTL_STORAGE_QUERY_PROPERTY, &q, sizeof q, &head, sizeof head, &got, nullptr) &&
            head.Size >= sizeof(STORAGE_DEVICE_DESCRIPTOR)) {
            std::string buf(head.Size, '\0');
            if (DeviceIoControl(h, IOCTL_STORAGE_QUERY_PROPERTY, &q, sizeof q, buf.data(), head.Size, &got, nullptr)) {
                const auto* d = reinterpret_cast<const STORAGE_DEVICE_DESCRIPTOR*>(buf.data());
                // Offset 0 means the drive reports no serial; an offset at or past got lies
                // outside the bytes returned.
                if (d->SerialNumberOffset != 0 && d->SerialNumberOffset < got) {
                    char text[64] = {};
                    const char* s = buf.data() + d->SerialNumberOffset;
                    // Stops at the terminator, at the end of the returned data or after 63 bytes,
                    // whichever comes first, so text keeps a closing zero.
                    std::memcpy(text, s, strnlen(s, std::min<std::size_t>(63, got - d->SerialNumberOffset)));
                    trim(text);
                    delete_char(text, '_');
                    std::memcpy(hdsn, text, strnlen(text, 16));
                    hdsn[16] = '\0';
                }
            }
        }
        CloseHandle(h);
    }
    if (hdsn[0] == '\0') {
        win_err_usr("get_disk_smart_serials", 3, "hdsn is null");
        return -1;
    }
    return 0;
}

} // namespace

int win_get_time(char* t) { return utc8_time_text(static_cast<std::int64_t>(std::time(nullptr)), t); }

int win_get_netdev(char ip[2][40], char mac[2][13]) {
    ULONG flags = GAA_FLAG_INCLUDE_PREFIX;
    return netdev_with(gaa_source(&flags), ip, mac);
}

// The name arrives in the ANSI code page and goes through UTF-16 to UTF-8, since hostname_field
// cuts on UTF-8 characters. If a conversion fails, utf8 stays empty and hostname_field reports the
// missing name.
int win_get_hostname(char* h) {
    char name[64] = {};
    DWORD n = 63;
    if (!GetComputerNameA(name, &n)) {
        err_last("get_hostname");
        return -1;
    }
    wchar_t wide[64] = {};
    char utf8[256] = {};
    const int wn = MultiByteToWideChar(CP_ACP, 0, name, -1, wide, 64);
    if (wn > 0) {
        WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8, sizeof utf8 - 1, nullptr, nullptr);
    }
    return hostname_field(utf8, h);
}

int win_get_osvsn(char* os) {
    os_query q{};
    // Newer systems answer 6.2 here to a program whose manifest does not name them, which is why a
    // second lookup exists.
    q.get_version_ex = [](int* major, int* minor) -> unsigned long {
        OSVERSIONINFOA v{};
        v.dwOSVersionInfoSize = sizeof v;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        if (!GetVersionExA(&v)) {
#pragma GCC diagnostic pop
            return GetLastError();
        }
        *major = static_cast<int>(v.dwMajorVersion);
        *minor = static_cast<int>(v.dwMinorVersion);
        return 0;
    };
    // This ntdll function reports the real version whatever the manifest says. It is looked up by
    // name, and the two failures stay distinct because osvsn_with keeps the first answer for one
    // and goes on to wksta_version for the other.
    q.rtl_version = [](int* major, int* minor) {
        HMODULE lib = LoadLibraryA("ntdll.dll");
        if (!lib) {
            return k_rtl_no_library;
        }
        using fn = void(WINAPI*)(DWORD*, DWORD*, DWORD*);
        auto f = reinterpret_cast<fn>(reinterpret_cast<void*>(GetProcAddress(lib, "RtlGetNtVersionNumbers")));
        int r = k_rtl_missing;
        if (f) {
            DWORD a = 0;
            DWORD b = 0;
            f(&a, &b, nullptr);
            *major = static_cast<int>(a);
            *minor = static_cast<int>(b);
            r = 0;
        }
        FreeLibrary(lib);
        return r;
    };
    q.wksta_version = [](int* major, int* minor) -> unsigned long {
        // Looked up at run time: netapi32 is not among the DLLs every program may import.
        HMODULE lib = LoadLibraryA("netapi32.dll");
        if (!lib) {
            return GetLastError();
        }
        using get_fn = DWORD(WINAPI*)(LPWSTR, DWORD, LPBYTE*);
        using free_fn = DWORD(WINAPI*)(LPVOID);
        auto get = reinterpret_cast<get_fn>(reinterpret_cast<void*>(GetProcAddress(lib, "NetWkstaGetInfo")));
        auto release = reinterpret_cast<free_fn>(reinterpret_cast<void*>(GetProcAddress(lib, "NetApiBufferFree")));
        // Stands as the result if either function is missing.
        unsigned long r = ERROR_PROC_NOT_FOUND;
        LPBYTE buf = nullptr;
        // Both are required, because the buffer that the first one returns can only be given back
        // through the second.
        if (get && release) {
            if (get(nullptr, 102, &buf) == NERR_Success && buf) {
                const auto* w = reinterpret_cast<const WKSTA_INFO_102*>(buf);
                *major = static_cast<int>(w->wki102_ver_major);
                *minor = static_cast<int>(w->wki102_ver_minor);
                release(buf);
                r = 0;
            } else {
                r = GetLastError();
            }
        }
        FreeLibrary(lib);
        return r;
    };
    q.message = system_message;
    return osvsn_with(q, os);
}

int win_get_hdsn(char* hdsn) {
    if (run_cmd_probe(k_hdsn_probe, hdsn) == 0) {
        return 0;
    }
    // The failed command has left its error text; clearing it means that only the disk query's
    // outcome is reported.
    win_err_clear();
    return disk_smart_serials(hdsn);
}

int win_get_cpusn(char* cpusn) { return run_cmd_probe(k_cpusn_probe, cpusn); }

int win_get_biossn(char* biossn) { return run_cmd_probe(k_biossn_probe, biossn); }

int win_get_sysdisk_info(char* field, int size) {
    sysdisk_query q{};
    q.system_directory = [](char* buf, int n) {
        const UINT got = GetSystemDirectoryA(buf, static_cast<UINT>(n));
        // A result of n or more is the size needed, which means that buf was not filled.
        return got > 0 && got < static_cast<UINT>(n);
    };
    q.volume = [](const char* root, std::uint32_t* serial, char* fs, int n) {
        DWORD s = 0;
        const BOOL ok = GetVolumeInformationA(root, nullptr, 0, &s, nullptr, nullptr, fs, static_cast<DWORD>(n));
        *serial = s;
        return ok != FALSE;
    };
    q.total_bytes = [](const char* root, std::uint64_t* total) {
        ULARGE_INTEGER t{};
        if (!GetDiskFreeSpaceExA(root, nullptr, &t, nullptr)) {
            return false;
        }
        *total = t.QuadPart;
        return true;
    };
    return sysdisk_with(q, field, size);
}

// Runs the command through cmd.exe and collects standard output and errors in out, always
// terminated. True means that the process was started, not that it succeeded or finished: the exit
// code is not looked at, and a command stopped at the deadline, or with more output than fits,
// still returns true.
bool get_cmd_output(const char* command, char* out, int size, unsigned deadline_ms) {
    if (!command || !out || size <= 0) {
        return false;
    }
    out[0] = '\0';
    const std::string dir = system_directory();
    if (dir.empty()) {
        return false;
    }
    // By its full path: a cmd.exe (or wmic, findstr) in the program's or the
    // working directory is never run.
    const std::string interpreter = dir + "\\cmd.exe";

    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE rd = nullptr;
    HANDLE wr = nullptr;
    if (!CreatePipe(&rd, &wr, &sa, 0)) {
        return false;
    }
    // The pipe was made inheritable for the child's sake, but the child needs only the write end.
    SetHandleInformation(rd, HANDLE_FLAG_INHERIT, 0);
    HANDLE job = CreateJobObjectA(nullptr, nullptr);
    if (job) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION lim{};
        // Closing the last job handle then ends whatever is still in the job, even if this program
        // dies first.
        lim.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &lim, sizeof lim);
    }

    STARTUPINFOA si{};
    GetStartupInfoA(&si);
    si.cb = sizeof si;
    si.hStdOutput = wr;
    si.hStdError = wr;
    si.hStdInput = nullptr;
    si.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION pi{};
    // CreateProcessA takes a writable command line, so it gets a copy of the constant text.
    std::string line(command);
    // Suspended until it is in the job, so no child escapes it.
    if (!CreateProcessA(interpreter.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr,
                        dir.c_str(), &si, &pi)) {
        // The clean-up calls may change the last error, and run_cmd_probe reads it after a false
        // return.
        const DWORD e = GetLastError();
        CloseHandle(rd);
        CloseHandle(wr);
        if (job) {
            CloseHandle(job);
        }
        SetLastError(e);
        return false;
    }
    if (job) {
        AssignProcessToJobObject(job, pi.hProcess);
    }
    ResumeThread(pi.hThread);
    // While this copy of the write end is open the pipe never reports its writers gone, and even a
    // quick command would last until the deadline.
    CloseHandle(wr);

    // One deadline over the wait and the reading together.
    const ULONGLONG end = GetTickCount64() + deadline_ms;
    int got = 0;
    for (;;) {
        DWORD avail = 0;
        // Peeking returns at once, whereas ReadFile on an empty pipe would block past the
        // deadline.
        if (!PeekNamedPipe(rd, nullptr, 0, nullptr, &avail, nullptr)) {
            break; // every writer has gone: the pipe is drained
        }
        if (avail > 0 && got < size - 1) {
            DWORD n = 0;
            // One byte stays free for the terminator: with size 256, 200 bytes read and 100
            // waiting, 55 are read and the zero goes to out[255].
            const DWORD want = std::min<DWORD>(avail, static_cast<DWORD>(size - 1 - got));
            if (!ReadFile(rd, out + got, want, &n, nullptr) || n == 0) {
                break;
            }
            got += static_cast<int>(n);
            continue;
        }
        if (got >= size - 1 || GetTickCount64() >= end) {
            break;
        }
        Sleep(5);
    }
    out[got] = '\0';
    if (job) {
        // Done after a normal end too, so programs that the command left running do not outlive
        // the call.
        TerminateJobObject(job, 1);
        CloseHandle(job);
    } else {
        TerminateProcess(pi.hProcess, 1);
    }
    CloseHandle(rd);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return true;
}

// Returns 0 with the MAC in out, as twelve lowercase hex digits for an Ethernet adapter, and 3
// when no adapter holds the address.
std::uint32_t get_windows_mac(const char* local_ip, char* out, std::uint32_t log_module) {
    ULONG flags = GAA_FLAG_INCLUDE_GATEWAYS | GAA_FLAG_INCLUDE_PREFIX;
    return windows_mac_with(gaa_source(&flags), local_ip, out, log_module);
}

int Korva_GetSystemInfo(char* pSysteminfo, int* nLen, unsigned pub_key_idx) {
    // The probes are matched by position, and several share one signature, so a swapped pair would
    // compile and fill the wrong fields.
    const win_probes probes{win_get_time, win_get_netdev, win_get_hostname, win_get_osvsn,
                            win_get_hdsn, win_get_cpusn,  win_get_biossn,   win_get_sysdisk_info};
    return win_collect(pSysteminfo, nLen, pub_key_idx, probes, korva_collect_detail::default_crypto());
}
