#pragma once
// Runs a step on the thread that turns an engine and waits for it, so that a
// caller on another thread never races the handlers the engine runs.
//
// On the engine thread itself the step runs at once. An engine that does not
// turn (not started yet, or stopped) cannot run it: after the wait (a second
// for an engine that never turned) the caller takes the step back and runs it.

#include <chrono>
#include <functional>
#include <memory>

namespace nm_tarn_api {

class events_engine;

// The engine's thread, by kernel id (false before the engine's first turn).
bool on_engine_thread(const events_engine& ee);

// fn runs exactly once, on the engine thread or, after the wait, on this one.
void run_on_engine(const std::shared_ptr<events_engine>& ee, const std::function<void()>& fn,
                   std::chrono::milliseconds wait = std::chrono::milliseconds(10000));

} // namespace nm_tarn_api
