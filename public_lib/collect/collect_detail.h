#pragma once

#include <cstdint>

// Seam for tests: the final SM4-CBC and Base64 step of the collector.
// Set before collecting.
namespace korva_collect_detail {
using outer_encrypt_fn = int (*)(int type, const std::uint8_t* key, std::uint8_t* input, int input_size,
                                 std::uint8_t* output, int* output_size);
extern outer_encrypt_fn g_outer_encrypt;
} // namespace korva_collect_detail
