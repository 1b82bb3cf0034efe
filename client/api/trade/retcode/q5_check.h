#pragma once
// A failed check of a call's arguments or state, logged as a warning under the caller's module
// before the call returns its code.
#include "log/smart_log.h"

#define Q5_CHECK(module, expr) SMART_LOG(LOG_LEVEL_WARN, module, "check[%s] err \n", expr)
#define Q5_CHECK_VAL(module, expr, v) \
    SMART_LOG(LOG_LEVEL_WARN, module, "check[%s] err val=%u\n", expr, static_cast<unsigned>(v))
