// Counts heap allocations and their bytes, so that a test can see a log call make none. Kept in
// its own file so no new-expression is seen next to the replacement.
#include <atomic>
#include <cstdlib>
#include <new>

#include "alloc_counter.h"

static std::atomic<long> g_allocs{0};
static thread_local long t_allocs = 0;
static std::atomic<long long> g_bytes{0};

long allocation_count() { return g_allocs.load(std::memory_order_relaxed); }
long thread_allocation_count() { return t_allocs; }
long long allocated_bytes() { return g_bytes.load(std::memory_order_relaxed); }

void* operator new(std::size_t n) {
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    g_bytes.fetch_add(static_cast<long long>(n), std::memory_order_relaxed);
    ++t_allocs;
    if (void* p = std::malloc(n ? n : 1)) {
        return p;
    }
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
// Every other form too, so that no allocation pairs the library's new with this delete.
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    g_bytes.fetch_add(static_cast<long long>(n), std::memory_order_relaxed);
    ++t_allocs;
    return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
