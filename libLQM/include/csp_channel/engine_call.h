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

class event_base;
class events_engine;

// The engine's thread, by kernel id (false before the engine's first turn).
bool on_engine_thread(const events_engine& ee);

// fn runs exactly once, on the engine thread or, after the wait, on this one.
void run_on_engine(const std::shared_ptr<events_engine>& ee, const std::function<void()>& fn,
                   std::chrono::milliseconds wait = std::chrono::milliseconds(10000));

// After a close asked of a handler on the engine: waits, a second at most, for
// the engine's close step, so that what the handler held is given back. Never
// waits on the engine thread itself, which runs that step only after this
// returns. True once the step ran.
bool wait_close_step(const std::shared_ptr<events_engine>& ee, const event_base& h);

} // namespace nm_tarn_api
