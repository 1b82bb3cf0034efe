/*
 * Checks how the two memory holders round a request, what they report after release, and how
 * mem_mgr answers calls made out of order. A mem_mgr goes through open, use and close, and a
 * second open is refused until close has reset it, even when the first open failed. The buffer
 * takes its size by reference and hands back the rounded one. The sanitizer hooks at the top let
 * the failing allocation return null, so that path can be tested in sanitizer builds as well.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "memory/inner_tmp_buffer.h"
#include "memory/mem_mgr.h"

using namespace nm_tarn_api;

// The out-of-memory paths need a null result, not a sanitizer report.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
    return "allocator_may_return_null=1";
}
extern "C" __attribute__((visibility("default"), used)) const char* __tsan_default_options() {
    return "allocator_may_return_null=1";
}

TEST(MemMgr, OpenRoundsSizeAndAlignment) {
    struct Case {
        uint64_t size, align, want_size, want_align;
    } cases[] = {
        {1, 1, 8, 8},       // alignment at least 8
        {100, 64, 128, 64}, // size a multiple of the alignment
        {100, 48, 128, 64}, // alignment rounded up to a power of two
        {4096, 1024, 4096, 1024},
    };
    for (const auto& c : cases) {
        mem_mgr m;
        // The rounded alignment is applied to the size: 48 becomes 64, and 100 bytes then become
        // 128. This open passes true, and the loop below expects zero in each byte up to the
        // rounded size.
        ASSERT_EQ(E_OK, m.open(c.size, c.align, true)) << c.size;
        EXPECT_EQ(c.want_size, m.get_size());
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(m.get_data()) % c.want_align);
        const auto* p = static_cast<const unsigned char*>(m.get_data());
        for (uint64_t i = 0; i < m.get_size(); ++i) {
            ASSERT_EQ(0, p[i]);
        }
        EXPECT_EQ(E_OK, m.close());
        EXPECT_EQ(nullptr, m.get_data());
        EXPECT_EQ(0u, m.get_size());
    }
}

TEST(MemMgr, Refusals) {
    mem_mgr m;
    EXPECT_EQ(E_NOT_OPEN, m.close());
    EXPECT_EQ(E_BAD_ARG, m.open(0, 8, false));
    ASSERT_EQ(E_OK, m.open(64, 8, false));
    EXPECT_EQ(E_ALREADY_PRESENT, m.open(64, 8, false));
}

TEST(MemMgr, FailedOpenCanBeRetriedAfterClose) {
    mem_mgr m;
    // 1 << 62 is already a multiple of 64, so rounding leaves it unchanged and the size check
    // below can compare with the request.
    EXPECT_EQ(E_NO_MEMORY, m.open(1ULL << 62, 64, false));
    EXPECT_EQ(nullptr, m.get_data());
    EXPECT_EQ(1ULL << 62, m.get_size()); // keeps the rounded size
    EXPECT_EQ(E_ALREADY_PRESENT, m.open(64, 8, false));
    // Close reports that nothing was open, yet it still clears what the failed open left behind;
    // without this call the next open would be refused too.
    EXPECT_EQ(E_NOT_OPEN, m.close());
    EXPECT_EQ(E_OK, m.open(64, 8, false));
}

TEST(InnerTmpBuffer, SizesAndRelease) {
    struct Case {
        // Sizes go up to a power of two, with 4096 as the least: 4096 stays, 4097 becomes 8192 and
        // 70000 becomes 131072.
        uint32_t ask, want;
    } cases[] = {{0, 4096}, {100, 4096}, {4095, 4096}, {4096, 4096}, {4097, 8192}, {70000, 131072}};
    for (const auto& c : cases) {
        inner_tmp_buffer b;
        uint32_t size = c.ask;
        b.alloc_buf(size);
        ASSERT_NE(nullptr, b.data_);
        EXPECT_EQ(c.want, size) << c.ask;
        EXPECT_EQ(c.want, b.size_);
        // Writes the last byte of the rounded size, index 4095 for a request of 100, to show that
        // the extra room is really there.
        b.data_[b.size_ - 1] = 1;
        b.free_buf();
        EXPECT_EQ(nullptr, b.data_);
        EXPECT_EQ(0u, b.size_);
        // A second release of an emptied buffer has to be harmless.
        b.free_buf();
    }
}
