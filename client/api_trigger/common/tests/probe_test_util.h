#pragma once
// Test helpers of the probe programs: a scratch working directory laid out as
// the programs expect (<tmp>/bin as the working directory, the configuration
// in <tmp>/conf/) and a capture of standard output by file descriptor.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "temp_dir.h"

namespace probe_test {

inline std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Enters <tmp>/bin for its lifetime and goes back to where it was.
class scratch {
public:
    scratch() : root_(korva_test::make_temp_dir("probe_")) {
        char cwd[4096];
        old_ = ::getcwd(cwd, sizeof cwd) != nullptr ? cwd : ".";
        ::mkdir((root_ + "/bin").c_str(), 0755);
        ::mkdir((root_ + "/conf").c_str(), 0755);
        if (::chdir((root_ + "/bin").c_str()) != 0) {
            root_.clear();
        }
    }
    ~scratch() {
        if (::chdir(old_.c_str()) != 0) {
            std::perror("chdir");
        }
        korva_test::remove_tree(root_);
    }
    scratch(const scratch&) = delete;
    scratch& operator=(const scratch&) = delete;

    const std::string& root() const { return root_; }
    std::string config_path() const { return root_ + "/conf/config_file.json"; }
    void write_config(const std::string& text, mode_t mode = 0644) const {
        ::chmod(config_path().c_str(), 0644);
        std::ofstream(config_path(), std::ios::binary | std::ios::trunc) << text;
        ::chmod(config_path().c_str(), mode);
    }
    void remove_config() const { std::remove(config_path().c_str()); }
    std::string bin_file(const std::string& name) const { return slurp(root_ + "/bin/" + name); }
    bool has_bin_file(const std::string& name) const { return exists(root_ + "/bin/" + name); }

private:
    std::string root_;
    std::string old_;
};

// Everything written to the given descriptor (1 or 2) while it lives.
class fd_capture {
public:
    explicit fd_capture(int fd) : fd_(fd) {
        std::fflush(nullptr);
        dir_ = korva_test::make_temp_dir("probe_cap_");
        path_ = dir_ + "/out";
        const int f = ::open(path_.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        saved_ = ::dup(fd_);
        ::dup2(f, fd_);
        ::close(f);
    }
    ~fd_capture() {
        restore();
        korva_test::remove_tree(dir_);
    }
    std::string text() {
        restore();
        return slurp(path_);
    }

private:
    void restore() {
        if (saved_ >= 0) {
            std::fflush(nullptr);
            ::dup2(saved_, fd_);
            ::close(saved_);
            saved_ = -1;
        }
    }
    int fd_;
    int saved_ = -1;
    std::string dir_;
    std::string path_;
};

} // namespace probe_test
