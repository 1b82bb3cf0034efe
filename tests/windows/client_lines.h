#pragma once
// Reading the lines a Windows client printed (tests/windows/*_client.cpp): one line per
// callback or step, "key=value" fields separated by spaces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cross_runner.h"

namespace korva_test {

inline bool has_line(const std::string& out, const std::string& line) {
    const auto v = output_lines(out);
    return std::find(v.begin(), v.end(), line) != v.end();
}

inline std::vector<std::string> with_prefix(const std::string& out, const std::string& prefix) {
    std::vector<std::string> v;
    for (const auto& l : output_lines(out)) {
        if (l.compare(0, prefix.size(), prefix) == 0) {
            v.push_back(l);
        }
    }
    return v;
}

inline std::string value_of(const std::string& line, const std::string& key) {
    const size_t at = line.find(key + "=");
    if (at == std::string::npos) {
        return {};
    }
    const size_t from = at + key.size() + 1;
    return line.substr(from, line.find(' ', from) - from);
}

// A soak's memory stays flat: the two "<prefix> ... bytes=N" lines, early and late, differ
// by less than 4 MiB. Both figures go to the test's output.
inline void expect_flat_working_set(const std::string& out, const std::string& prefix) {
    const auto ws = with_prefix(out, prefix);
    ASSERT_EQ(2u, ws.size()) << out;
    const double early = std::atof(value_of(ws[0], "bytes").c_str());
    const double late = std::atof(value_of(ws[1], "bytes").c_str());
    std::printf("working set %.0f bytes early, %.0f bytes late\n", early, late);
    EXPECT_LT(late, early + 4.0 * 1024 * 1024) << ws[0] << " / " << ws[1];
}

} // namespace korva_test
