#include "log/smart_log_formatter.h"

#include <functional>
#include <unordered_map>

namespace nm_tarn_api {

void compile(const char* pattern, log_pattern_items& items) {
    items.clear();
    if (pattern == nullptr) {
        return;
    }
    std::string literal;
    const char* p = pattern;
    while (*p != 0) {
        if (p[0] == '%' && p[1] == '(') {
            const char* name = p + 2;
            const char* close = name;
            while (*close != 0 && *close != ')') {
                ++close;
            }
            if (*close == 0) { // unclosed item: the rest is literal text
                literal.append(p);
                break;
            }
            if (!literal.empty()) {
                items.emplace_back("user", literal);
                literal.clear();
            }
            items.emplace_back(std::string(name, static_cast<size_t>(close - name)), std::string());
            p = close + 1;
            continue;
        }
        literal.push_back(*p++);
    }
    if (!literal.empty()) {
        items.emplace_back("user", literal);
    }
}

void pattern_formatter::compile_pattern(const char* pattern) {
    log_pattern_items items;
    compile(pattern, items);
    for (auto& it : items) {
        handle_flag(it.first, it.second);
    }
}

namespace {
template <typename T>
std::shared_ptr<smart_log_formatter> make_item() {
    return std::make_shared<T>();
}

using item_factory = std::shared_ptr<smart_log_formatter> (*)();

const std::unordered_map<std::string, item_factory>& item_table() {
    static const std::unordered_map<std::string, item_factory> table = {
        {"msg", make_item<v_log_formatter>},
        {"year", make_item<Y_log_formatter>},
        {"month", make_item<M_log_formatter>},
        {"day", make_item<D_log_formatter>},
        {"hour", make_item<h_log_formatter>},
        {"minute", make_item<m_log_formatter>},
        {"second", make_item<s_log_formatter>},
        {"msecond", make_item<ms_log_formatter>},
        {"nsecond", make_item<ns_log_formatter>},
        {"file_name", make_item<file_name_log_formatter>},
        {"file_line", make_item<file_line_log_formatter>},
        {"fun_name", make_item<func_log_formatter>},
        {"thread_id", make_item<thread_id_log_formatter>},
        {"level", make_item<level_log_formatter>},
        {"level_name", make_item<level_name_log_formatter>},
        {"module_id", make_item<module_id_log_formatter>},
    };
    return table;
}
} // namespace

void pattern_formatter::handle_flag(const std::string& name, const std::string& value) {
    if (name == "user") {
        items_.push_back(std::make_shared<user_log_formatter>(value));
        return;
    }
    auto it = item_table().find(name);
    if (it != item_table().end()) {
        items_.push_back(it->second());
    }
}

} // namespace nm_tarn_api
