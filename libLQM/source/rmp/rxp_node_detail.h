#pragma once
// What the pieces of rxp_node share.

#include <cstdint>

namespace nm_tarn_api {
namespace rxp_node_detail {

constexpr uint64_t k_none = ~0ULL;
inline uintmax_t ju(uint64_t v) { return static_cast<uintmax_t>(v); }

} // namespace rxp_node_detail
} // namespace nm_tarn_api
