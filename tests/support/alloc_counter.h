#pragma once
// Heap allocation counts of a test program that links alloc_counter.cpp, which
// replaces the global operator new. Any thread.

// Allocations of every thread since the program started.
long allocation_count();
// Allocations of the calling thread since it started.
long thread_allocation_count();
// Bytes asked of operator new by every thread since the program started.
long long allocated_bytes();
