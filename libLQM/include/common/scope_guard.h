#pragma once
// A clean-up that runs on every return path unless dismissed. Used on the thread
// that made it.
#include <functional>
#include <utility>

namespace nm_tarn_api {

// Runs a clean-up on every return path unless dismissed.
class scope_guard {
public:
    explicit scope_guard(std::function<void()> fn) : fn_(std::move(fn)) {}
    ~scope_guard() {
        if (dismissed_ || !fn_) {
            return;
        }
        try {
            fn_();
        } catch (...) {
            // a destructor must not throw
        }
    }
    scope_guard(const scope_guard&) = delete;
    scope_guard& operator=(const scope_guard&) = delete;

    void dismiss() { dismissed_ = true; }

private:
    std::function<void()> fn_;
    bool dismissed_ = false;
};

} // namespace nm_tarn_api
