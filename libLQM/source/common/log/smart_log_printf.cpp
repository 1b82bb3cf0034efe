/*
 * Formats printf-style text with a hand-written path for common conversions and falls back to
 * vsnprintf for the rest. format_fast walks the format, parses each conversion into a conv_spec,
 * and passes the value to a writer that sends digits, sign and padding through put_field into
 * out_text. When a conversion is refused, the partial output is abandoned and the C library
 * formats the whole text again from the first argument. The result therefore has to match the C
 * library's, including the returned length.
 */
#include "log/smart_log_printf.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>

namespace nm_tarn_api {

namespace {

// The C library's own output is the reference; where its rules are not ours
// to copy (Windows' C library), it formats everything.
#if defined(_WIN32)
constexpr bool k_fast_path = false;
#else
constexpr bool k_fast_path = true;
#endif

// Negative, so it can't be confused with a text length.
constexpr int k_unsupported = -2;
// Also keeps the digit accumulation in read_number far from int overflow.
constexpr int k_max_field = 4096; // wider fields or precisions go to the C library
// Bounded by the last index of k_pow10, and small enough for the scaled value in put_fixed to fit
// 128 bits.
constexpr int k_max_fixed_prec = 17;

// snprintf's bound: at most cap bytes stored, every byte counted.
struct out_text {
    char* p;
    // Room for text only; format_fast has already taken off the terminator's byte.
    std::size_t cap;
    // Keeps growing past cap, so it ends as the length the full text would have had.
    std::size_t n = 0;

    void put(const char* s, std::size_t len) {
        // n may already exceed cap, so this test must come before cap - n, which would wrap. The
        // length test also keeps a null pointer with length 0 away from memcpy.
        if (len != 0 && n < cap) {
            const std::size_t k = len < cap - n ? len : cap - n;
            std::memcpy(p + n, s, k);
        }
        n += len;
    }
    void put(char c) {
        if (n < cap) {
            p[n] = c;
        }
        ++n;
    }
    void fill(char c, std::size_t len) {
        if (len != 0 && n < cap) {
            const std::size_t k = len < cap - n ? len : cap - n;
            std::memset(p + n, c, k);
        }
        n += len;
    }
};

enum class length_mod { none, hh, h, l, ll, z, j, t };

struct conv_spec {
    bool minus = false;
    bool plus = false;
    bool space = false;
    bool zero = false;
    bool hash = false;
    int width = 0;
    // Kept apart from 0, because an explicit zero precision prints nothing for the integer 0.
    int prec = -1; // none
    length_mod len = length_mod::none;
};

// The two digits of a value r below 100 start at offset 2 * r.
constexpr char k_digit_pairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Decimal digits of v, written backwards ending at end; returns the first.
char* decimal_digits(std::uint64_t v, char* end) {
    // Two digits come off per division. For 12345, "45" is stored, then "23", and the remaining 1
    // is written below. A 64-bit value needs up to 20 bytes before end.
    while (v >= 100) {
        const std::uint64_t q = v / 100;
        const std::uint32_t r = static_cast<std::uint32_t>(v - q * 100);
        end -= 2;
        std::memcpy(end, k_digit_pairs + 2 * r, 2);
        v = q;
    }
    if (v >= 10) {
        end -= 2;
        std::memcpy(end, k_digit_pairs + 2 * v, 2);
    } else {
        *--end = static_cast<char>('0' + v);
    }
    return end;
}

// Writes backwards like decimal_digits, at most 16 digits, and a single "0" for zero.
char* hex_digits(std::uint64_t v, char* end, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    do {
        *--end = digits[v & 0xF];
        v >>= 4;
    } while (v != 0);
    return end;
}

// A field of prefix, zeros, body and the padding its flags ask for.
void put_field(out_text& o, const conv_spec& c, const char* prefix, std::size_t prefix_len, std::size_t zeros,
               const char* body, std::size_t body_len, bool zero_pad) {
    const std::size_t total = prefix_len + zeros + body_len;
    // The comparison comes first because the subtraction is unsigned; a field wider than its width
    // is not cut.
    const std::size_t pad = static_cast<std::size_t>(c.width) > total ? static_cast<std::size_t>(c.width) - total : 0;
    if (!c.minus && !zero_pad) {
        o.fill(' ', pad);
    }
    o.put(prefix, prefix_len);
    // Padding zeros go between the prefix and the body, so -42 at width 6 with the zero flag gives
    // "-00042". The minus flag overrides the zero flag.
    o.fill('0', zeros + (!c.minus && zero_pad ? pad : 0));
    o.put(body, body_len);
    if (c.minus) {
        o.fill(' ', pad);
    }
}

void put_integer(out_text& o, const conv_spec& c, std::uint64_t magnitude, bool negative, bool is_signed, char conv) {
    char buf[24];
    char* const end = buf + sizeof(buf);
    char* first = end;
    // Zero with precision 0 has no digits at all, so "%.0d" of 0 leaves only a sign, if asked for,
    // and padding.
    if (!(c.prec == 0 && magnitude == 0)) {
        first = conv == 'x' || conv == 'X' ? hex_digits(magnitude, end, conv == 'X') : decimal_digits(magnitude, end);
    }
    const std::size_t digits = static_cast<std::size_t>(end - first);
    char prefix[2];
    std::size_t prefix_len = 0;
    if (is_signed) {
        if (negative) {
            prefix[prefix_len++] = '-';
        } else if (c.plus) {
            prefix[prefix_len++] = '+';
        } else if (c.space) {
            prefix[prefix_len++] = ' ';
        }
    } else if (c.hash && magnitude != 0) {
        prefix[prefix_len++] = '0';
        prefix[prefix_len++] = conv;
    }
    // Precision is a minimum digit count: "%.5d" of 42 needs three zeros, giving "00042".
    const std::size_t zeros =
        c.prec > 0 && static_cast<std::size_t>(c.prec) > digits ? static_cast<std::size_t>(c.prec) - digits : 0;
    // An explicit precision cancels the zero flag for integers, so "%08.3d" of 5 is padded with
    // spaces before "005".
    put_field(o, c, prefix, prefix_len, zeros, first, digits, c.zero && c.prec < 0);
}

// Indexed by the number of decimals, so it must reach k_max_fixed_prec.
constexpr std::uint64_t k_pow10[] = {1ull,
                                     10ull,
                                     100ull,
                                     1000ull,
                                     10000ull,
                                     100000ull,
                                     1000000ull,
                                     10000000ull,
                                     100000000ull,
                                     1000000000ull,
                                     10000000000ull,
                                     100000000000ull,
                                     1000000000000ull,
                                     10000000000000ull,
                                     100000000000000ull,
                                     1000000000000000ull,
                                     10000000000000000ull,
                                     100000000000000000ull};

// %f from the exact binary value, rounded half to even as the C library does
// in the default rounding mode. False for what it leaves to the C library
// (infinities, NaNs, magnitudes from 2^63, more than 17 decimals).
bool put_fixed(out_text& o, const conv_spec& c, double v) {
    const int prec = c.prec < 0 ? 6 : c.prec;
    if (prec > k_max_fixed_prec) {
        return false;
    }
    std::uint64_t bits = 0;
    // Copying the bytes reads the representation without breaking aliasing rules.
    std::memcpy(&bits, &v, sizeof(bits));
    const bool negative = (bits >> 63) != 0;
    const int biased = static_cast<int>((bits >> 52) & 0x7FF);
    std::uint64_t m = bits & ((std::uint64_t{1} << 52) - 1);
    if (biased == 0x7FF) {
        return false;
    }
    // The exponent of zero and subnormals, which have no implicit leading bit. Other values get
    // that bit below, and 1075 is the bias 1023 plus the 52 fraction bits.
    int e = -1074;
    if (biased != 0) {
        m |= std::uint64_t{1} << 52;
        e = biased - 1075;
    }
    // With e at 11 the value is at least 2^52 * 2^11 = 2^63. Stopping at 10 keeps the integer part
    // within 64 bits.
    if (e > 10) {
        return false;
    }
    // value * 10^prec = m * 10^prec * 2^e; below 2^120 here.
    __extension__ using u128 = unsigned __int128;
    // m is below 2^53 and 10^17 below 2^57, so the product is exact and stays under 2^110.
    u128 n = static_cast<u128>(m) * k_pow10[prec];
    if (e >= 0) {
        n <<= e;
    } else if (-e >= 128) {
        n = 0;
    } else {
        const int s = -e;
        const u128 q = n >> s;
        const u128 r = n - (q << s);
        const u128 half = static_cast<u128>(1) << (s - 1);
        // An exact tie goes to the even neighbour: with "%.0f", 2.5 has q 2 and stays 2, while 3.5
        // has q 3 and becomes 4. Rounding before the split lets a carry reach the integer part, so
        // 0.999 at two decimals becomes 100 and prints "1.00".
        n = q + ((r > half || (r == half && (q & 1) != 0)) ? 1 : 0);
    }
    std::uint64_t int_part = 0;
    std::uint64_t frac = 0;
    if ((n >> 64) == 0) { // the common case, without the library's 128-bit division
        const auto n64 = static_cast<std::uint64_t>(n);
        int_part = n64 / k_pow10[prec];
        frac = n64 - int_part * k_pow10[prec];
    } else {
        int_part = static_cast<std::uint64_t>(n / k_pow10[prec]);
        frac = static_cast<std::uint64_t>(n % k_pow10[prec]);
    }

    char buf[48];
    char* const end = buf + sizeof(buf);
    char* first = end;
    if (prec > 0) {
        char* f = decimal_digits(frac, end);
        // The fraction's leading zeros are lost in the integer: 1.05 at two decimals has frac 5
        // and must be filled to "05".
        while (end - f < prec) {
            *--f = '0';
        }
        first = f;
    }
    // The hash flag keeps the point even when no decimals follow.
    if (prec > 0 || c.hash) {
        *--first = '.';
    }
    first = decimal_digits(int_part, first);
    char sign = 0;
    // Taken from the sign bit rather than a comparison, so -0.0 prints as "-0.000000".
    if (negative) {
        sign = '-';
    } else if (c.plus) {
        sign = '+';
    } else if (c.space) {
        sign = ' ';
    }
    // Unlike integers, a fixed-point number keeps zero padding when a precision is given.
    put_field(o, c, &sign, sign != 0 ? 1 : 0, 0, first, static_cast<std::size_t>(end - first), c.zero);
    return true;
}

// Digits of a width or a precision; k_unsupported past k_max_field.
int read_number(const char*& f) {
    // No digits at all yields 0, which makes "%.f" the same as "%.0f" and leaves an absent width
    // at none.
    int v = 0;
    while (*f >= '0' && *f <= '9') {
        v = v * 10 + (*f - '0');
        ++f;
        // Checked after each digit, so v never gets beyond 40969.
        if (v > k_max_field) {
            return k_unsupported;
        }
    }
    return v;
}

// Widening through int64_t sign-extends narrow types first. For -5, u is 2^64 - 5 and subtracting
// it from 0 gives 5.
template <class S>
std::uint64_t magnitude_of(S v) {
    const auto u = static_cast<std::uint64_t>(static_cast<std::int64_t>(v));
    return v < 0 ? std::uint64_t{0} - u : u; // modulo 2^64: INT64_MIN too
}

// The whole text, or k_unsupported at the first conversion it leaves to the
// C library (the caller then starts over with vsnprintf).
int format_fast(char* buf, std::size_t size, const char* f, va_list ap) {
    // With size 0 the capacity is 0 and buf is never written, so the call only measures.
    out_text o{buf, size > 0 ? size - 1 : 0};
    for (;;) {
        const char* pct = std::strchr(f, '%');
        if (pct == nullptr) {
            o.put(f, std::strlen(f));
            break;
        }
        o.put(f, static_cast<std::size_t>(pct - f));
        f = pct + 1;
        if (*f == '%') {
            o.put('%');
            ++f;
            continue;
        }
        // A fresh spec for each conversion keeps flags from leaking into the next.
        conv_spec c;
        // Flags may come in any order and may repeat. A '0' here is a flag, so the width starts at
        // the first nonzero digit.
        for (;; ++f) {
            if (*f == '-') {
                c.minus = true;
            } else if (*f == '+') {
                c.plus = true;
            } else if (*f == ' ') {
                c.space = true;
            } else if (*f == '0') {
                c.zero = true;
            } else if (*f == '#') {
                c.hash = true;
            } else {
                break;
            }
        }
        if (*f == '*') {
            const int w = va_arg(ap, int);
            ++f;
            // Tested before negating, so -w can't overflow for INT_MIN.
            if (w < -k_max_field || w > k_max_field) {
                return k_unsupported;
            }
            // A negative width argument means left alignment: -5 acts as the minus flag with width
            // 5.
            c.minus = c.minus || w < 0;
            c.width = w < 0 ? -w : w;
        } else {
            c.width = read_number(f);
            if (c.width == k_unsupported || *f == '$') {
                return k_unsupported; // positional arguments too
            }
        }
        if (*f == '.') {
            ++f;
            if (*f == '*') {
                const int p = va_arg(ap, int);
                ++f;
                if (p > k_max_field) {
                    return k_unsupported;
                }
                // A negative precision argument counts as no precision given.
                c.prec = p < 0 ? -1 : p;
            } else {
                c.prec = read_number(f);
                if (c.prec == k_unsupported) {
                    return k_unsupported;
                }
            }
        }
        switch (*f) {
            case 'h':
                // Looking at f[1] stays within the string, because *f is not the terminator here.
                c.len = f[1] == 'h' ? length_mod::hh : length_mod::h;
                f += f[1] == 'h' ? 2 : 1;
                break;
            case 'l':
                c.len = f[1] == 'l' ? length_mod::ll : length_mod::l;
                f += f[1] == 'l' ? 2 : 1;
                break;
            case 'z':
                c.len = length_mod::z;
                ++f;
                break;
            case 'j':
                c.len = length_mod::j;
                ++f;
                break;
            case 't':
                c.len = length_mod::t;
                ++f;
                break;
            default:
                break;
        }
        // A format that ends inside a conversion yields the terminator here. It falls to the
        // default case, which returns before f is read again.
        const char conv = *f++;
        switch (conv) {
            case 'd':
            case 'i': {
                switch (c.len) {
                    case length_mod::hh: {
                        // Variadic arguments narrower than int arrive as int, so they are read
                        // that way and then narrowed: 300 with "%hhd" prints 44.
                        const auto v = static_cast<signed char>(va_arg(ap, int));
                        put_integer(o, c, magnitude_of(v), v < 0, true, conv);
                        break;
                    }
                    case length_mod::h: {
                        const auto v = static_cast<short>(va_arg(ap, int));
                        put_integer(o, c, magnitude_of(v), v < 0, true, conv);
                        break;
                    }
                    case length_mod::none: {
                        const int v = va_arg(ap, int);
                        put_integer(o, c, magnitude_of(v), v < 0, true, conv);
                        break;
                    }
                    case length_mod::l: {
                        const long v = va_arg(ap, long);
                        put_integer(o, c, magnitude_of(v), v < 0, true, conv);
                        break;
                    }
                    case length_mod::ll: {
                        const long long v = va_arg(ap, long long);
                        put_integer(o, c, magnitude_of(v), v < 0, true, conv);
                        break;
                    }
                    case length_mod::z: {
                        const auto v = va_arg(ap, std::make_signed_t<std::size_t>);
                        put_integer(o, c, magnitude_of(v), v < 0, true, conv);
                        break;
                    }
                    case length_mod::j: {
                        const std::intmax_t v = va_arg(ap, std::intmax_t);
                        put_integer(o, c, magnitude_of(v), v < 0, true, conv);
                        break;
                    }
                    case length_mod::t: {
                        const std::ptrdiff_t v = va_arg(ap, std::ptrdiff_t);
                        put_integer(o, c, magnitude_of(v), v < 0, true, conv);
                        break;
                    }
                }
                break;
            }
            case 'u':
            case 'x':
            case 'X': {
                std::uint64_t v = 0;
                switch (c.len) {
                    case length_mod::hh:
                        v = static_cast<unsigned char>(va_arg(ap, unsigned));
                        break;
                    case length_mod::h:
                        v = static_cast<unsigned short>(va_arg(ap, unsigned));
                        break;
                    case length_mod::none:
                        v = va_arg(ap, unsigned);
                        break;
                    case length_mod::l:
                        v = va_arg(ap, unsigned long);
                        break;
                    case length_mod::ll:
                        v = va_arg(ap, unsigned long long);
                        break;
                    case length_mod::z:
                        v = va_arg(ap, std::size_t);
                        break;
                    case length_mod::j:
                        v = va_arg(ap, std::uintmax_t);
                        break;
                    case length_mod::t:
                        // va_arg reads the signed type that callers pass for 't'; the conversion
                        // then gives its unsigned value.
                        v = static_cast<std::make_unsigned_t<std::ptrdiff_t>>(va_arg(ap, std::ptrdiff_t));
                        break;
                }
                // The standard leaves this combination undefined, so the C library decides what it
                // prints.
                if (conv == 'u' && c.hash) {
                    return k_unsupported;
                }
                put_integer(o, c, v, false, false, conv);
                break;
            }
            case 'c': {
                // Wide characters and the zero flag are left to the C library.
                if (c.len != length_mod::none || c.zero) {
                    return k_unsupported;
                }
                const char ch = static_cast<char>(static_cast<unsigned char>(va_arg(ap, int)));
                put_field(o, c, nullptr, 0, 0, &ch, 1, false);
                break;
            }
            case 's': {
                const char* s = va_arg(ap, const char*);
                // A null string also goes to the C library, whose text for it is not copied here.
                if (c.len != length_mod::none || c.zero || s == nullptr) {
                    return k_unsupported;
                }
                // With a precision the string need not be terminated, so no byte past that count
                // may be read.
                const std::size_t n = c.prec >= 0 ? ::strnlen(s, static_cast<std::size_t>(c.prec)) : std::strlen(s);
                put_field(o, c, nullptr, 0, 0, s, n, false);
                break;
            }
            case 'p': {
                const void* p = va_arg(ap, const void*);
                // Only a bare "%p" is handled, as its text is implementation-defined and matched
                // here in its plain form alone.
                if (c.len != length_mod::none || c.minus || c.plus || c.space || c.zero || c.hash || c.width != 0 ||
                    c.prec >= 0) {
                    return k_unsupported;
                }
                if (p == nullptr) {
                    o.put("(nil)", 5);
                    break;
                }
                char hex[24];
                char* const end = hex + sizeof(hex);
                char* first = hex_digits(reinterpret_cast<std::uintptr_t>(p), end, false);
                *--first = 'x';
                *--first = '0';
                o.put(first, static_cast<std::size_t>(end - first));
                break;
            }
            case 'f': {
                // "%lf" means the same as "%f" for printf, as both take a double.
                if (c.len != length_mod::none && c.len != length_mod::l) {
                    return k_unsupported;
                }
                if (!put_fixed(o, c, va_arg(ap, double))) {
                    return k_unsupported;
                }
                break;
            }
            default:
                return k_unsupported;
        }
    }
    if (size > 0) {
        // Truncated text ends at the last byte: "hello" with size 4 stores "hel" and the
        // terminator in buf[3].
        buf[o.n < size ? o.n : size - 1] = '\0';
    }
    // The untruncated length, as snprintf returns, so a result of at least size tells the caller
    // that text was cut.
    return static_cast<int>(o.n);
}

} // namespace

int smart_log_printf(char* buf, std::size_t size, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int r = k_unsupported;
    if (k_fast_path) {
        va_list fast;
        // The fast path consumes its own copy, leaving ap at the first argument for a restart.
        va_copy(fast, ap);
        r = format_fast(buf, size, fmt, fast);
        va_end(fast);
    }
    if (r == k_unsupported) {
        // Writes from the start of buf, covering whatever the fast path had stored.
        r = std::vsnprintf(buf, size, fmt, ap);
    }
    va_end(ap);
    return r;
}

} // namespace nm_tarn_api
