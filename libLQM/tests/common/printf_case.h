/*
 * Turns a string of bytes into one formatter test: run draws a format, a buffer size and a value
 * from byte_reader, with_stars adds the arguments that '*' asks for, and compare calls both
 * formatters and checks them against each other. The draws happen in a fixed sequence, so the same
 * bytes give the same case again, and moving, adding or removing a draw changes what every later
 * byte means. An empty result means the two agreed; otherwise the string describes the difference.
 */
#pragma once
// One formatter case made from bytes: text, a conversion with random flags,
// width, precision, length and a value of the type it takes, and text again,
// formatted by smart_log_printf and by snprintf into buffers of random size.
// The randomised table test and the fuzzer share it.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>

#include "log/smart_log_printf.h"

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
#endif

namespace printf_case {

// Largest size handed to the formatters. The longest output here still fits: the biggest double
// printed with %f has 309 digits before the point and at most 127 after it.
constexpr std::size_t k_buf = 1024;

// Borrows the bytes, so the caller's array must outlive the reader. Past the end it yields zeros
// instead of failing, so short or even empty input still makes a complete case.
class byte_reader {
public:
    byte_reader(const std::uint8_t* d, std::size_t n) : d_(d), n_(n) {}
    std::uint8_t u8() { return i_ < n_ ? d_[i_++] : 0; }
    std::uint64_t u64() {
        std::uint64_t v = 0;
        for (int k = 0; k < 8; ++k) {
            // The first byte read ends up as the highest one; missing bytes fill the low end with
            // zeros.
            v = v << 8 | u8();
        }
        return v;
    }
    bool more() const { return i_ < n_; }

private:
    const std::uint8_t* d_;
    std::size_t n_;
    std::size_t i_ = 0;
};

// Both formatters on the same format and arguments, buffers prefilled alike;
// empty when they agree, else what differed.
template <class... A>
std::string compare(const char* fmt, std::size_t size, A... a) {
    // The eight bytes beyond the largest size stay 'Z' unless a formatter writes past its limit.
    char ours[k_buf + 8];
    char ref[k_buf + 8];
    std::memset(ours, 'Z', sizeof(ours));
    std::memset(ref, 'Z', sizeof(ref));
    const int r1 = nm_tarn_api::smart_log_printf(ours, size, fmt, a...);
    const int r2 = std::snprintf(ref, size, fmt, a...);
    // The whole arrays are compared, not just the text, so a stray write after the terminator or
    // past size counts as a difference, and text behind a NUL printed by %c is compared too.
    if (r1 == r2 && std::memcmp(ours, ref, sizeof(ours)) == 0) {
        return {};
    }
    // With size 0 nothing is written, not even a terminator, so strlen must not run over the
    // prefilled bytes.
    return std::string("format \"") + fmt + "\" size " + std::to_string(size) + ": ours " + std::to_string(r1) + " \"" +
           std::string(ours, size > 0 ? std::strlen(ours) : 0) + "\", snprintf " + std::to_string(r2) + " \"" +
           std::string(ref, size > 0 ? std::strlen(ref) : 0) + "\"";
}

// The value goes after the '*' arguments the format asks for.
template <class T>
std::string with_stars(const std::string& fmt, std::size_t size, int stars, int w, int p, T v) {
    // Bit 0 of stars means a '*' width and bit 1 a '*' precision, so 3 is both. The width goes
    // first, as printf takes its arguments in the order of the format.
    switch (stars) {
        case 0:
            return compare(fmt.c_str(), size, v);
        case 1:
            return compare(fmt.c_str(), size, w, v);
        case 2:
            return compare(fmt.c_str(), size, p, v);
        default:
            return compare(fmt.c_str(), size, w, p, v);
    }
}

inline double pick_double(byte_reader& r) {
    const std::uint64_t bits = r.u64();
    switch (r.u8() % 5) {
        case 0: {
            double d = 0;
            std::memcpy(&d, &bits, sizeof(d));
            return d; // any bits: subnormals, NaNs, infinities, huge
        }
        case 1:
            // Eighths are exact in binary, so rounding meets true halves: a remainder of 1 gives
            // 0.125, which lies midway between 0.12 and 0.13 for %.2f.
            return static_cast<double>(static_cast<std::int64_t>(bits) % 100000) / 8.0; // exact ties
        case 2:
            // Thousandths mostly have no exact binary form, so these values lie just above or
            // below the decimal they resemble.
            return static_cast<double>(static_cast<std::int64_t>(bits) % 10000000) / 1000.0;
        case 3:
            return static_cast<double>(static_cast<std::int64_t>(bits)) * 1e-9;
        default:
            // An odd draw gives negative zero, where the sign must survive. Otherwise the top 53
            // bits over 2^53 give an exact value from 0 up to but not including 1.
            return (bits & 1) != 0 ? -0.0 : static_cast<double>(bits >> 11) / static_cast<double>(1ull << 53);
    }
}

inline std::string run(const std::uint8_t* data, std::size_t n) {
    byte_reader r(data, n);
    static const char* const k_text[] = {"", "a", "ab ", "%%", "x=", "\n", "[", "]\t"};
    static const char* const k_lengths[] = {"", "hh", "h", "l", "ll", "z", "j", "t", "L"};
    static const char k_convs[] = "diuxXcspf%oegE";
    std::string fmt = std::string(k_text[r.u8() % 8]) + '%';
    const std::uint8_t flags = r.u8();
    for (int b = 0; b < 5; ++b) {
        if ((flags >> b & 1) != 0) {
            // Flag bits 0 to 4 select characters of this literal: 18, binary 10010, appends "+#".
            // The three high bits are ignored.
            fmt += "-+ 0#"[b];
        }
    }
    int stars = 0;
    // Width and precision are drawn even if no '*' uses them, which keeps later draws in place.
    // They run from -128 to 127: a negative '*' width means left alignment, and a negative '*'
    // precision counts as none given.
    const int w = static_cast<int>(static_cast<std::int8_t>(r.u8()));
    const int p = static_cast<int>(static_cast<std::int8_t>(r.u8()));
    switch (r.u8() % 3) {
        case 1:
            // From 1 to 40, never 0, because a leading 0 would be read as a flag.
            fmt += std::to_string(r.u8() % 40 + 1);
            break;
        case 2:
            fmt += '*';
            stars |= 1;
            break;
        default:
            break;
    }
    switch (r.u8() % 4) {
        case 1:
            // A point without digits means precision zero.
            fmt += '.';
            break;
        case 2:
            fmt += "." + std::to_string(r.u8() % 25);
            break;
        case 3:
            fmt += ".*";
            stars |= 2;
            break;
        default:
            break;
    }
    // The size without the terminator keeps '\0' from being drawn; strchr below would find it in
    // both lists.
    const char conv = k_convs[r.u8() % (sizeof(k_convs) - 1)];
    const bool is_int = std::strchr("diuxXo", conv) != nullptr;
    const bool is_float = std::strchr("fegE", conv) != nullptr;
    std::string len;
    if (is_int) {
        // Eight of the nine entries can be drawn; "L" is last and stays out, as it belongs to
        // floating-point conversions.
        len = k_lengths[r.u8() % 8];
    } else if (is_float) {
        static const char* const k_float_lengths[] = {"", "", "l", "L"};
        // The empty length is listed twice to come up half the time. An "l" changes nothing here,
        // so only "L" needs a long double.
        len = k_float_lengths[r.u8() % 4];
    }
    fmt += len + conv + k_text[r.u8() % 8];
    // Half the cases get room for the whole text. The others get 0 to 23 bytes, which tests
    // truncation, the returned full length and the zero size.
    const std::size_t size = (r.u8() & 1) != 0 ? k_buf : r.u8() % 24;
    const std::uint64_t v = r.u64();
    const bool is_signed = conv == 'd' || conv == 'i';
    if (is_int) {
        // Variable arguments narrower than int are promoted, so hh and h take an int as well and
        // the formatter does the narrowing: 300 under %hhd prints 44.
        if (len == "hh" || len == "h" || len.empty()) {
            return is_signed ? with_stars(fmt, size, stars, w, p, static_cast<int>(v))
                             : with_stars(fmt, size, stars, w, p, static_cast<unsigned>(v));
        }
        if (len == "l") {
            return is_signed ? with_stars(fmt, size, stars, w, p, static_cast<long>(v))
                             : with_stars(fmt, size, stars, w, p, static_cast<unsigned long>(v));
        }
        if (len == "ll") {
            return is_signed ? with_stars(fmt, size, stars, w, p, static_cast<long long>(v))
                             : with_stars(fmt, size, stars, w, p, static_cast<unsigned long long>(v));
        }
        if (len == "z") {
            return is_signed ? with_stars(fmt, size, stars, w, p, static_cast<std::make_signed_t<std::size_t>>(v))
                             : with_stars(fmt, size, stars, w, p, static_cast<std::size_t>(v));
        }
        if (len == "j") {
            return is_signed ? with_stars(fmt, size, stars, w, p, static_cast<std::intmax_t>(v))
                             : with_stars(fmt, size, stars, w, p, static_cast<std::uintmax_t>(v));
        }
        // The one length left is "t"; signed and unsigned conversions both get a ptrdiff_t.
        return with_stars(fmt, size, stars, w, p, static_cast<std::ptrdiff_t>(v));
    }
    switch (conv) {
        case 'c':
            return with_stars(fmt, size, stars, w, p, static_cast<int>(v % 256));
        case 's': {
            static const char* const k_strings[] = {"", "acct0001", "a longer text of forty characters, or so.", "x"};
            // Picks 0 to 3 take a fixed text, 4 the text built below and 5 a null pointer.
            const std::uint8_t pick = static_cast<std::uint8_t>(v % 6);
            std::string own;
            // The top byte sets a length of 0 to 59, cut short when the input runs out. A top byte
            // of 123 asks for 3 characters.
            for (int k = 0; k < static_cast<int>(v >> 56) % 60 && r.more(); ++k) {
                const char ch = static_cast<char>(r.u8());
                // A NUL would end the string early, so it becomes a dot.
                own += ch == '\0' ? '.' : ch;
            }
            const char* s = pick < 4 ? k_strings[pick] : pick == 4 ? own.c_str() : nullptr;
            return with_stars(fmt, size, stars, w, p, s);
        }
        case 'p':
            // A quarter of the values give a null pointer. The others are arbitrary bits, which is
            // fine because %p prints the pointer and does not follow it.
            return with_stars(fmt, size, stars, w, p,
                              (v & 3) == 0 ? static_cast<const void*>(nullptr) : reinterpret_cast<const void*>(v));
        case '%':
            // This conversion consumes no value; the 0 is a surplus argument, which printf
            // ignores.
            return with_stars(fmt, size, stars, w, p, 0);
        default:
            if (len == "L") {
                return with_stars(fmt, size, stars, w, p, static_cast<long double>(pick_double(r)));
            }
            return with_stars(fmt, size, stars, w, p, pick_double(r));
    }
}

} // namespace printf_case

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
