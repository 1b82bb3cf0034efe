#pragma once
// The synchronous logger: formats a record's prefix and writes it to every
// target on the calling thread. Any thread logs or flushes; targets, level names
// and the pattern are set before logging starts.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "log/log_target.h"
#include "log/smart_log_formatter.h"
#include "log/smart_log_msg.h"

namespace nm_tarn_api {

struct smart_log_level_info {
    int level;
    std::string name;
};

// Turns a message into a record, formats its prefix and hands it to the targets.
// Targets, names and the formatter are configured before logging starts.
class smart_log_sync {
public:
    smart_log_sync();
    explicit smart_log_sync(std::shared_ptr<target::log_target> t);
    virtual ~smart_log_sync() = default;

    virtual void real_log(smart_log_msg& msg);
    virtual void log(int level, const char* file, int line, const char* function, uint32_t module_id, const char* text);
    virtual void log(int level, const char* file, int line, const char* function, const char* text);
    // Texts longer than one record: split into 1,024-byte parts, only the first with a prefix.
    virtual void big_log(int level, const char* file, int line, const char* function, uint32_t module_id,
                         const char* text);
    virtual void set_formatter(const char* pattern);
    virtual void flush();
    virtual void close();
    virtual smart_log_msg* alloc_log_msg(int level);
    virtual bool check_log_size(uint64_t count, int level);
    virtual void sync_unload() {}
    virtual void on_thread_closed(std::thread* t) { (void)t; }

    void add_target(std::shared_ptr<target::log_target> t);
    void set_level(int level) { level_.store(level, std::memory_order_relaxed); }
    void set_flush_level(int level) { flush_level_.store(level, std::memory_order_relaxed); }
    int get_level() const { return level_.load(std::memory_order_relaxed); }
    int get_flush_level() const { return flush_level_.load(std::memory_order_relaxed); }
    void set_max_size(unsigned long bytes);
    void set_force_clear(bool flag);

    void reg_log_level_info(const smart_log_level_info& info);
    int config_level_info(const smart_log_level_info* infos, int n);
    int set_level_name(int level, const std::string& name);
    const char* get_level_name(int level) const;

private:
    void fill_and_log(smart_log_msg& msg, int level, const char* file, int line, const char* function,
                      uint32_t module_id);

    std::unordered_map<int, smart_log_level_info> level_names_;
    // The names of small levels, NUL-terminated and cut as in the record, kept
    // beside the table so that a record copies its name without a lookup.
    static constexpr int k_fast_levels = 128;
    char fast_names_[k_fast_levels][smart_log_msg::k_level_name_len] = {};
    std::vector<std::shared_ptr<target::log_target>> targets_;
    std::shared_ptr<pattern_formatter> formatter_;
    // Changed by set_log_level while other threads log; relaxed is enough, a
    // record only needs some recent level. They start at LOG_LEVEL_DEBUG and LOG_LEVEL_WARN.
    std::atomic<int> level_;
    std::atomic<int> flush_level_;
};

} // namespace nm_tarn_api
