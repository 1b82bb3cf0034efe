#pragma once
// Whether the caller runs on an engine's thread: the one place a native layer
// must not wait for that thread.

#include <cstdint>
#include <memory>

#include "common/sys_posix.h"
#include "event_engine/events_engine.h"
#include "single_engine/single_engine.h"

namespace q5_api {

inline bool on_engine_thread_of(const std::shared_ptr<nm_tarn_api::single_engine>& engine) {
    if (!engine || !engine->get_engine()) {
        return false;
    }
    return engine->get_engine()->get_thread_id() == nm_tarn_api::get_cur_thread_id();
}

} // namespace q5_api
