#pragma once
// Fresh temporary directories for tests, on Linux and on Windows.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>

namespace korva_test {

// A new directory under the system's temporary directory, named prefix plus a
// unique suffix, in the generic form ('/' separators); empty when none could be made.
inline std::string make_temp_dir(const std::string& prefix) {
    static std::atomic<unsigned> serial{0};
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) {
        return {};
    }
    const auto stamp = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path p =
            base / (prefix + std::to_string(stamp) + "_" + std::to_string(serial.fetch_add(1)));
        if (std::filesystem::create_directory(p, ec) && !ec) {
            return p.generic_string();
        }
    }
    return {};
}

inline void remove_tree(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

} // namespace korva_test
