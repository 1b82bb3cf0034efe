/*
 * Creates log files, removes old ones and writes log records through a smart_lite_file. The
 * default name built at creation and the shape tested before deletion mirror each other, so a
 * change to one needs the same change to the other. Records are handed over as iovecs pointing
 * into the messages' own buffers, which must stay unchanged until the call returns. Write results
 * are byte counts, and a failed write shows up as 0 bytes.
 */
#include "log/basic_file_target.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "common/smart_utils.h"
#include "common/sys_posix.h"

namespace nm_tarn_api {
namespace target {

// dir is input and output: an empty one becomes the executable's directory, or "." when that
// cannot be found, and the caller gets it back with a closing slash.
int create_log_file(smart_lite_file& file, std::string& dir, const std::string& prefix, const file_name_parts& parts,
                    bool truncate) {
    if (dir.empty()) {
        char exe[4096];
        std::string name;
        if (get_cur_exe_path(exe, sizeof(exe)) == nullptr || split_file_name(exe, dir, name) != E_OK) {
            dir = ".";
        }
    }
    if (dir.back() != '/') {
        dir += '/';
    }
    // The result can be ignored here: file.create makes the parent directories again and returns
    // that failure.
    create_recursive_dir_ex(dir.c_str(), 0774);

    std::string path;
    if (parts.empty()) {
        smart_tm t{};
        time_info::get_date_time(t, true);
        char buf[512];
        // For 7 March 2024, 09:05:02 and prefix app, the name is app_20240307_09_05_02.log. dir
        // already ends in a slash; POSIX paths treat the doubled one as one.
        std::snprintf(buf, sizeof(buf), "%s/%s_%2.2i%2.2i%2.2i_%02d_%02d_%02d.log", dir.c_str(), prefix.c_str(), t.year,
                      t.month, static_cast<int>(t.day), static_cast<int>(t.hour), static_cast<int>(t.minute),
                      static_cast<int>(t.second));
        path = buf;
    } else {
        path = dir + "/";
        for (auto& part : parts) {
            path += part ? part() : std::string();
        }
    }
    int flags = O_CREAT | (truncate ? O_TRUNC : O_APPEND);
    return file.create(path.c_str(), flags);
}

bool is_own_log_file_name(const char* name, const std::string& prefix) {
    // prefix _ YYYYMMDD _ HH _ MM _ SS .log
    static const char shape[] = "_dddddddd_dd_dd_dd.log";
    // With prefix app, app_20240307_09_05_02.log passes, while app2_20240307_09_05_02.log fails
    // because 23 characters follow app instead of 22. Names built from custom parts pass only if
    // they happen to have this shape.
    if (prefix.empty() || std::strncmp(name, prefix.c_str(), prefix.size()) != 0) {
        return false;
    }
    const char* p = name + prefix.size();
    if (std::strlen(p) != sizeof(shape) - 1) {
        return false;
    }
    for (size_t i = 0; i < sizeof(shape) - 1; ++i) {
        // The cast matters: isdigit is undefined for negative values, which a plain char can hold
        // for non-ASCII bytes.
        bool ok = shape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(p[i])) != 0 : p[i] == shape[i];
        if (!ok) {
            return false;
        }
    }
    return true;
}

int remove_all_logs(const std::string& dir, const std::string& prefix) {
    // Turns to -1 on a failure and stays there, while the loop still tries the remaining files.
    int rc = 0;
    struct stat st {};
    DIR* d = nullptr;
    if (dir.empty() || prefix.empty()) {
        std::printf("%s:%d remove_all_logs path is null!\n", __FILE__, __LINE__);
        rc = -1;
    } else if (stat(dir.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        std::printf("%s:%d Input log_path is not a directory!\n", __FILE__, __LINE__);
        rc = -1;
    } else if ((d = opendir(dir.c_str())) == nullptr) {
        std::printf("%s:%d delete dir can not open:%s!\n", __FILE__, __LINE__, dir.c_str());
        rc = -1;
    } else {
        while (struct dirent* e = readdir(d)) {
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) {
                continue;
            }
            // Only names of our own making: other files that merely mention the prefix stay.
            if (!is_own_log_file_name(e->d_name, prefix)) {
                continue;
            }
            std::string path = dir + "/" + e->d_name;
            if (is_plain_file(path.c_str())) {
                if (std::remove(path.c_str()) != 0) {
                    std::printf("%s:%d delete file error:%s!\n", __FILE__, __LINE__, path.c_str());
                    rc = -1;
                }
            } else {
                // A directory with a matching name is left in place and does not make the result
                // -1.
                std::printf("%s:%d don't delete dir name :%s!\n", __FILE__, __LINE__, path.c_str());
            }
        }
        if (closedir(d) != 0) {
            std::printf("%s:%d delete dir can not close:%s!\n", __FILE__, __LINE__, dir.c_str());
            rc = -1;
        }
    }
    if (rc != 0) {
        std::printf("%s:%d remove_all_logs has some errorr!\n", __FILE__, __LINE__);
    }
    return rc;
}

namespace {
// Non-empty parts of a record as iovecs; the count.
int record_iov(const smart_log_msg& msg, struct iovec* iov) {
    // iov must have room for two entries. The const_cast only satisfies iovec's non-const pointer;
    // writev just reads the bytes.
    int n = 0;
    if (msg.prefix_len_ != 0) {
        iov[n++] = {const_cast<char*>(msg.prefix_), msg.prefix_len_};
    }
    if (msg.text_len_ != 0) {
        iov[n++] = {const_cast<char*>(msg.text_), msg.text_len_};
    }
    return n;
}
} // namespace

// One writev keeps the bytes and order of the prefix-then-text writes at half the system calls.
uint64_t write_record(smart_lite_file& file, const smart_log_msg& msg) {
    struct iovec iov[2];
    int n = record_iov(msg, iov);
    int64_t w = file.set_multi(iov, n, nullptr);
    return w > 0 ? static_cast<uint64_t>(w) : 0;
}

uint64_t write_records(smart_lite_file& file, std::vector<smart_log_msg*>& msgs, const std::set<int>& module_filter) {
    constexpr int k_batch = 10;
    struct iovec iov[k_batch * 2];
    int n = 0;
    int records = 0;
    uint64_t total = 0;
    auto drain = [&] {
        // A failed batch adds nothing to total and is not retried; the next batch starts with an
        // empty array.
        int64_t w = file.set_multi(iov, n, nullptr);
        if (w > 0) {
            total += static_cast<uint64_t>(w);
        }
        n = 0;
        records = 0;
    };
    for (smart_log_msg* m : msgs) {
        if (m == nullptr) {
            continue;
        }
        // An empty filter lets every module through.
        if (!module_filter.empty() && module_filter.count(static_cast<int>(m->module_id_)) == 0) {
            continue;
        }
        n += record_iov(*m, iov + n);
        // Counting records rather than iovecs keeps the array in bounds, as ten records fill at
        // most 20 entries. With 25 non-empty records past the filter, set_multi gets 10, 10 and
        // then 5 of them.
        if (++records == k_batch) {
            drain();
        }
    }
    if (n > 0) {
        drain();
    }
    return total;
}

} // namespace target
} // namespace nm_tarn_api
