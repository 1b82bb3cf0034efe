#include <gtest/gtest.h>

#include "common/err_code.h"

// The status numbers are compared by callers and peers; they must not move.
TEST(StatusCodes, FixedValues) {
    using namespace nm_tarn_api;
    static_assert(E_OK == 0 && E_BAD_ARG == 2 && E_SYS_CALL == 4 && E_NO_MEMORY == 10);
    static_assert(E_CONNECT_TIMEOUT == 12 && E_ALREADY_PRESENT == 16 && E_WRONG_STATE == 20);
    static_assert(E_READERS_ATTACHED == 63 && E_NO_FREE_BLOCK == 64 && E_DATA_TOO_LONG == 65);
    static_assert(E_GROWTH_LIMIT == 76 && E_BLOCK_COUNT_MAX == 77);
    error_code_t ok = E_OK;
    EXPECT_EQ(0, static_cast<int>(ok));
}
