/*
 * Logs on the calling thread, with no queue between the caller and the targets. Each thread reuses
 * a single record: a log call initialises it, copies in text and source location, and passes it to
 * real_log. That step filters by level, adds the level name and prefix, hands the record to the
 * targets in turn, and flushes when the level is high enough. Long text is cut into marked parts
 * that take the same path.
 */
#include "log/smart_log_sync.h"

#include <cstring>
#include <iterator>

#include "common/smart_utils.h"
#include "common/sys_posix.h"
#include "log/smart_log.h"

namespace nm_tarn_api {

namespace {
// Each thread's own record, made on its first log call; trivially destructible,
// so nothing runs at thread exit and late loggers still find it.
struct thread_record {
    smart_log_msg msg;
    // The thread id is fetched once per thread, and init leaves it alone.
    thread_record() { msg.thread_id_ = get_cur_thread_id(); }
};
thread_local thread_record t_record;

const smart_log_level_info k_default_levels[] = {
    {LOG_LEVEL_DEF, "DEF"}, {LOG_LEVEL_DEBUG, "DEBUG"}, {LOG_LEVEL_INFO, "INFO"},   {LOG_LEVEL_WARN, "WARN"},
    {LOG_LEVEL_ERR, "ERR"}, {LOG_LEVEL_FATAL, "FATAL"}, {LOG_LEVEL_CHECK, "CHECK"},
};
} // namespace

smart_log_sync::smart_log_sync()
    : formatter_(std::make_shared<pattern_formatter>()), level_(LOG_LEVEL_DEBUG), flush_level_(LOG_LEVEL_WARN) {
    // Registers the level names before any message can look one up.
    config_level_info(k_default_levels, static_cast<int>(std::size(k_default_levels)));
    formatter_->compile_pattern(pattern_formatter::k_default_pattern);
}

smart_log_sync::smart_log_sync(std::shared_ptr<target::log_target> t) : smart_log_sync() { add_target(std::move(t)); }

// A null target is ignored. The logging path walks targets_ without a lock, so targets belong in
// place before other threads log.
void smart_log_sync::add_target(std::shared_ptr<target::log_target> t) {
    if (t) {
        targets_.push_back(std::move(t));
    }
}

// Gives the same record on each call from a thread, so its text lasts only until that thread logs
// again.
smart_log_msg* smart_log_sync::alloc_log_msg(int level) {
    (void)level;
    return &t_record.msg;
}

bool smart_log_sync::check_log_size(uint64_t count, int level) {
    (void)count;
    (void)level;
    return true;
}

void smart_log_sync::fill_and_log(smart_log_msg& m, int level, const char* file, int line, const char* function,
                                  uint32_t module_id) {
    m.level_ = level;
    m.line_ = line;
    m.module_id_ = module_id;
    // smart_strcpy leaves its destination alone on a null source, so without the empty string a
    // reused record would show the previous call's file name.
    smart_strcpy(m.file_name_, smart_log_msg::k_file_name_len, file != nullptr ? file : "");
    smart_strcpy(m.func_name_, smart_log_msg::k_func_name_len, function != nullptr ? function : "");
    real_log(m);
}

void smart_log_sync::log(int level, const char* file, int line, const char* function, uint32_t module_id,
                         const char* text) {
    smart_log_msg* m = alloc_log_msg(level);
    if (m == nullptr) {
        return;
    }
    m->init();
    if (text == nullptr) {
        m->text_[0] = 0;
        // Null text still logs a record, with an empty body.
        m->text_len_ = 0;
    } else if (text != m->text_) {
        // Longer text is cut here; big_log is the route that splits it instead.
        const size_t n = strnlen(text, smart_log_msg::k_text_len - 1);
        std::memcpy(m->text_, text, n);
        m->text_[n] = 0;
        // When the caller wrote straight into the record's buffer, nothing is copied and only the
        // length is measured.
        m->text_len_ = n;
    } else {
        m->text_[smart_log_msg::k_text_len - 1] = 0; // a caller that overran its own area stays bounded
        m->text_len_ = std::strlen(m->text_);
    }
    fill_and_log(*m, level, file, line, function, module_id);
}

void smart_log_sync::log(int level, const char* file, int line, const char* function, const char* text) {
    log(level, file, line, function, 0, text);
}

void smart_log_sync::big_log(int level, const char* file, int line, const char* function, uint32_t module_id,
                             const char* text) {
    if (text == nullptr) {
        return;
    }
    const size_t len = std::strlen(text);
    const size_t part = smart_log_msg::k_text_len;
    // Rounds up: with parts of 1000 bytes, 2500 bytes make 3 parts. Empty text makes 0 and logs
    // nothing.
    const uint64_t n = (len + part - 1) / part;
    if (n == 0 || !check_log_size(n, level)) {
        return;
    }
    for (uint64_t i = 0; i < n; ++i) {
        smart_log_msg* m = alloc_log_msg(level);
        if (m == nullptr) {
            return;
        }
        // Run for each part, because it empties the prefix that the previous part left behind.
        m->init();
        size_t off = static_cast<size_t>(i) * part;
        size_t cnt = len - off < part ? len - off : part;
        // memmove, since the source may lie in the record's own buffer. No terminator is written
        // here; text_len_ gives the length.
        std::memmove(m->text_, text + off, cnt);
        m->text_len_ = cnt;
        // A single part is 's'. Three parts are marked 'f', 'c' and 'l', and two are 'f' and 'l'.
        m->part_ = n == 1 ? 's' : i == 0 ? 'f' : i + 1 == n ? 'l' : 'c';
        fill_and_log(*m, level, file, line, function, module_id);
    }
}

void smart_log_sync::real_log(smart_log_msg& msg) {
    if (msg.level_ < level_.load(std::memory_order_relaxed)) {
        return;
    }
    // Low level numbers take their name from an array, which spares a map lookup per message.
    if (msg.level_ >= 0 && msg.level_ < k_fast_levels) {
        std::memcpy(msg.level_name_, fast_names_[msg.level_], smart_log_msg::k_level_name_len);
    } else {
        auto it = level_names_.find(msg.level_);
        smart_strcpy(msg.level_name_, smart_log_msg::k_level_name_len,
                     it != level_names_.end() ? it->second.name.c_str() : "");
    }
    // Later parts keep the empty prefix from init, so their text carries on from the first part.
    if (msg.part_ == 's' || msg.part_ == 'f') {
        formatter_->format(msg);
    }
    for (auto& t : targets_) {
        t->log(msg);
    }
    if (msg.level_ >= flush_level_.load(std::memory_order_relaxed)) {
        flush();
    }
}

void smart_log_sync::set_formatter(const char* pattern) {
    if (pattern == nullptr || *pattern == 0) {
        return;
    }
    // The new formatter is compiled before it replaces the old one. A null or empty pattern keeps
    // the current one.
    auto f = std::make_shared<pattern_formatter>();
    f->compile_pattern(pattern);
    formatter_ = std::move(f);
}

void smart_log_sync::flush() {
    for (auto& t : targets_) {
        t->_flush();
    }
}

void smart_log_sync::close() {
    for (auto& t : targets_) {
        t->close();
    }
}

void smart_log_sync::set_max_size(unsigned long bytes) {
    for (auto& t : targets_) {
        t->set_max_size(bytes);
    }
}

void smart_log_sync::set_force_clear(bool flag) {
    for (auto& t : targets_) {
        t->_force_clear(flag);
    }
}

// Names live in both the map and the fast array, so a change has to reach both, as here and in
// set_level_name.
void smart_log_sync::reg_log_level_info(const smart_log_level_info& info) {
    level_names_[info.level] = info;
    if (info.level >= 0 && info.level < k_fast_levels) {
        smart_strcpy(fast_names_[info.level], smart_log_msg::k_level_name_len, info.name.c_str());
    }
}

int smart_log_sync::config_level_info(const smart_log_level_info* infos, int n) {
    for (int i = 0; infos != nullptr && i < n; ++i) {
        reg_log_level_info(infos[i]);
    }
    return 0;
}

// Renames registered levels only; an unknown level gives -1 and is not added.
int smart_log_sync::set_level_name(int level, const std::string& name) {
    auto it = level_names_.find(level);
    if (it == level_names_.end()) {
        return -1;
    }
    it->second.name = name;
    if (level >= 0 && level < k_fast_levels) {
        smart_strcpy(fast_names_[level], smart_log_msg::k_level_name_len, name.c_str());
    }
    return 0;
}

// The pointer refers to the stored name, so it holds only until that level is renamed or
// registered again.
const char* smart_log_sync::get_level_name(int level) const {
    auto it = level_names_.find(level);
    return it != level_names_.end() ? it->second.name.c_str() : nullptr;
}

} // namespace nm_tarn_api
