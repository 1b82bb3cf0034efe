#pragma once
// A bounded wait on a condition, polled every millisecond.

#include <chrono>
#include <functional>
#include <thread>

namespace korva_test {

inline bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds d) {
    const auto end = std::chrono::steady_clock::now() + d;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace korva_test
