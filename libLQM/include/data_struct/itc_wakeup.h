#pragma once
// What a ring needs of a wake-up event: a signal after each publish, and the
// descriptor (or handle) the event owns. The reactor's notification event
// implements it; the rings know nothing above this. notify and get_fd: any
// thread; close and sync_unload: as the implementation says.

#include <cstdint>

#include "common/err_code.h"

namespace nm_tarn_api {

class itc_wakeup {
public:
    virtual ~itc_wakeup() = default;

    // Adds n to the event's count; the result is the implementation's.
    virtual int64_t notify(uint64_t n) = 0;
    // The descriptor or handle the event owns; -1 when none.
    virtual int get_fd() const = 0;
    // Asks the owner of the event to stop it.
    virtual error_code_t close() = 0;
    // Teardown after the owner's thread has ended.
    virtual void sync_unload() = 0;
};

} // namespace nm_tarn_api
