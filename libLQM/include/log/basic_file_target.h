#pragma once
// File targets of the logger: one log file at a time, named by the time it was
// opened, renewed when it outgrows its limit. Any thread may log, flush or close:
// the target's own mutex serialises them; set it up before logging starts.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/time_info.h"
#include "log/log_target.h"
#include "log/smart_lite_file.h"

namespace nm_tarn_api {
namespace target {

using file_name_parts = std::vector<std::function<std::string()>>;

// Opens a new log file: dir/prefix_YYYYMMDD_HH_MM_SS.log (local time now), or
// dir/ + the concatenated parts when there are any. An empty dir becomes the
// executable's directory; dir gets its trailing '/'.
int create_log_file(smart_lite_file& file, std::string& dir, const std::string& prefix, const file_name_parts& parts,
                    bool truncate);
// True only for names this logger gives its files: prefix_YYYYMMDD_HH_MM_SS.log.
bool is_own_log_file_name(const char* name, const std::string& prefix);
// Removes this logger's own files from dir; 0, or -1 after reporting on stdout.
int remove_all_logs(const std::string& dir, const std::string& prefix);
// Prefix and text of one record in one writev; the bytes written, 0 on failure.
uint64_t write_record(smart_lite_file& file, const smart_log_msg& msg);
// Records passing the filter, ten to a writev; the bytes written.
uint64_t write_records(smart_lite_file& file, std::vector<smart_log_msg*>& msgs, const std::set<int>& module_filter);

template <typename log_mutex>
class basic_file_target : public log_target {
public:
    basic_file_target(std::string prefix, std::string dir, bool truncate)
        : prefix_(std::move(prefix)), dir_(std::move(dir)), truncate_(truncate) {}

    void log(smart_log_msg& msg) override {
        if (!passes(msg)) {
            return;
        }
        std::lock_guard<log_mutex> lk(mtx_);
        check_log_file();
        write_record(file_, msg);
    }
    void log(std::vector<smart_log_msg*>& msgs) override {
        std::lock_guard<log_mutex> lk(mtx_);
        check_log_file();
        write_records(file_, msgs, module_filter_);
    }
    void close() override {
        std::lock_guard<log_mutex> lk(mtx_);
        file_.close();
    }
    void _flush() override {
        std::lock_guard<log_mutex> lk(mtx_);
        file_.flush();
    }
    void _force_clear(bool flag) override {
        std::lock_guard<log_mutex> lk(mtx_);
        force_clear_ = flag;
    }

    virtual void check_log_file() {
        if (!file_.is_open()) {
            open_new_file();
        }
    }
    virtual void on_new_file() {}

    // Configuration, set before logging starts.
    void set_module_filter(std::set<int> ids) { module_filter_ = std::move(ids); }
    void set_file_name_parts(file_name_parts parts) { name_parts_ = std::move(parts); }

protected:
    bool passes(const smart_log_msg& msg) const {
        return module_filter_.empty() || module_filter_.count(static_cast<int>(msg.module_id_)) != 0;
    }
    // Called under the mutex. A failed open is not retried for a second, so a
    // missing directory costs one report a second rather than one a record.
    void open_new_file() {
        int64_t now = time_info::get_cur_time_seconds();
        if (now == last_failed_open_) {
            return;
        }
        if (create_log_file(file_, dir_, prefix_, name_parts_, truncate_) == 0) {
            on_new_file();
        } else {
            last_failed_open_ = now;
        }
    }

    std::set<int> module_filter_;
    std::string prefix_;
    std::string dir_;
    bool truncate_;
    smart_lite_file file_;
    log_mutex mtx_;
    file_name_parts name_parts_;
    bool force_clear_ = false;
    int64_t last_failed_open_ = -1;
};

template <typename log_mutex>
class size_file_target : public basic_file_target<log_mutex> {
    using base = basic_file_target<log_mutex>;

public:
    size_file_target(std::string prefix, std::string dir, bool truncate, uint64_t max_size)
        : base(std::move(prefix), std::move(dir), truncate), max_size_(max_size) {}

    void log(smart_log_msg& msg) override {
        if (!this->passes(msg)) {
            return;
        }
        std::lock_guard<log_mutex> lk(this->mtx_);
        check_log_file();
        written_ += write_record(this->file_, msg);
    }
    void log(std::vector<smart_log_msg*>& msgs) override {
        std::lock_guard<log_mutex> lk(this->mtx_);
        check_log_file();
        written_ += write_records(this->file_, msgs, this->module_filter_);
    }
    void set_max_size(unsigned long bytes) override {
        std::lock_guard<log_mutex> lk(this->mtx_);
        max_size_ = bytes;
    }
    void _force_clear(bool flag) override {
        std::lock_guard<log_mutex> lk(this->mtx_);
        this->force_clear_ = flag;
        check_log_file();
    }

    // Under the mutex, before every write.
    void check_log_file() override {
        if (this->file_.is_open() && written_ < max_size_ && !this->force_clear_) {
            return;
        }
        written_ = 0;
        this->file_.close();
        if (this->force_clear_) {
            std::printf("%s:%d delete all size log files!!!\n", __FILE__, __LINE__);
            this->force_clear_ = false;
            remove_all_logs(this->dir_, this->prefix_);
            this->last_failed_open_ = -1;
        }
        this->open_new_file();
    }

    uint64_t bytes_written() {
        std::lock_guard<log_mutex> lk(this->mtx_);
        return written_;
    }

private:
    uint64_t max_size_;
    uint64_t written_ = 0;
};

} // namespace target
} // namespace nm_tarn_api
