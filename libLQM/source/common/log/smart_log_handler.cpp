/*
 * Forwards logging calls to one synchronous logger that writes to a size-limited file target,
 * adding no formatting or filtering of its own. A caller either passes finished text or borrows a
 * buffer, fills it and hands it back to be logged.
 */
#include "log/smart_log_handler.h"

#include <mutex>

#include "log/basic_file_target.h"
#include "log/smart_log.h"
#include "log/smart_log_sync.h"

namespace nm_tarn_api {

smart_log_handler::smart_log_handler()
    : level_(LOG_LEVEL_DEBUG),
      logger_(std::make_shared<smart_log_sync>(
          std::make_shared<target::size_file_target<std::mutex>>("tarn_api", "./", false, k_default_max_file_size))) {}

smart_log_handler::~smart_log_handler() {
    if (logger_) {
        logger_->close();
    }
}

void smart_log_handler::set_log_level(int level, int flush_level) {
    // The level is kept here as well as in the logger; real_log filters on the logger's copy.
    level_.store(level, std::memory_order_relaxed);
    logger_->set_level(level);
    logger_->set_flush_level(flush_level);
}

// Lends the calling thread's own record text, so passing the same pointer to trace_log avoids a
// copy. On nullptr, size is left untouched.
char* smart_log_handler::get_tmp_buffer(int level, uint32_t& size) {
    smart_log_msg* m = logger_->alloc_log_msg(level);
    if (m == nullptr) {
        return nullptr;
    }
    size = smart_log_msg::k_text_len;
    return m->text_;
}

void smart_log_handler::trace_log(int level, const char* file, const char* function, int line, uint32_t module_id,
                                  const char* text) {
    logger_->log(level, file, line, function, module_id, text);
}

void smart_log_handler::trace_big_log(int level, const char* file, const char* function, int line, uint32_t module_id,
                                      const char* text) {
    logger_->big_log(level, file, line, function, module_id, text);
}

void smart_log_handler::flush() { logger_->flush(); }

void smart_log_handler::on_thread_closed(std::thread* t) { logger_->on_thread_closed(t); }

} // namespace nm_tarn_api
