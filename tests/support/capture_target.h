#pragma once
// Every log text, recorded so a test or a fuzzer can say what was, or was not, logged.

#include <mutex>
#include <string>
#include <vector>

#include "log/log_target.h"
#include "log/smart_log.h"

namespace korva_test {

class capture_target : public nm_tarn_api::target::log_target {
public:
    void log(nm_tarn_api::smart_log_msg& msg) override {
        std::lock_guard<std::mutex> lk(mu_);
        lines_.emplace_back(msg.text_, static_cast<size_t>(msg.text_len_));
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

private:
    std::mutex mu_;
    std::vector<std::string> lines_;
};

} // namespace korva_test
