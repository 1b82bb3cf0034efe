#pragma once
// A program's last line, "<who>: exit: statics destroyed", printed by an exit handler:
// registered at the start of main, it runs after the objects made later (the
// libraries' singletons) are destroyed, so a hang in the process's end shows whether
// it came before or after them.
#include <cstdio>
#include <cstdlib>

namespace korva_test {

inline const char*& exit_line_who() {
    static const char* who = nullptr;
    return who;
}

inline void say_at_exit(const char* who) {
    exit_line_who() = who;
    std::atexit([] {
        std::printf("%s: exit: statics destroyed\n", exit_line_who());
        std::fflush(stdout);
    });
}

} // namespace korva_test
