#include "ts_ret_code.h"

namespace ns_quarlo {

namespace {

const std::string& undefined_error_text() {
    static const std::string text("undefined error");
    return text;
}

const std::string& empty_text() {
    static const std::string text;
    return text;
}

} // namespace

ts_ret_code::ts_ret_code() {
    // Build-time rehashes are avoided; lookups never grow the map.
    err_info_.reserve(ret_code_row_count);
    init_error_info();
}

int ts_ret_code::init_error_info() {
    for (std::size_t i = 0; i < ret_code_row_count; ++i) {
        insert_err_info(ret_code_rows[i].code, ret_code_rows[i].text);
    }
    return 0;
}

void ts_ret_code::insert_err_info(std::uint32_t code, std::string_view text) {
    // try_emplace builds the string only when the code is new.
    err_info_.try_emplace(code, text);
}

const std::string& ts_ret_code::get_error_message(int code) const noexcept {
    if (static_cast<std::uint32_t>(code) > ret_code_max) {
        return undefined_error_text();
    }
    const auto it = err_info_.find(static_cast<std::uint32_t>(code));
    return it == err_info_.end() ? empty_text() : it->second;
}

} // namespace ns_quarlo
