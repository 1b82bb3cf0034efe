#pragma once
// Every log text, recorded so a test or a fuzzer can say what was, or was not, logged.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "log/log_target.h"
#include "log/smart_log.h"

namespace korva_test {

class capture_target : public nm_tarn_api::target::log_target {
public:
    void log(nm_tarn_api::smart_log_msg& msg) override {
        {
            std::lock_guard<std::mutex> lk(mu_);
            lines_.emplace_back(msg.text_, static_cast<size_t>(msg.text_len_));
        }
        if (!armed_.load(std::memory_order_acquire)) {
            return;
        }
        const std::string line(msg.text_, static_cast<size_t>(msg.text_len_));
        std::unique_lock<std::mutex> hk(hold_mu_);
        if (armed_.load(std::memory_order_relaxed) && line.find(hold_text_) != std::string::npos) {
            armed_.store(false, std::memory_order_relaxed);
            held_ = true;
            hold_cv_.notify_all();
            hold_cv_.wait(hk, [this] { return !held_; });
        }
    }
    void close() override {}
    void _flush() override {}

    void clear() {
        std::lock_guard<std::mutex> lk(mu_);
        lines_.clear();
    }
    bool contains(const std::string& text) {
        std::lock_guard<std::mutex> lk(mu_);
        for (const auto& l : lines_) {
            if (l.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    size_t count(const std::string& text) {
        std::lock_guard<std::mutex> lk(mu_);
        size_t n = 0;
        for (const auto& l : lines_) {
            n += l.find(text) != std::string::npos ? 1 : 0;
        }
        return n;
    }
    size_t size() {
        std::lock_guard<std::mutex> lk(mu_);
        return lines_.size();
    }
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> lk(mu_);
        return lines_;
    }

    // The next thread to log a text containing text waits inside the log call, after the line
    // is recorded, until release(): a test's hold on a thread at a known step.
    void hold_at(const std::string& text) {
        std::lock_guard<std::mutex> lk(hold_mu_);
        hold_text_ = text;
        armed_.store(true, std::memory_order_release);
    }
    bool wait_held(std::chrono::milliseconds d) {
        std::unique_lock<std::mutex> lk(hold_mu_);
        return hold_cv_.wait_for(lk, d, [this] { return held_; });
    }
    // Lets the held thread go on, and disarms a hold not reached yet.
    void release() {
        std::lock_guard<std::mutex> lk(hold_mu_);
        armed_.store(false, std::memory_order_relaxed);
        held_ = false;
        hold_cv_.notify_all();
    }

private:
    std::mutex mu_;
    std::vector<std::string> lines_;
    std::mutex hold_mu_;
    std::condition_variable hold_cv_;
    std::string hold_text_;
    std::atomic<bool> armed_{false};
    bool held_ = false;
};

} // namespace korva_test
