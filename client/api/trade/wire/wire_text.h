#pragma once
// Fixed-width text fields of the trade wire records. A text shorter than its field ends in a
// NUL; a text that fills its field has none, so every read is bounded by the field width.

#include <cstddef>
#include <cstring>
#include <string_view>

namespace ns_quarlo {

namespace detail {
inline std::size_t put_bounded(char* dst, std::size_t width, std::size_t limit, const char* src,
                               std::size_t src_max) noexcept {
    std::size_t n = src ? ::strnlen(src, src_max < limit ? src_max : limit) : 0;
    if (n) {
        std::memcpy(dst, src, n);
    }
    std::memset(dst + n, 0, width - n);
    return n;
}
} // namespace detail

// Copies at most N-1 bytes and NUL-fills the rest: the field always holds a terminated text.
template <std::size_t N, std::size_t M>
inline std::size_t put_text(char (&dst)[N], const char (&src)[M]) noexcept {
    return detail::put_bounded(dst, N, N - 1, src, M);
}
template <std::size_t N>
inline std::size_t put_text(char (&dst)[N], std::string_view src) noexcept {
    return detail::put_bounded(dst, N, N - 1, src.data(), src.size());
}

// Copies up to the whole width, for fields the layout follows with a zero byte that ends a full text.
template <std::size_t N, std::size_t M>
inline std::size_t put_text_full(char (&dst)[N], const char (&src)[M]) noexcept {
    return detail::put_bounded(dst, N, N, src, M);
}
template <std::size_t N>
inline std::size_t put_text_full(char (&dst)[N], std::string_view src) noexcept {
    return detail::put_bounded(dst, N, N, src.data(), src.size());
}

// The text of a field: up to its first NUL, or the whole width, or at most max bytes.
template <std::size_t N>
inline std::string_view get_text(const char (&src)[N], std::size_t max = N) noexcept {
    return std::string_view(src, ::strnlen(src, max < N ? max : N));
}

// Copies a field into a caller's buffer with a bound and a terminating NUL; returns the length.
template <std::size_t M, std::size_t N>
inline std::size_t copy_text(char (&dst)[M], const char (&src)[N], std::size_t max = N) noexcept {
    static_assert(M > 0);
    std::string_view t = get_text(src, max);
    std::size_t n = t.size() < M - 1 ? t.size() : M - 1;
    std::memcpy(dst, t.data(), n);
    dst[n] = '\0';
    return n;
}

} // namespace ns_quarlo
