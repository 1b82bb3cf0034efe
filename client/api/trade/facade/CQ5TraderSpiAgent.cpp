#include "CQ5TraderSpiAgent.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <string_view>

#include "Q5FtdcTraderApiImp.h"
#include "exchange_ids.h"
#include "log/smart_log.h"
#include "pkg_array.h"
#include "trade_convert.h"
#include "trade_log.h"

namespace q5ftdcapi {

namespace {

constexpr const char* k_exchange_names[] = {"", "DCE", "CZCE", "SHFE", "CFFEX", "INE", "GFEX"};
constexpr std::uint8_t k_exchange_count = 6;
constexpr std::uint8_t k_trade_type_count = 4;

// The id text of entry (exchange, index) of a client-info notice: 24 of its 25 bytes.
const char* client_id_field(const ns_quarlo::pkg_client_info_nty& pkg, std::uint8_t exchange_id,
                            std::uint8_t index) noexcept {
    return exchange_id == k_exchange_gfex ? pkg.gfex_client_id_[index] : pkg.client_id_[exchange_id - 1][index];
}

std::uint64_t client_key_field(const ns_quarlo::pkg_client_info_nty& pkg, std::uint8_t exchange_id,
                               std::uint8_t index) noexcept {
    return exchange_id == k_exchange_gfex ? pkg.gfex_client_key_[index] : pkg.client_key_[exchange_id - 1][index];
}

// The variety code of an instrument: after the first blank, before the first decimal digit.
std::string_view variety_code_of(const char* instrument_id, std::size_t width) noexcept {
    std::string_view t(instrument_id, ::strnlen(instrument_id, width));
    const std::size_t blank = t.find(' ');
    if (blank != std::string_view::npos) {
        t.remove_prefix(blank + 1);
    }
    std::size_t n = 0;
    while (n < t.size() && (t[n] < '0' || t[n] > '9')) {
        ++n;
    }
    return t.substr(0, n);
}

// A variety code of at most 8 characters as one word: the bytes in order, zero-padded. Codes
// hold no NUL, so two codes share a word only when they are equal.
std::uint64_t variety_word(std::string_view code) noexcept {
    // Built in a register: a short copy into a stack word and a wide load of it stall.
    std::uint64_t w = 0;
    for (std::size_t i = 0; i < code.size(); ++i) {
        w |= static_cast<std::uint64_t>(static_cast<unsigned char>(code[i])) << (8 * i);
    }
    return w;
}

// The variety word of a whole instrument field read a word at a time: code with key set when no
// blank comes before the text's NUL, too_long for a code of more than 8 characters, blank when
// a blank comes first and the text needs variety_code_of. The lowest flagged byte of each mask
// below is exact (a borrow only runs upward from a true match), and only the lowest is used.
enum class word_read : std::uint8_t { code, too_long, blank };
word_read blankless_variety_word(const char (&instrument_id)[CQ5TraderSpiAgent::k_instrument_id_len],
                                 std::uint64_t& key) noexcept {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t highs = 0x8080808080808080ull;
    const auto flag = [](std::uint64_t x) noexcept { return (x - ones) & ~x & highs; }; // zero bytes
    constexpr std::size_t words = CQ5TraderSpiAgent::k_instrument_id_len / 8;
    static_assert(words * 8 == CQ5TraderSpiAgent::k_instrument_id_len, "the field is whole words");
    std::uint64_t first = 0;
    std::memcpy(&first, instrument_id, 8);
    std::uint64_t w = first;
    for (std::size_t i = 0;;) {
        const std::uint64_t nul = flag(w);
        const std::uint64_t blank = flag(w ^ (ones * ' '));
        if (blank != 0 && (nul == 0 || (blank & (0 - blank)) < (nul & (0 - nul)))) {
            return word_read::blank;
        }
        if (nul != 0 || ++i == words) {
            break;
        }
        std::memcpy(&w, instrument_id + 8 * i, 8);
    }
    // The code ends at the first digit or NUL; one in the first word cuts it there.
    const std::uint64_t digit = ((first ^ (ones * '0')) - ones * 10) & ~(first ^ (ones * '0')) & highs;
    const std::uint64_t stop = digit | flag(first);
    if (stop != 0) {
        const unsigned n = static_cast<unsigned>(__builtin_ctzll(stop)) / 8; // 0..7
        key = first & ((std::uint64_t{1} << (8 * n)) - 1);
        return word_read::code;
    }
    const char ninth = instrument_id[8];
    key = first;
    return ninth == '\0' || (ninth >= '0' && ninth <= '9') ? word_read::code : word_read::too_long;
#else
    (void)instrument_id;
    (void)key;
    return word_read::blank;
#endif
}

// Each thread keeps the answers of its latest lookups, tagged with the agent's serial and the
// directory version they were read at; a notice bumps the version, so a hit is always the
// answer the directory would give now. Plain data of the thread's own, zero at start.
struct variety_slot {
    std::uint64_t serial;
    std::uint64_t version;
    std::uint64_t code;
    std::uint8_t exchange_id;
};
struct client_slot {
    std::uint64_t serial;
    std::uint64_t version;
    std::uint32_t account_no;
    bool found;
    CQ5TraderSpiAgent::client_id_text text;
};
// Instruments of one order flow land in a few sets of four, replaced in turn.
constexpr std::size_t k_variety_sets = 16;
constexpr std::size_t k_variety_ways = 4;
struct variety_set {
    variety_slot ways[k_variety_ways];
    std::uint8_t next_victim;
};
struct lookup_cache {
    variety_set varieties[k_variety_sets];
    client_slot clients[k_exchange_count * k_trade_type_count];
};
thread_local lookup_cache t_lookup_cache;

std::atomic<std::uint64_t> g_next_agent_serial{1}; // 0 marks an empty slot

// This thread's slot of an in-range client id key.
client_slot& client_slot_of(std::uint8_t exchange_id, std::uint8_t trade_type_index) noexcept {
    return t_lookup_cache.clients[(exchange_id - 1) * k_trade_type_count + trade_type_index];
}

variety_set& variety_set_of(std::uint64_t code) noexcept {
    return t_lookup_cache.varieties[static_cast<std::size_t>((code * 0x9E3779B97F4A7C15ull) >> 60) % k_variety_sets];
}

} // namespace

CQ5TraderSpiAgent::CQ5TraderSpiAgent() : serial_(g_next_agent_serial.fetch_add(1, std::memory_order_relaxed)) {}

void CQ5TraderSpiAgent::changed_under_lock() noexcept {
    version_.store(version_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

void CQ5TraderSpiAgent::on_client_info_body(const void* body, std::size_t len) {
    if (body == nullptr || len < sizeof(ns_quarlo::pkg_client_info_nty)) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "[on_rtn_client_info] short body len:%zu\n", len);
        return;
    }
    on_rtn_client_info(static_cast<const ns_quarlo::pkg_client_info_nty*>(body));
}

void CQ5TraderSpiAgent::on_variety_info_body(const void* body, std::size_t len) {
    if (body == nullptr || len < sizeof(ns_quarlo::pkg_variety_info_nty)) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "[on_rtn_variety_info] short body len:%zu\n", len);
        return;
    }
    const auto records = ns_quarlo::records_of<ns_quarlo::pkg_variety_info_nty>(body, len);
    const std::vector<ns_quarlo::variety_info> varieties(records.begin(), records.end());
    on_rtn_variety_info(varieties, static_cast<const ns_quarlo::pkg_variety_info_nty*>(body)->end_flag);
}

void CQ5TraderSpiAgent::on_variety_status_body(const void* body, std::size_t len) {
    if (body == nullptr || len < sizeof(ns_quarlo::pkg_variety_status_rtn)) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "[on_rtn_variety_status] short body len:%zu\n", len);
        return;
    }
    on_rtn_variety_status(static_cast<const ns_quarlo::pkg_variety_status_rtn*>(body));
}

void CQ5TraderSpiAgent::on_rtn_client_info(const ns_quarlo::pkg_client_info_nty* pkg) {
    char account[13] = {};
    if (api_ != nullptr) {
        api_->copy_account_id(account);
    }
    SMART_LOG(LOG_LEVEL_DEBUG, k_trade_log_module, "[on_rtn_client_info] account_id:%s\n", account);
    if (pkg == nullptr) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "[on_rtn_client_info] input para is nullptr.\n");
        return;
    }
    // One copy of the notice, made before the lock, serves every key it brings first.
    const auto copy = std::make_shared<const ns_quarlo::pkg_client_info_nty>(*pkg);
    {
        std::lock_guard<byte_spin_lock> g(directory_lock_);
        for (std::uint8_t ex = 1; ex <= k_exchange_count; ++ex) {
            for (std::uint8_t i = 0; i < k_trade_type_count; ++i) {
                client_id_map_.emplace(client_key_field(*copy, ex, i), copy); // a known key keeps its first notice
            }
        }
        changed_under_lock();
    }
    for (std::uint8_t ex = 1; ex <= k_exchange_count; ++ex) {
        for (std::uint8_t i = 0; i < k_trade_type_count; ++i) {
            SMART_LOG(LOG_LEVEL_DEBUG, k_trade_log_module,
                      "[on_rtn_client_info] client_id_: %.24s, client_key : %llu, svrip : %.65s,     svrport : %u\n",
                      client_id_field(*copy, ex, i), static_cast<unsigned long long>(client_key_field(*copy, ex, i)),
                      copy->svr_ip_, static_cast<unsigned>(copy->svr_port_));
        }
    }
}

void CQ5TraderSpiAgent::on_rtn_variety_info(const std::vector<ns_quarlo::variety_info>& varieties,
                                            std::uint16_t end_flag) {
    SMART_LOG(LOG_LEVEL_DEBUG, k_trade_log_module, "[on_rtn_variety_info] end_flag:%u\n",
              static_cast<unsigned>(end_flag));
    for (const auto& v : varieties) {
        SMART_LOG(LOG_LEVEL_DEBUG, k_trade_log_module,
                  "[on_rtn_variety_info] vector element variety_id %.8s, exchange_id is %d\n", v.variety_id_,
                  static_cast<int>(v.exchange_id_));
    }
    std::lock_guard<byte_spin_lock> g(directory_lock_);
    for (const auto& v : varieties) {
        variety_map_[variety_word(std::string_view(v.variety_id_, ::strnlen(v.variety_id_, k_variety_code_len)))] =
            v.exchange_id_; // the latest notice wins
        if (api_ != nullptr && api_->warm_instrument_id_[0] == '\0') {
            std::memcpy(api_->warm_instrument_id_, v.variety_id_, k_variety_code_len);
        }
    }
    changed_under_lock();
}

void CQ5TraderSpiAgent::on_rtn_variety_status(const ns_quarlo::pkg_variety_status_rtn* pkg) {
    SMART_LOG(LOG_LEVEL_DEBUG, k_trade_log_module, "[on_rtn_variety_status] Start\n");
    if (pkg == nullptr || user_spi_ == nullptr) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "[on_rtn_variety_status] spi/param is null\n");
        return;
    }
    const std::string_view variety(pkg->variety_id_, ::strnlen(pkg->variety_id_, sizeof(pkg->variety_id_)));
    SMART_LOG(LOG_LEVEL_DEBUG, k_trade_log_module,
              "[on_rtn_variety_status] ex_id:%u, variety_id:%.*s, status:%d, variety_type_:%d\n",
              static_cast<unsigned>(pkg->exchange_id_), static_cast<int>(variety.size()), variety.data(),
              static_cast<int>(pkg->variety_status_), static_cast<int>(pkg->variety_type_));

    CQ5FtdcExchangeStatusRtnField rtn;
    std::memset(&rtn, 0, sizeof(rtn));
    const char* ex_name = get_exchange_str(pkg->exchange_id_);
    std::memcpy(rtn.ExchangeID, ex_name, ::strnlen(ex_name, sizeof(rtn.ExchangeID)));

    const char* suffix = nullptr;
    switch (pkg->variety_type_) {
        case 1:
            suffix = "";
            break;
        case 2:
            suffix = "-O";
            break;
        case 3:
            suffix = "-TAS";
            break;
        default:
            SMART_LOG(LOG_LEVEL_WARN, k_trade_log_module, "variety_type<%u> \n",
                      static_cast<unsigned>(pkg->variety_type_));
            break;
    }
    if (suffix != nullptr) {
        // At most 9 + 4 characters: the field's NUL stays.
        std::memcpy(rtn.VarietyID, variety.data(), variety.size());
        std::memcpy(rtn.VarietyID + variety.size(), suffix, std::strlen(suffix));
    }
    rtn.ExchangeStatus = variety_status_of(pkg->variety_status_);
    user_spi_->OnRtnExchangeStatus(&rtn);
    SMART_LOG(LOG_LEVEL_DEBUG, k_trade_log_module, "[on_rtn_variety_status] End\n");
}

std::uint8_t CQ5TraderSpiAgent::get_exchange_id(const char* instrument_id) const {
    if (instrument_id == nullptr) {
        return 0;
    }
    const std::string_view code = variety_code_of(instrument_id, k_instrument_id_len);
    if (code.size() > k_variety_code_len) {
        return 0; // longer than any stored code
    }
    return exchange_id_of_code(variety_word(code));
}

std::uint8_t CQ5TraderSpiAgent::field_exchange_id(const char (&instrument_id)[k_instrument_id_len]) const {
    std::uint64_t key = 0;
    switch (blankless_variety_word(instrument_id, key)) {
        case word_read::blank:
            return get_exchange_id(instrument_id);
        case word_read::too_long:
            return 0; // longer than any stored code
        case word_read::code:
            break;
    }
    return exchange_id_of_code(key);
}

std::uint8_t CQ5TraderSpiAgent::exchange_id_of_code(std::uint64_t key) const {
    // Relaxed: the cache is this thread's own; the version only says whether an entry is current.
    const std::uint64_t version = version_.load(std::memory_order_relaxed);
    variety_set& set = variety_set_of(key);
    const variety_slot* hit = nullptr;
    for (const variety_slot& w : set.ways) {
        if (w.serial == serial_ && w.code == key && w.version == version) {
            hit = &w;
            break;
        }
    }
    std::uint8_t exchange_id = 0;
    if (hit != nullptr) {
        exchange_id = hit->exchange_id;
    } else {
        std::lock_guard<byte_spin_lock> g(directory_lock_);
        const auto it = variety_map_.find(key);
        if (it != variety_map_.end()) {
            exchange_id = it->second;
        }
        set.ways[set.next_victim] = variety_slot{serial_, version_.load(std::memory_order_relaxed), key, exchange_id};
        set.next_victim = static_cast<std::uint8_t>((set.next_victim + 1) % k_variety_ways);
    }
    if (exchange_id != 0) {
        SMART_LOG(LOG_LEVEL_DEBUG, k_trade_log_module, "[get_exchange_id] exchange_id is %d.\n",
                  static_cast<int>(exchange_id));
    }
    return exchange_id;
}

const char* CQ5TraderSpiAgent::get_client_id(std::uint32_t account_no, std::uint8_t exchange_id,
                                             std::uint8_t trade_type_index, client_id_text& out) const {
    const char* text = cached_client_id(account_no, exchange_id, trade_type_index);
    if (text == nullptr) {
        return nullptr;
    }
    std::memcpy(out, text, sizeof(out));
    return out;
}

// Out of range, no stored entry can be indexed: refused before any lookup.
inline bool client_key_in_range(std::uint8_t exchange_id, std::uint8_t trade_type_index) {
    return exchange_id >= 1 && exchange_id <= k_exchange_count && trade_type_index < k_trade_type_count;
}

// This thread's cached slot of an in-range key, filled from the directory when stale.
inline const char* CQ5TraderSpiAgent::client_slot_text(std::uint32_t account_no, std::uint8_t exchange_id,
                                                       std::uint8_t trade_type_index) const {
    const client_slot& slot = client_slot_of(exchange_id, trade_type_index);
    if (slot.serial != serial_ || slot.account_no != account_no ||
        slot.version != version_.load(std::memory_order_relaxed)) {
        return fill_client_slot(account_no, exchange_id, trade_type_index);
    }
    return slot.found ? slot.text : nullptr;
}

const char* CQ5TraderSpiAgent::fill_client_slot(std::uint32_t account_no, std::uint8_t exchange_id,
                                                std::uint8_t trade_type_index) const {
    client_slot& slot = client_slot_of(exchange_id, trade_type_index);
    std::lock_guard<byte_spin_lock> g(directory_lock_);
    slot.serial = serial_;
    slot.version = version_.load(std::memory_order_relaxed);
    slot.account_no = account_no;
    const auto it = client_id_map_.find(client_key(account_no, exchange_id, trade_type_index));
    slot.found = it != client_id_map_.end();
    std::memset(slot.text, 0, sizeof(slot.text));
    if (slot.found) {
        const char* text = client_id_field(*it->second, exchange_id, trade_type_index);
        std::memcpy(slot.text, text, ::strnlen(text, k_client_id_len));
    }
    return slot.found ? slot.text : nullptr;
}

const char* CQ5TraderSpiAgent::traced_client_id(std::uint32_t account_no, std::uint8_t exchange_id,
                                                std::uint8_t trade_type_index) const {
    SMART_LOG(LOG_LEVEL_DEBUG, k_trade_log_module, "[get_client_id] exchange_id is %u, trade_type_index is %u\n",
              static_cast<unsigned>(exchange_id), static_cast<unsigned>(trade_type_index));
    if (!client_key_in_range(exchange_id, trade_type_index)) {
        return nullptr;
    }
    SMART_LOG(LOG_LEVEL_DEBUG, k_trade_log_module, "[get_client_id] client_key is %ju\n",
              static_cast<std::uintmax_t>(client_key(account_no, exchange_id, trade_type_index)));
    const char* text = client_slot_text(account_no, exchange_id, trade_type_index);
    if (text != nullptr) {
        SMART_LOG(LOG_LEVEL_DEBUG, k_trade_log_module, "[get_client_id] ex_id<%u> client_id is<%s>\n",
                  static_cast<unsigned>(exchange_id), text);
    }
    return text;
}

const char* CQ5TraderSpiAgent::cached_client_id(std::uint32_t account_no, std::uint8_t exchange_id,
                                                std::uint8_t trade_type_index) const {
    // The traced lookup apart, so the order path's lookup makes no call of its own.
    if (SMART_LOG_ON(LOG_LEVEL_DEBUG)) {
        return traced_client_id(account_no, exchange_id, trade_type_index);
    }
    return client_key_in_range(exchange_id, trade_type_index)
               ? client_slot_text(account_no, exchange_id, trade_type_index)
               : nullptr;
}

std::uint8_t CQ5TraderSpiAgent::get_exchange_id_by_name(const char* name) noexcept {
    if (name == nullptr) {
        return 0;
    }
    const std::size_t n = ::strnlen(name, k_exchange_name_len);
    if (n == k_exchange_name_len) {
        return 0; // no NUL within the field
    }
    const std::string_view t(name, n);
    for (std::uint8_t id = 1; id <= k_exchange_count; ++id) {
        if (t == k_exchange_names[id]) {
            return id;
        }
    }
    return 0;
}

const char* CQ5TraderSpiAgent::get_exchange_str(std::uint8_t exchange_id) noexcept {
    return exchange_id <= k_exchange_count ? k_exchange_names[exchange_id] : "";
}

void CQ5TraderSpiAgent::copy_warm_instrument_id(char (&out)[k_instrument_id_len]) const {
    std::lock_guard<byte_spin_lock> g(directory_lock_);
    if (api_ == nullptr) {
        std::memset(out, 0, sizeof(out));
        return;
    }
    std::memcpy(out, api_->warm_instrument_id_, sizeof(out));
}

} // namespace q5ftdcapi
