/*
 * Turns a pattern of %(name) items and literal text into a list of steps, then runs those steps to
 * append a log message's prefix. Literal texts sit back to back in one pool, and each step holds
 * the offset and length of the text that follows its value. The leading steps that change at most
 * once a second are rendered into a cache inside the message and reused while the second and the
 * formatter stay the same. The pattern must be complete before the first format call, because that
 * cache is keyed by formatter id, not by the steps.
 */
#include "log/smart_log_formatter.h"

#include <atomic>
#include <cstddef>
#include <cstring>
#include <unordered_map>

namespace nm_tarn_api {

// "[%(level)] %(msg)" becomes user "[", level, user "] ", msg. A % without an opening parenthesis
// is ordinary text.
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
                // Appending to the pending literal keeps the text whole: "abc%(lev" ends as the
                // single literal "abc%(lev".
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

namespace {
using kind = pattern_formatter::kind;

const std::unordered_map<std::string, kind>& item_table() {
    // Built on first use, which C++ makes thread-safe, and only read afterwards.
    static const std::unordered_map<std::string, kind> table = {
        {"msg", kind::msg},
        {"year", kind::year},
        {"month", kind::month},
        {"day", kind::day},
        {"hour", kind::hour},
        {"minute", kind::minute},
        {"second", kind::second},
        {"msecond", kind::msecond},
        {"nsecond", kind::nsecond},
        {"file_name", kind::file_name},
        {"file_line", kind::file_line},
        {"fun_name", kind::fun_name},
        {"thread_id", kind::thread_id},
        {"level", kind::level},
        {"level_name", kind::level_name},
        {"module_id", kind::module_id},
    };
    return table;
}

// The range test relies on year through second standing together in the enum, with no
// faster-changing item between them.
bool per_second(kind k) { return k == kind::literal || (k >= kind::year && k <= kind::second); }

// Widths of the fixed items; 0 for the others.
uint32_t fixed_width(kind k) {
    // These widths must agree with those put_date_time writes, since seal_second_run uses them to
    // predict how much cache a step needs.
    switch (k) {
        case kind::year:
            return 4;
        case kind::month:
        case kind::day:
        case kind::hour:
        case kind::minute:
        case kind::second:
            return 2;
        case kind::msecond:
            return 3;
        default:
            return 0;
    }
}

std::atomic<uint64_t> g_next_id{1};

// Copies of up to this many bytes move a fixed block: no branch on the length.
// Every source handed to bytes() has this many bytes readable from its start.
constexpr size_t k_block = 32;

// Value v has its two digits at offset 2 * v, so 42 is read from offset 84.
constexpr char k_pairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Appends to a prefix with the cuts of smart_log_msg's push functions: text is
// cut to the room left before the terminator, fixed-width items are skipped
// unless they fit whole.
struct prefix_writer {
    char* base;
    uint32_t len;

    // Measured against k_prefix_len whatever base points to. Each append leaves at least 1, the
    // terminator's byte; callers must start with len below k_prefix_len, or room() - 1 would wrap.
    uint32_t room() const { return smart_log_msg::k_prefix_len - len; }
    void bytes(const char* s, size_t n) {
        if (n <= k_block && room() > k_block) {
            std::memcpy(base + len, s, k_block); // past len only bytes a later item or the terminator covers
        } else {
            if (n >= room()) {
                n = room() - 1;
            }
            std::memcpy(base + len, s, n);
        }
        len += static_cast<uint32_t>(n);
    }
    void fixed(uint64_t v, uint32_t width) {
        // Equality is refused too, because the terminator needs one more byte.
        if (room() <= width) {
            return;
        }
        // Fills from the right, so 7 in width 2 gives "07". Higher digits that do not fit would be
        // dropped, which is why callers limit the value first.
        for (uint32_t i = width; i-- > 0; v /= 10) {
            base[len + i] = static_cast<char>('0' + v % 10);
        }
        len += width;
    }
    // Digits are written in place: a copy out of a buffer just written
    // piecewise would stall on the store forwarding.
    static char* put_digits(char* end, uint64_t v) {
        // Writes backwards from end and returns the first digit: 12345 is stored as 45, then 23,
        // then 1. Zero still yields one digit.
        while (v >= 100) {
            end -= 2;
            std::memcpy(end, k_pairs + (v % 100) * 2, 2);
            v /= 100;
        }
        if (v >= 10) {
            end -= 2;
            std::memcpy(end, k_pairs + v * 2, 2);
        } else {
            *--end = static_cast<char>('0' + v);
        }
        return end;
    }
    void decimal(uint64_t v) {
        // Digits are counted first so that put_digits can start from the number's final end
        // position.
        uint32_t n = 1;
        for (uint64_t t = v; t >= 10; t /= 10) {
            ++n;
        }
        // A 64-bit value has at most 20 digits, so it fits here with the terminator. Otherwise the
        // leading digits are kept: 12345 with room 4 becomes "123".
        if (room() > 20) {
            put_digits(base + len + n, v);
            len += n;
        } else {
            char tmp[20];
            const char* p = put_digits(tmp + sizeof(tmp), v);
            const size_t fit = n < room() - 1 ? n : room() - 1;
            std::memcpy(base + len, p, fit);
            len += static_cast<uint32_t>(fit);
        }
    }
    // strnlen bounds the scan for a field that fills its array without a terminator.
    void field(const char* s, size_t cap) { bytes(s, strnlen(s, cap)); }
    // An 8-byte name area: its length from one load, without a library call.
    void name8(const char (&s)[8]) {
        uint64_t v;
        std::memcpy(&v, s, sizeof(v));
        // Sets the top bit of zero bytes; higher bytes may be flagged wrongly, but the lowest flag
        // is exact. For "INFO" the first zero is byte 4, the lowest flag is bit 39, and 39 / 8
        // gives length 4 on a little-endian machine.
        const uint64_t zero = (v - 0x0101010101010101ULL) & ~v & 0x8080808080808080ULL;
        // The zero test is needed because __builtin_ctzll(0) is undefined; no zero byte means all
        // 8 are used.
        const size_t n = zero == 0 ? 8 : static_cast<size_t>(__builtin_ctzll(zero)) / 8;
        if (room() > sizeof(v)) {
            std::memcpy(base + len, &v, sizeof(v));
            len += static_cast<uint32_t>(n);
        } else {
            // With room at 8 or less, bytes() takes its exact-length branch, so it never reads a
            // 32-byte block from this 8-byte array.
            bytes(s, n);
        }
    }
};

uint64_t two_digits(uint64_t v) { return v < 100 ? v : 0; }
// A negative month turns into a huge unsigned value and so prints as 00, like any other value
// above 99.
uint64_t month_value(int32_t v) { return two_digits(static_cast<uint64_t>(v)); }
uint64_t year_value(int32_t y) { return y >= 1000 && y <= 9999 ? static_cast<uint64_t>(y) : 0; }

// The date and time up to the second: year, month, day, hour, minute, second.
constexpr size_t k_second_key = 6 * sizeof(int32_t);
// put_second_run compares these leading bytes with memcmp, so a field moved in front of
// millisecond would change what counts as the same second.
static_assert(offsetof(smart_tm, millisecond) == k_second_key, "the fields up to the second lead smart_tm");
static_assert(smart_log_msg::k_level_name_len == 8, "level names are read in one load");
static_assert(smart_log_msg::k_func_name_len >= k_block && smart_log_msg::k_text_len >= k_block,
              "fields read in blocks");
} // namespace

// Relaxed order is enough, as the ids only have to differ from one another.
pattern_formatter::pattern_formatter() : id_(g_next_id.fetch_add(1, std::memory_order_relaxed)) {}

// Adds to the steps already there; a second call extends the format instead of replacing it.
void pattern_formatter::compile_pattern(const char* pattern) {
    log_pattern_items items;
    compile(pattern, items);
    for (auto& it : items) {
        handle_flag(it.first, it.second);
    }
}

uint32_t pattern_formatter::literal_end() const {
    // Leaves out the zero padding of k_block bytes that handle_flag keeps behind the last text.
    return static_cast<uint32_t>(literals_.empty() ? 0 : literals_.size() - k_block);
}

void pattern_formatter::handle_flag(const std::string& name, const std::string& value) {
    if (name == "user") {
        // %(user) in a pattern arrives here with an empty value and is dropped.
        if (value.empty()) {
            return;
        }
        // Literal text rides on the step before it; the pool only grows at
        // its end, so the last step's text stays in one piece.
        if (steps_.empty()) {
            // Text at the very start has no item to follow, so it gets a step that prints no value
            // of its own.
            steps_.push_back({kind::literal, literal_end(), 0});
        }
        steps_.back().len += static_cast<uint32_t>(value.size());
        // The padding must go before the new text is added, or zeros would split the last step's
        // text. In "a%(bogus)b" the unknown item is dropped and both letters end up in one step of
        // length 2.
        literals_.resize(literal_end());
        literals_ += value;
        literals_.append(k_block, '\0'); // each text readable as one block

    } else {
        auto it = item_table().find(name);
        if (it == item_table().end()) {
            return;
        }
        steps_.push_back({it->second, literal_end(), 0});
    }
    // Repeated after each change, because added text can make the last step too wide for the
    // cache.
    seal_second_run();
}

// The leading per-second steps whose whole text fits the record's cache.
void pattern_formatter::seal_second_run() {
    // In "%(hour):%(minute):%(second).%(msecond)" the first three steps take 3 characters each,
    // and msecond ends the run. A step that does not fit ends it as well, since the cached text
    // must replace an unbroken start of the list.
    size_t n = 0;
    uint32_t width = 0;
    while (n < steps_.size() && per_second(steps_[n].k)) {
        const uint32_t w = fixed_width(steps_[n].k) + steps_[n].len;
        if (width + w > smart_log_msg::k_second_text_len) {
            break;
        }
        width += w;
        ++n;
    }
    second_run_ = n;
}

namespace {
// The items that change at most once a second.
void put_date_time(prefix_writer& w, pattern_formatter::kind k, const smart_tm& tm) {
    switch (k) {
        case kind::year:
            w.fixed(year_value(tm.year), 4);
            break;
        case kind::month:
            w.fixed(month_value(tm.month), 2);
            break;
        case kind::day:
            w.fixed(two_digits(tm.day), 2);
            break;
        case kind::hour:
            w.fixed(two_digits(tm.hour), 2);
            break;
        case kind::minute:
            w.fixed(two_digits(tm.minute), 2);
            break;
        case kind::second:
            w.fixed(two_digits(tm.second), 2);
            break;
        default:
            break;
    }
}
} // namespace

void pattern_formatter::put_second_run(smart_log_msg& m) {
    // Both tests are needed: another formatter may have filled this message's cache, and the time
    // may have moved on. A change in milliseconds alone keeps the cache valid.
    if (m.second_text_owner_ != id_ || std::memcmp(&m.second_text_tm_, &m.tm_, k_second_key) != 0) {
        prefix_writer w{m.second_text_, 0};
        for (size_t i = 0; i < second_run_; ++i) {
            const step& s = steps_[i];
            put_date_time(w, s.k, m.tm_);
            // Copies the exact length rather than calling bytes(), whose block copy could run past
            // k_second_text_len. seal_second_run has already limited the total.
            std::memcpy(w.base + w.len, literals_.data() + s.off, s.len);
            w.len += s.len;
        }
        m.second_text_len_ = w.len;
        m.second_text_tm_ = m.tm_;
        m.second_text_owner_ = id_;
    }
}

void pattern_formatter::format(smart_log_msg& m) {
    // Starts behind whatever the prefix already holds; nothing is reset here.
    prefix_writer w{m.prefix_, m.prefix_len_};
    size_t i = 0;
    if (second_run_ != 0) {
        put_second_run(m);
        // The fixed-size copy needs this much room even for a shorter text, and len then advances
        // only by the real length. With less room, i stays 0 and the steps run one by one with
        // their usual cuts.
        if (w.room() > smart_log_msg::k_second_text_len) { // whole, as the steps one by one would give it
            std::memcpy(w.base + w.len, m.second_text_, smart_log_msg::k_second_text_len);
            w.len += m.second_text_len_;
            i = second_run_;
        }
    }
    for (; i < steps_.size(); ++i) {
        const step& s = steps_[i];
        switch (s.k) {
            case kind::literal:
                break;
            case kind::msg:
                // A text longer than the room fills the prefix up to the terminator's byte, and
                // the later steps then add nothing.
                w.bytes(m.text_, m.text_len_);
                break;
            case kind::msecond:
                w.fixed(m.tm_.millisecond < 1000 ? m.tm_.millisecond : 0, 3);
                break;
            case kind::nsecond:
                w.decimal(m.tm_.nanosecond);
                break;
            case kind::file_name:
                w.field(m.file_name_, smart_log_msg::k_file_name_len);
                break;
            case kind::file_line:
                // Going through uint32_t keeps a negative value from widening to 20 digits; -1
                // prints as 4294967295.
                w.decimal(static_cast<uint32_t>(m.line_));
                break;
            case kind::fun_name:
                w.field(m.func_name_, smart_log_msg::k_func_name_len);
                break;
            case kind::thread_id:
                w.decimal(m.thread_id_);
                break;
            case kind::level:
                w.decimal(static_cast<uint32_t>(m.level_));
                break;
            case kind::level_name:
                w.name8(m.level_name_);
                break;
            case kind::module_id:
                w.decimal(m.module_id_);
                break;
            default:
                put_date_time(w, s.k, m.tm_);
                break;
        }
        w.bytes(literals_.data() + s.off, s.len);
    }
    m.prefix_len_ = w.len;
    // Points at the terminator, where the next append to the prefix continues.
    m.wpos_ = m.prefix_ + w.len;
    *m.wpos_ = 0;
}

} // namespace nm_tarn_api
