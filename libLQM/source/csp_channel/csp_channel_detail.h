#pragma once
// File-local helpers shared by the socket channel's sources.
#include <cerrno>
#include <cstdint>

#include "common/sys_posix.h"

namespace nm_tarn_api {

namespace {

constexpr uint64_t k_input_align = 4096;

inline uint32_t cur_tid() { return get_cur_thread_id(); }

inline bool is_would_block(int err) { return err == EAGAIN || err == EWOULDBLOCK; }

} // namespace

} // namespace nm_tarn_api
