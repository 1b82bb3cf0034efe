#pragma once
// The process-wide logger behind SMART_LOG. Any thread logs and may change the
// level; the target is made with the logger.
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "common/singleton.h"

namespace nm_tarn_api {

class smart_log_sync;

// The logger's front end, one per process: singleton<smart_log_handler, 0>::inst().
class smart_log_handler {
public:
    static constexpr uint64_t k_default_max_file_size = 314572800;

    smart_log_handler();
    ~smart_log_handler();
    smart_log_handler(const smart_log_handler&) = delete;
    smart_log_handler& operator=(const smart_log_handler&) = delete;

    // Sets the level callers test and the logger's level and flush level.
    void set_log_level(int level, int flush_level);
    // The calling thread's record text area (capacity 1,024 in size); null when none.
    char* get_tmp_buffer(int level, uint32_t& size);
    void trace_log(int level, const char* file, const char* function, int line, uint32_t module_id, const char* text);
    void trace_big_log(int level, const char* file, const char* function, int line, uint32_t module_id,
                       const char* text);
    void flush();
    void on_thread_closed(std::thread* t);

    int get_level() const { return level_.load(std::memory_order_relaxed); }
    smart_log_sync* logger() const { return logger_.get(); }

    // Tested at every log site before any argument is evaluated. Relaxed: any
    // recent value will do, but writers and readers race, so it is atomic.
    // Starts at LOG_LEVEL_DEBUG.
    std::atomic<int> level_;

private:
    std::shared_ptr<smart_log_sync> logger_;
};

} // namespace nm_tarn_api
