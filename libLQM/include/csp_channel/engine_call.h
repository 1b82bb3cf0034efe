#pragma once
// Runs a step on the thread that turns an engine and waits for it, so that a
// caller on another thread never races the handlers the engine runs.
//
// On the engine thread itself the step runs at once, and so it does on the
// caller when no thread turns the engine: none is expected and none has turned
// it yet, or the one that turned it has ended (events_engine's thread mark;
// a thread that ends while a step waits for it leaves the step to the caller).
// While the engine thread lives the caller waits for it, however long it takes,
// with an ERR line at each bound (10 s) saying how long and whether the engine
// has taken the step. It waits rather than fail the call: the steps include a
// reliable channel's close and unload and others that return nothing, and a
// caller told that a step failed could only free what the engine still uses; a
// hung engine thread is a fault of the handler it is in, which the ERR lines
// point at.

#include <chrono>
#include <functional>
#include <memory>

namespace nm_tarn_api {

class event_base;
class events_engine;

// The engine's thread, by kernel id (false before the engine's first turn).
bool on_engine_thread(const events_engine& ee);

// fn runs exactly once, on the engine thread or, when no thread turns the engine, on this one.
void run_on_engine(const std::shared_ptr<events_engine>& ee, const std::function<void()>& fn);

// Test-only: the bound between two ERR lines of a waiting caller; 0 gives back the 10 s.
void set_engine_call_bound(std::chrono::milliseconds bound);

// After a close asked of a handler on the engine: waits, a second at most, for
// the engine's close step, so that what the handler held is given back. Never
// waits on the engine thread itself, which runs that step only after this
// returns. True once the step ran.
bool wait_close_step(const std::shared_ptr<events_engine>& ee, const event_base& h);

} // namespace nm_tarn_api
