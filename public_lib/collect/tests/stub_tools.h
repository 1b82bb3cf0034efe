#pragma once

#include "crypto_test_util.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <optional>
#include <string>

namespace korva_test {

// "YYYY-MM-DD hh:mm:ss"
inline bool looks_like_time(const std::string& s) {
    if (s.size() != 19) {
        return false;
    }
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char want = i == 4 || i == 7 ? '-' : i == 10 ? ' ' : i == 13 || i == 16 ? ':' : '0';
        if (want == '0' ? !std::isdigit(static_cast<unsigned char>(s[i])) : s[i] != want) {
            return false;
        }
    }
    return true;
}

inline bool is_mac_text(const std::string& s) {
    if (s.size() != 12) {
        return false;
    }
    for (char c : s) {
        if (!std::isdigit(static_cast<unsigned char>(c)) && (c < 'a' || c > 'f')) {
            return false;
        }
    }
    return true;
}

// Keeps an environment variable and puts it back at the end of the scope.
class env_guard {
public:
    explicit env_guard(const char* name) : name_(name) {
        if (const char* v = std::getenv(name)) {
            old_ = v;
        }
    }
    ~env_guard() {
        if (old_) {
            setenv(name_.c_str(), old_->c_str(), 1);
        } else {
            unsetenv(name_.c_str());
        }
    }
    void set(const std::string& v) { setenv(name_.c_str(), v.c_str(), 1); }
    void unset() { unsetenv(name_.c_str()); }
    const std::optional<std::string>& old() const { return old_; }

private:
    std::string name_;
    std::optional<std::string> old_;
};

// Stub host tools in a fresh directory placed first on PATH for the scope.
class stub_tools {
public:
    stub_tools() : path_("PATH") { path_.set(dir_.path.string() + ":" + path_.old().value_or("/usr/bin:/bin")); }
    void tool(const std::string& name, const std::string& script) {
        const std::string file = dir_.file(name);
        write_file(file, "#!/bin/sh\n" + script);
        chmod(file.c_str(), 0755);
    }
    // Both tools present and silent: what a host without them yields.
    void silent() {
        tool("smartctl", "exit 0\n");
        tool("dmidecode", "exit 0\n");
    }

private:
    temp_dir dir_;
    env_guard path_;
};

} // namespace korva_test
