#pragma once
// The reading core shared by the configuration readers of both test programs:
// every reader opens "../conf/config_file.json" (read-only), parses it whole,
// takes one section and stores its keys one by one. A fault (invalid JSON, a
// missing key, a wrong type, a text too long for its member, a number out of
// its target's range) stops the reader with one line on the fault stream
// naming the file, section, key and problem, never the file's text; the keys
// stored before it stay stored.

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

namespace probe_common {

extern const char* const k_config_path;

enum class read_fault {
    none,
    no_file,
    invalid_json,
    null_section,
    not_object,
    missing_key,
    wrong_type,
    too_long,
    out_of_range,
};

// What the last reader of this thread ran into (none when it read through).
read_fault last_read_fault();
void set_last_read_fault(read_fault f);
// Where fault lines go; standard error unless a test or fuzzer says otherwise.
void set_fault_stream(std::FILE* f);
// One fault line, also for faults the readers find themselves (names dropped).
void report_fault(const std::string& section, const std::string& key, const std::string& problem);

enum class text_rule {
    non_empty, // an empty string keeps the member's value
    always,    // an empty string empties the member
};

// One open section of the configuration file. ok() turns false at the first
// fault and every later take is then refused, so a reader can take its keys in
// order and stop at the first that fails.
class config_section {
public:
    // Opens, parses and takes `section`. When the file does not open: "Can not
    // open file\n" through TestLogOut; when the section is null or missing: the
    // null message (the section's name and " is null\n" unless given).
    explicit config_section(const char* section, const char* null_message = nullptr);

    bool ok() const { return ok_; }
    const std::string& name() const { return section_; }

    // The raw member (null when missing); nullptr once the section failed.
    const nlohmann::json* member(const char* key);
    // A member that must be present (a missing one is a fault).
    const nlohmann::json* require(const char* key);

    // Text into a char[cap] member, cut to `cut` characters first when cut > 0.
    bool text(const char* key, char* dst, std::size_t cap, text_rule rule, std::size_t cut = 0);
    template <std::size_t N>
    bool text(const char* key, char (&dst)[N], text_rule rule = text_rule::non_empty, std::size_t cut = 0) {
        return text(key, dst, N, rule, cut);
    }
    bool string(const char* key, std::string& dst);
    // A string element of an array or the value itself; false (with a fault) when
    // it is no string.
    bool string_of(const nlohmann::json& v, const char* key, std::string& out);

    // A number read as Read (the type the file format names), stored into dst.
    template <class Read, class Dst>
    bool number(const char* key, Dst& dst) {
        const nlohmann::json* v = require(key);
        if (v == nullptr) {
            return false;
        }
        Read r{};
        if (!convert(*v, key, r)) {
            return false;
        }
        dst = static_cast<Dst>(r);
        return true;
    }

    // Fails the section with the given fault and problem text for key.
    bool fail(read_fault f, const char* key, const char* problem);

    template <class T>
    bool convert(const nlohmann::json& v, const char* key, T& out) {
        static_assert(std::is_arithmetic_v<T>, "numbers only");
        if (!v.is_number()) {
            return fail(read_fault::wrong_type, key, "is not a number");
        }
        if (v.is_number_float()) {
            const double d = v.get<double>();
            if constexpr (std::is_floating_point_v<T>) {
                out = static_cast<T>(d);
                return true;
            } else {
                const double t = std::trunc(d);
                // Negative values wrap into an unsigned target, as the integers do.
                using signed_t = std::make_signed_t<T>;
                const long double lo = static_cast<long double>(std::numeric_limits<signed_t>::min());
                const long double hi = static_cast<long double>(std::numeric_limits<T>::max());
                if (!(static_cast<long double>(t) >= lo && static_cast<long double>(t) <= hi)) {
                    return fail(read_fault::out_of_range, key, "is out of its target's range");
                }
                if (t < 0) {
                    out = static_cast<T>(static_cast<long long>(t));
                } else {
                    out = static_cast<T>(static_cast<unsigned long long>(t));
                }
                return true;
            }
        }
        out = v.get<T>();
        return true;
    }

private:
    std::string section_;
    nlohmann::json root_;
    const nlohmann::json* sec_ = nullptr;
    bool ok_ = false;
};

} // namespace probe_common
