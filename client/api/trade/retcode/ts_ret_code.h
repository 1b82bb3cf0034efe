#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace ns_quarlo {

// One row of the platform's return-code table.
struct ret_code_row {
    std::uint32_t code;
    std::string_view text;
};

inline constexpr std::size_t ret_code_row_count = 1225;
inline constexpr std::uint32_t ret_code_max = 14144;

// Ordered by code; defined in ts_ret_code_table.cpp.
extern const ret_code_row ret_code_rows[];

// Return code -> message text. Complete once constructed and never changed
// afterwards, so readers on any thread need no lock.
class ts_ret_code {
public:
    // Throws std::bad_alloc only; a failed construction leaves no table.
    ts_ret_code();
    ts_ret_code(const ts_ret_code&) = delete;
    ts_ret_code& operator=(const ts_ret_code&) = delete;

    // Inserts every row of the table; always 0.
    int init_error_info();

    // A code that already has a row keeps its first text.
    void insert_err_info(std::uint32_t code, std::string_view text);

    // "undefined error" above ret_code_max and for negative codes, the empty
    // text for a code without a row. Never inserts; the reference lives as
    // long as the table.
    const std::string& get_error_message(int code) const noexcept;

    std::size_t size() const noexcept { return err_info_.size(); }

private:
    std::unordered_map<std::uint32_t, std::string> err_info_;
};

} // namespace ns_quarlo
