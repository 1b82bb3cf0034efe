// Prints one line, then sleeps a minute: a command that never ends in time.
#include <windows.h>

#include <cstdio>

int main() {
    std::printf("KORVA-SLEEPER-LINE\n");
    std::fflush(stdout);
    Sleep(60000);
    return 0;
}
