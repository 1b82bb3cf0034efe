#pragma once
// For a forked child about to end with _exit, which skips the leak check that an
// ASan build runs at exit.

#if defined(__SANITIZE_ADDRESS__)
#define KORVA_CHILD_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVA_CHILD_LEAK_CHECK 1
#endif
#endif
#ifdef KORVA_CHILD_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

namespace korva_test {

// Runs the leak check now: true when it found a leak (its report is on standard
// error). Always false in a build without it, or with detect_leaks=0.
inline bool child_leaked() {
#ifdef KORVA_CHILD_LEAK_CHECK
    return __lsan_do_recoverable_leak_check() != 0;
#else
    return false;
#endif
}

} // namespace korva_test
