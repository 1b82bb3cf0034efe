#pragma once
// Logging for the fuzzers: off, so an input's time goes to the code under test.

#include "log/smart_log.h"

namespace korva_test {

// Above every level: the call sites test the level first, so nothing is formatted or written.
inline void fuzz_logging_off() {
    nm_tarn_api::singleton<nm_tarn_api::smart_log_handler, 0>::inst()->set_log_level(LOG_LEVEL_CHECK + 1,
                                                                                     LOG_LEVEL_CHECK + 1);
}

} // namespace korva_test
