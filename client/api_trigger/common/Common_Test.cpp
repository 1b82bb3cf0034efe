/*
 * Formats messages and writes them to standard output and to per-instance log files. Both
 * TestLogOut forms pass through log_out_v, which drops the text while IS_LOG_OUTPUT is off, as it
 * is at start. console_printf ignores that switch, so menus and prompts appear regardless. All
 * these paths end in one of the two console writers, which share a mutex.
 */
#include "Common_Test.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

std::atomic<bool> IS_LOG_OUTPUT{false};

namespace probe_common {

namespace {

constexpr std::size_t k_message_size = 1024;

// Created on first use, so it is ready even for output made during static initialisation.
std::mutex& console_mutex() {
    static std::mutex m;
    return m;
}

std::atomic<bool> g_untagged_flush{true};
std::once_flag g_fixed_once;

// Caller holds the console lock.
void append_locked(int thread_id, const char* content) {
    const std::string name = instance_file_name(thread_id);
    // Opened and closed for each entry. If the open fails, only the file copy is lost, since the
    // console part has already been written.
    std::FILE* f = std::fopen(name.c_str(), "a");
    if (f == nullptr) {
        return;
    }
    std::fputs(content, f);
    std::fputc('\n', f);
    std::fflush(f);
    std::fclose(f);
}

} // namespace

void set_untagged_flush(bool on) { g_untagged_flush.store(on, std::memory_order_relaxed); }

void echo_args(int argc, char** argv) {
    console_printf("argc : %d\n", argc);
    for (int i = 0; i < argc; ++i) {
        console_printf("arg : %s\n", argv[i]);
        console_printf("len : %zu\n", std::strlen(argv[i]));
    }
}

// The fallback applies only when the variable is unset; a value that does not start with a number
// gives 0.
unsigned env_ms(const char* name, unsigned fallback) {
    const char* v = std::getenv(name);
    return v != nullptr ? static_cast<unsigned>(std::strtoul(v, nullptr, 10)) : fallback;
}

std::string instance_file_name(int thread_id) { return "business_instace_" + std::to_string(thread_id) + ".log"; }

void console_write(const char* text, std::size_t n, bool flush) {
    std::lock_guard<std::mutex> lk(console_mutex());
    std::fwrite(text, 1, n, stdout);
    if (flush) {
        std::fflush(stdout);
    }
}

// Repeats the console write instead of calling console_write, which would lock the same
// non-recursive mutex again.
void console_write_and_append(const char* text, std::size_t n, bool flush, int thread_id, const char* content) {
    std::lock_guard<std::mutex> lk(console_mutex());
    std::fwrite(text, 1, n, stdout);
    if (flush) {
        std::fflush(stdout);
    }
    if (thread_id >= 0 && content != nullptr) {
        append_locked(thread_id, content);
    }
}

void console_printf(const char* fmt, ...) {
    char buf[k_message_size * 4];
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n < 0) {
        return;
    }
    // vsnprintf returns the length it wanted, not what it stored: for a text of 5000 bytes, 4095
    // are written from the 4096-byte buffer.
    const std::size_t len = static_cast<std::size_t>(n) < sizeof buf ? static_cast<std::size_t>(n) : sizeof buf - 1;
    console_write(buf, len, true);
}

void log_out_v(int thread_id, const char* fmt, va_list ap) {
    if (fmt == nullptr || !IS_LOG_OUTPUT.load(std::memory_order_relaxed)) {
        return;
    }
    // A message is cut after 1023 bytes, on the console and in the file alike.
    char buf[k_message_size] = {};
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    buf[k_message_size - 1] = '\0';
    const std::size_t len = std::strlen(buf);
    if (thread_id < 0) {
        console_write(buf, len, g_untagged_flush.load(std::memory_order_relaxed));
    } else {
        console_write_and_append(buf, len, false, thread_id, buf);
    }
}

void mark_console_fixed() {
    std::call_once(g_fixed_once, [] {
        std::cout.setf(std::ios::fixed, std::ios::floatfield);
        std::cout.precision(10);
    });
}

} // namespace probe_common

void TestLogOut(const char* pFormat, ...) {
    va_list ap;
    va_start(ap, pFormat);
    probe_common::log_out_v(-1, pFormat, ap);
    va_end(ap);
}

void TestLogOut(int thread_id, const char* pFormat, ...) {
    va_list ap;
    va_start(ap, pFormat);
    // A negative instance number would name no instance file; print only.
    probe_common::log_out_v(thread_id < 0 ? -1 : thread_id, pFormat, ap);
    va_end(ap);
}

void TestValuePrintfToFile(int thread_id, const char* content) {
    if (!IS_LOG_OUTPUT.load(std::memory_order_relaxed) || content == nullptr) {
        return;
    }
    // The empty console text leaves only the file append, still under the shared lock. With a
    // negative thread_id nothing is written.
    probe_common::console_write_and_append("", 0, false, thread_id, content);
}
