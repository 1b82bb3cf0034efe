// A planted program: leaves "<its own path>.ran" beside itself when it is run.
#include <windows.h>

#include <cstdio>
#include <string>

int main() {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    if (std::FILE* f = std::fopen((std::string(path) + ".ran").c_str(), "w")) {
        std::fclose(f);
    }
    return 0;
}
