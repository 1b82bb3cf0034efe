#pragma once
// The quote protocol's package table: tid, direction, smallest body and how a
// request's slot is sized. Slots and the receive length check read it, and
// every body size comes from the record type itself.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "pkg_quot.h"

namespace ns_quarlo {

inline constexpr std::uint32_t k_quot_hdr_size = 44;

enum class quot_slot : std::uint8_t {
    none,      // an answer or push: no slot
    fixed,     // 44 + body, n ignored
    contracts, // 61 + 136 n, body_len_ = 17 + 136 n
    text,      // 62 + n (n = text + NUL), body_len_ = 18 + n
};

struct quot_pkg_desc {
    std::uint32_t tid;
    const char* name;
    bool request;
    std::uint32_t body; // a request's full body, an answer's smallest
    quot_slot slot;
    std::uint8_t body_len_at; // offset of body_len_ in the body, 0 where there is none
    std::uint32_t record;     // size of one record behind an answer's head, else 0
};

inline constexpr quot_pkg_desc quot_catalogue[] = {
    {2052, "pkg_order_sub_mkt_data_req", true, sizeof(pkg_order_sub_mkt_data_req), quot_slot::contracts, 9, 0},
    {2053, "pkg_order_sub_mkt_data_rsp", false, sizeof(pkg_order_sub_mkt_data_rsp), quot_slot::none, 0,
     sizeof(mkt_contract_rsp)},
    {2055, "pkg_quot_login_req", true, sizeof(pkg_quot_login_req), quot_slot::fixed, 0, 0},
    {2056, "pkg_quot_login_rsp", false, sizeof(pkg_quot_login_rsp), quot_slot::none, 0, 0},
    {2057, "pkg_quot_logout_req", true, sizeof(pkg_quot_logout_req), quot_slot::fixed, 0, 0},
    {2058, "pkg_quot_logout_rsp", false, sizeof(pkg_quot_logout_rsp), quot_slot::none, 0, 0},
    {2061, "pkg_quot_unsubscribe_req", true, sizeof(pkg_quot_unsubscribe_req), quot_slot::contracts, 8, 0},
    {2062, "pkg_quot_unsubscribe_rsp", false, sizeof(pkg_quot_unsubscribe_rsp), quot_slot::none, 0,
     sizeof(mkt_contract_rsp)},
    {2070, "pkg_tradingday_req", true, sizeof(pkg_tradingday_req), quot_slot::fixed, 0, 0},
    {2071, "pkg_tradingday_rsp", false, sizeof(pkg_tradingday_rsp), quot_slot::none, 0, 0},
    {2082, "pkg_mkt_quot_data_batch_rtn", false, sizeof(pkg_mkt_quot_data_batch_rtn), quot_slot::none, 0,
     sizeof(mkt_quot_data_rtn)},
    {2084, "pkg_order_qry_mkt_data_req", true, sizeof(pkg_order_qry_mkt_data_req), quot_slot::contracts, 9, 0},
    {2085, "pkg_order_qry_mkt_data_rsp", false, sizeof(pkg_order_qry_mkt_data_rsp), quot_slot::none, 0,
     sizeof(mkt_contract_rsp)},
    {2086, "pkg_quot_qry_data_batch_rtn", false, sizeof(pkg_quot_qry_data_batch_rtn), quot_slot::none, 0,
     sizeof(mkt_quot_data_rtn)},
    {2089, "pkg_sub_mkt_req", true, sizeof(pkg_sub_mkt_req), quot_slot::text, 10, 0},
    {2090, "pkg_unsub_mkt_req", true, sizeof(pkg_unsub_mkt_req), quot_slot::text, 10, 0},
    {2091, "pkg_sub_mkt_rsp", false, sizeof(pkg_sub_mkt_rsp), quot_slot::none, 0, 0},
    {2092, "pkg_unsub_mkt_rsp", false, sizeof(pkg_unsub_mkt_rsp), quot_slot::none, 0, 0},
};
inline constexpr std::size_t quot_catalogue_size = sizeof(quot_catalogue) / sizeof(quot_catalogue[0]);
static_assert(quot_catalogue_size == 18);

constexpr bool quot_tids_unique() {
    for (std::size_t i = 0; i < quot_catalogue_size; ++i) {
        for (std::size_t j = i + 1; j < quot_catalogue_size; ++j) {
            if (quot_catalogue[i].tid == quot_catalogue[j].tid) {
                return false;
            }
        }
    }
    return true;
}
static_assert(quot_tids_unique(), "one row per tid");

// The row of a tid, or quot_catalogue_size. By index, not pointer: the
// sanitizers' null checks are not constant expressions.
constexpr std::size_t quot_pkg_index(std::uint32_t tid) {
    for (std::size_t i = 0; i < quot_catalogue_size; ++i) {
        if (quot_catalogue[i].tid == tid) {
            return i;
        }
    }
    return quot_catalogue_size;
}

inline const quot_pkg_desc* find_quot_pkg(std::uint32_t tid) {
    const std::size_t i = quot_pkg_index(tid);
    return i < quot_catalogue_size ? &quot_catalogue[i] : nullptr;
}

// The slot of a request for n items: its size and its body_len_ value, both 0
// for a tid without a slot. 64-bit so that no n wraps into a small slot.
struct quot_slot_size {
    std::uint64_t slot;
    std::uint64_t body_len;
};

constexpr quot_slot_size quot_request_slot(std::uint32_t tid, std::uint32_t n) {
    const std::size_t i = quot_pkg_index(tid);
    if (i == quot_catalogue_size || !quot_catalogue[i].request) {
        return {0, 0};
    }
    const quot_pkg_desc d = quot_catalogue[i];
    switch (d.slot) {
        case quot_slot::fixed:
            return {k_quot_hdr_size + d.body, 0};
        case quot_slot::contracts: {
            const std::uint64_t body = 17 + std::uint64_t{sizeof(mkt_contract_req)} * n;
            return {k_quot_hdr_size + body, body};
        }
        case quot_slot::text: {
            const std::uint64_t body = 18 + std::uint64_t{n};
            return {k_quot_hdr_size + body, body};
        }
        case quot_slot::none:
            break;
    }
    return {0, 0};
}
static_assert(quot_request_slot(2052, 6).slot == 877 && quot_request_slot(2052, 6).body_len == 833);
static_assert(quot_request_slot(2055, 99).slot == 217);
static_assert(quot_request_slot(2057, 0).slot == 61);
static_assert(quot_request_slot(2070, 0).slot == 55);
static_assert(quot_request_slot(2089, 1).slot == 63 && quot_request_slot(2089, 1).body_len == 19);
static_assert(quot_request_slot(2053, 1).slot == 0);

// Records a batch body really holds behind a head of head_len bytes: the count
// it promises, cut to what len can carry.
constexpr std::uint32_t quot_records_fit(std::uint32_t len, std::uint32_t head_len, std::uint32_t record) {
    return len < head_len || record == 0 ? 0 : (len - head_len) / record;
}

// A packed field by its offset: no reference to a misaligned member is formed.
template <class T>
T read_at(const void* base, std::size_t off) {
    T v;
    std::memcpy(&v, static_cast<const std::uint8_t*>(base) + off, sizeof(v));
    return v;
}

} // namespace ns_quarlo
