#pragma once
// Console and instance-log output of the test programs. Every console write
// goes through one writer whose lock is held across the console write and the
// instance-file append of one call, so the lines of one instance keep their
// order on the console and in its file, whatever thread prints them.

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <type_traits>

// Set from "IsLogOut" by each configuration read; read by every output call.
extern std::atomic<bool> IS_LOG_OUTPUT;

namespace probe_common {

// Whether the untagged TestLogOut flushes standard output (tickprobe does,
// orderprobe does not). Set once at program start.
void set_untagged_flush(bool on);

// The one console writer: writes n bytes to standard output and, when
// thread_id >= 0, appends content and a newline to that instance's log file.
// A negative thread_id writes the console only.
void console_write(const char* text, std::size_t n, bool flush);
void console_write_and_append(const char* text, std::size_t n, bool flush, int thread_id, const char* content);
// printf-style console-only write, flushed (menus, prompts, banners, summaries).
void console_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The banner line of every menu.
inline constexpr const char* k_stars = "**********************************************";

// Prints the program's arguments, each with its length, as both programs start.
void echo_args(int argc, char** argv);

// A pause in milliseconds from the variable `name` (tests shorten the programs' pauses), else fallback.
unsigned env_ms(const char* name, unsigned fallback);

// "business_instace_<n>.log"
std::string instance_file_name(int thread_id);

void log_out_v(int thread_id, const char* fmt, va_list ap);

// Sets the fixed/10-decimal format on std::cout once, as the programs always
// have; values below are formatted in a fresh stream and do not see it.
void mark_console_fixed();

// A record's text up to its first NUL and never past its end.
template <std::size_t N>
std::string txt(const char (&f)[N]) {
    return std::string(f, strnlen(f, N));
}

template <class T>
void write_value(std::ostream& os, const T& v) {
    if constexpr (std::is_array_v<T>) {
        // A char array is printed up to its first NUL and never past its end.
        os.write(v, static_cast<std::streamsize>(strnlen(v, std::extent_v<T>)));
    } else if constexpr (std::is_pointer_v<T>) {
        os << (v != nullptr ? v : "");
    } else {
        os << v;
    }
}

} // namespace probe_common

void TestLogOut(const char* pFormat, ...) __attribute__((format(printf, 1, 2)));
void TestLogOut(int thread_id, const char* pFormat, ...) __attribute__((format(printf, 2, 3)));
void TestValuePrintfToFile(int thread_id, const char* content);

template <class T>
void TestValuePrintf(int thread_id, const char* flag, const char* name, T& value) {
    if (!IS_LOG_OUTPUT.load(std::memory_order_relaxed)) {
        return;
    }
    probe_common::mark_console_fixed();
    std::ostringstream line;
    line << (flag != nullptr ? flag : "") << (name != nullptr ? name : "") << ":";
    probe_common::write_value(line, value);
    const std::string text = line.str();
    const std::string with_newline = text + "\n";
    probe_common::console_write_and_append(with_newline.data(), with_newline.size(), true, thread_id, text.c_str());
}

// Reads one word from standard input into param (not a number: 0; beyond the
// range: the type's limit) and drops the rest of the line. Returns false at
// the end of input, leaving param as it was.
template <class T>
bool GetParamFromCin(T& param) {
    std::ios::sync_with_stdio(false);
    std::string word;
    std::cin >> word;
    if (!std::cin.eof() || !word.empty()) {
        std::cin.ignore(1024, '\n');
    }
    if (word.empty()) {
        return false;
    }
    if constexpr (std::is_same_v<T, std::string>) {
        param = word;
    } else {
        std::istringstream in(word);
        in >> param;
    }
    return true;
}
