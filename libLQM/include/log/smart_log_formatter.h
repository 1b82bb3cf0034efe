#pragma once
// The prefix of a log line: one formatter item per field of a pattern. Compile
// the pattern before logging starts; format runs on each logging thread over its
// own record.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "log/smart_log_msg.h"

namespace nm_tarn_api {

// One item of a line pattern: appends to the record's prefix.
class smart_log_formatter {
public:
    virtual void format(smart_log_msg& msg) = 0;

protected:
    ~smart_log_formatter() = default; // owned through shared_ptr<concrete>
};

#define SMART_LOG_ITEM(cls, body)                        \
    class cls final : public smart_log_formatter {       \
    public:                                              \
        void format(smart_log_msg& m) override { body; } \
    }

SMART_LOG_ITEM(v_log_formatter, m.push_string(m.text_, m.text_len_));
SMART_LOG_ITEM(Y_log_formatter, m.push_year(m.tm_.year));
SMART_LOG_ITEM(M_log_formatter, m.push_2width_int(static_cast<uint64_t>(m.tm_.month)));
SMART_LOG_ITEM(D_log_formatter, m.push_2width_int(m.tm_.day));
SMART_LOG_ITEM(h_log_formatter, m.push_2width_int(m.tm_.hour));
SMART_LOG_ITEM(m_log_formatter, m.push_2width_int(m.tm_.minute));
SMART_LOG_ITEM(s_log_formatter, m.push_2width_int(m.tm_.second));
SMART_LOG_ITEM(ms_log_formatter, m.push_3width_int(m.tm_.millisecond));
SMART_LOG_ITEM(ns_log_formatter, m.push_uint64(m.tm_.nanosecond));
SMART_LOG_ITEM(file_name_log_formatter, m.push_string(m.file_name_));
SMART_LOG_ITEM(file_line_log_formatter, m.push_uint(static_cast<uint32_t>(m.line_)));
SMART_LOG_ITEM(func_log_formatter, m.push_string(m.func_name_));
SMART_LOG_ITEM(thread_id_log_formatter, m.push_uint(m.thread_id_));
SMART_LOG_ITEM(level_log_formatter, m.push_uint(static_cast<uint32_t>(m.level_)));
SMART_LOG_ITEM(level_name_log_formatter, m.push_string(m.level_name_));
SMART_LOG_ITEM(module_id_log_formatter, m.push_uint(m.module_id_));

#undef SMART_LOG_ITEM

class user_log_formatter final : public smart_log_formatter {
public:
    explicit user_log_formatter(std::string text) : text_(std::move(text)) {}
    void format(smart_log_msg& m) override { m.push_string(text_.data(), text_.size()); }

private:
    std::string text_;
};

using log_pattern_items = std::vector<std::pair<std::string, std::string>>;

// Splits a pattern into (name, value) pairs: literal runs give ("user", text),
// items "%(name)" give (name, "").
void compile(const char* pattern, log_pattern_items& items);

// A pattern compiled into a flat list of steps run by one switch: no call per
// item, and the date and time up to the second are rendered once per second
// into the record (records are per thread, the formatter is shared).
class pattern_formatter final : public smart_log_formatter {
public:
    static constexpr const char* k_default_pattern =
        "%(year)-%(month)-%(day)_%(hour):%(minute):%(second).%(msecond)|%(thread_id)|"
        "%(level_name)|%(file_name):%(file_line)|%(fun_name)|";

    pattern_formatter();
    void compile_pattern(const char* pattern);
    void handle_flag(const std::string& name, const std::string& value);
    void format(smart_log_msg& m) override;
    size_t item_count() const { return steps_.size(); }

    enum class kind : uint8_t {
        literal,
        msg,
        year,
        month,
        day,
        hour,
        minute,
        second,
        msecond,
        nsecond,
        file_name,
        file_line,
        fun_name,
        thread_id,
        level,
        level_name,
        module_id,
    };

private:
    struct step {
        kind k;
        uint32_t off; // the literal text after the item, in literals_
        uint32_t len;
    };
    void seal_second_run();
    uint32_t literal_end() const;
    void put_second_run(smart_log_msg& m);

    std::vector<step> steps_;
    std::string literals_;
    // Leading steps that change at most once a second (date, time, literals).
    size_t second_run_ = 0;
    uint64_t id_; // tells this formatter's cached text from another's in a record
};
} // namespace nm_tarn_api
