/*
 * Helpers for tests that check log output on disk: a directory that lives as long as its object,
 * plain readers for directories and files, and a splitter and parser for log lines. The readers
 * report no errors; something missing simply reads as empty, so callers have to check counts or
 * contents. The usual order is list_dir, read_file, split_lines, then parse_default_line on each
 * line.
 */
#pragma once
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace log_test {

// A fresh directory under /tmp, removed with its contents at the end.
class temp_dir {
public:
    temp_dir() { path_ = korva_test::make_temp_dir("lqm_log_"); }
    ~temp_dir() {
        // Keeps remove_tree from being called with an empty path.
        if (!path_.empty()) {
            korva_test::remove_tree(path_);
        }
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Returns bare names, subdirectories included, in no particular order. With the error code a
// missing directory gives an empty list instead of an exception.
inline std::vector<std::string> list_dir(const std::string& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
        out.push_back(e.path().filename().string());
    }
    return out;
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline std::vector<std::string> split_lines(const std::string& s) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\n') {
            lines.push_back(s.substr(start, i - start));
            start = i + 1;
        }
    }
    if (start < s.size()) {
        lines.push_back(s.substr(start)); // an unterminated tail shows up as its own entry
    }
    return lines;
}

// A line of the default pattern: date_time.ms|tid|LEVEL|file:line|func|text
struct prefixed_line {
    std::string tid, level, file, line, func, text;
};

// Returns false at the first mismatch and may leave out partly filled, so use the fields only
// after true.
inline bool parse_default_line(const std::string& l, prefixed_line& out) {
    // Each d stands for one digit and other characters must match exactly; together they cover the
    // 24 bytes up to the first bar.
    static const char shape[] = "dddd-dd-dd_dd:dd:dd.ddd|";
    const size_t n = sizeof(shape) - 1;
    if (l.size() < n) {
        return false;
    }
    for (size_t i = 0; i < n; ++i) {
        bool ok = shape[i] == 'd' ? (l[i] >= '0' && l[i] <= '9') : l[i] == shape[i];
        if (!ok) {
            return false;
        }
    }
    std::string* fields[] = {&out.tid, &out.level, &out.file, &out.func};
    size_t pos = n;
    for (std::string* f : fields) {
        size_t bar = l.find('|', pos);
        if (bar == std::string::npos) {
            return false;
        }
        *f = l.substr(pos, bar - pos);
        pos = bar + 1;
    }
    // Splits at the last colon, so "x.cpp:120" gives x.cpp and 120. The line number has to be
    // copied before the resize cuts it off.
    size_t colon = out.file.rfind(':');
    if (colon == std::string::npos) {
        return false;
    }
    out.line = out.file.substr(colon + 1);
    out.file.resize(colon);
    // Everything after the fourth field is text, so it may contain bars itself.
    out.text = l.substr(pos);
    auto digits = [](const std::string& s) {
        return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
    };
    return digits(out.tid) && digits(out.line);
}

} // namespace log_test
