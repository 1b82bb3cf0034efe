#pragma once
// Whether the caller runs on an engine's thread: the one place a native layer
// must not wait for that thread.

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <memory>

#include "event_engine/events_engine.h"
#include "single_engine/single_engine.h"

namespace q5_api {

inline bool on_engine_thread_of(const std::shared_ptr<nm_tarn_api::single_engine>& engine) {
    if (!engine || !engine->get_engine()) {
        return false;
    }
    return engine->get_engine()->get_thread_id() == static_cast<std::uint32_t>(::syscall(SYS_gettid));
}

} // namespace q5_api
