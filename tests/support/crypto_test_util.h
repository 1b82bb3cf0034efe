/*
 * Helpers for the crypto tests that move data between files, shell output, raw bytes, hex and PEM
 * text. A file that can't be opened or a pipe that can't be created gives an empty string, not an
 * error, so tests have to check the content they get.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace korva_test {

// A fresh directory, removed with everything in it at the end of the scope.
struct temp_dir {
    std::filesystem::path path;
    temp_dir() {
        const std::string p = make_temp_dir("korva_crypto_");
        // When no directory could be made, path stays empty and the destructor removes nothing.
        if (!p.empty()) {
            path = p;
        }
    }
    ~temp_dir() {
        std::error_code ec;
        if (!path.empty()) {
            std::filesystem::remove_all(path, ec);
        }
    }
    std::string file(const std::string& name) const { return (path / name).string(); }
};

inline void write_file(const std::string& path, const std::string& bytes) {
    // The temporary stream closes at the end of this statement, so the bytes are written out
    // before a caller reads the file back.
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Output of a fixed shell command of the test itself.
inline std::string run(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) {
        return out;
    }
    char buf[512];
    std::size_t n;
    // Appending by count keeps NUL bytes in the output.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) {
        out.append(buf, n);
    }
    pclose(p);
    return out;
}

inline std::string hex(const void* data, std::size_t n) {
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char b = static_cast<const unsigned char*>(data)[i];
        // The high half comes first, so the byte 0x3a becomes "3a".
        s += d[b >> 4];
        s += d[b & 15];
    }
    return s;
}

inline std::vector<unsigned char> unhex(const std::string& h) {
    std::vector<unsigned char> v;
    // An odd last digit is dropped: "abc" gives the single byte 0xab. A pair that doesn't start
    // with a number makes stoi throw.
    for (std::size_t i = 0; i + 1 < h.size(); i += 2) {
        v.push_back(static_cast<unsigned char>(std::stoi(h.substr(i, 2), nullptr, 16)));
    }
    return v;
}

inline std::string trim_nl(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) {
        s.pop_back();
    }
    return s;
}

// The Base64 body of a PEM file of the test fixtures, on one line.
inline std::string pem_body(const std::string& path) {
    std::string pem = read_file(path), body;
    std::size_t pos = 0;
    while (pos < pem.size()) {
        std::size_t end = pem.find('\n', pos);
        if (end == std::string::npos) {
            // A last line without a newline still counts; pos then passes the end and stops the
            // loop.
            end = pem.size();
        }
        const std::string line = pem.substr(pos, end - pos);
        // rfind from position 0 matches only at the line's start, which skips the BEGIN and END
        // lines.
        if (line.rfind("-----", 0) != 0) {
            body += line;
        }
        pos = end + 1;
    }
    return body;
}

} // namespace korva_test
