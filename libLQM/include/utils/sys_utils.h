#pragma once
// Descriptor flags and CPU pinning of the process and of threads.

#include <cstdint>
#include <thread>
#include <vector>

#include "common/err_code.h"

namespace nm_tarn_api {

// Clears O_NONBLOCK when blocking is true, sets it otherwise; E_SYS_CALL when fcntl fails.
error_code_t set_block_flag(int fd, bool blocking);

// Pins to the one core cpu; a cpu outside 0..1023 gives an empty mask, which the
// system refuses, so the affinity stays as it was (the failure is reported).
void bind_proc_to_cpu(int cpu);
void bind_thread_to_cpu(int cpu);
void bind_thread_to_cpu(std::thread* t, int cpu);

// Pins the calling thread to every listed core (those above 1023 are skipped);
// 0 on success, 1 when the system refuses the set.
uint32_t this_thread_set_cores(const std::vector<uint16_t>& cores);

[[noreturn]] void thread_exit();

} // namespace nm_tarn_api
