#pragma once
// Test helpers for the reactor: a fresh temporary working directory per binary
// (the logger's file lands there), reading that log back, bounded waits, and
// a thread that turns an engine.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "common/sys_posix.h"
#include "event_engine/events_engine.h"
#include "log/smart_log.h"
#include "temp_dir.h"

namespace engine_test {

class temp_cwd_env : public ::testing::Environment {
public:
    void SetUp() override {
        const std::string d = korva_test::make_temp_dir("korva_reactor_");
        ASSERT_FALSE(d.empty());
        dir_ = d;
        old_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
        // First use of the logger: its file is opened in the new working directory.
        nm_tarn_api::singleton<nm_tarn_api::smart_log_handler, 0>::inst()->set_log_level(nm_tarn_api::LOG_LEVEL_DEBUG,
                                                                                         nm_tarn_api::LOG_LEVEL_CHECK);
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::current_path(old_, ec);
        std::filesystem::remove_all(dir_, ec);
    }
    static const std::filesystem::path& dir() { return dir_; }

private:
    static inline std::filesystem::path dir_;
    std::filesystem::path old_;
};

inline ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new temp_cwd_env);

// Everything the logger has written so far to its files in the working directory.
inline std::string read_log() {
    nm_tarn_api::singleton<nm_tarn_api::smart_log_handler, 0>::inst()->flush();
    std::string all;
    for (const auto& e : std::filesystem::directory_iterator(temp_cwd_env::dir())) {
        if (e.path().extension() != ".log") {
            continue;
        }
        std::ifstream in(e.path(), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        all += ss.str();
    }
    return all;
}

inline size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + what.size())) {
        ++n;
    }
    return n;
}

inline std::string hex_ptr(const void* p) {
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%p", p);
    return buf;
}

inline uint32_t this_tid() { return nm_tarn_api::get_cur_thread_id(); }

// Polls pred until it holds or the deadline passes.
inline bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) {
            return pred();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Turns on the calling thread until pred holds or the deadline passes.
inline bool turn_until(nm_tarn_api::events_engine& ee, const std::function<bool()>& pred,
                       std::chrono::milliseconds limit, int timeout_ms = 5) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) {
            return pred();
        }
        ee.check_once(timeout_ms);
    }
    return true;
}

// The engine thread of a test: turns the engine until stopped.
class engine_thread {
public:
    explicit engine_thread(std::shared_ptr<nm_tarn_api::events_engine> ee, int timeout_ms = 10)
        : ee_(std::move(ee)), th_([this, timeout_ms] {
              while (run_.load(std::memory_order_acquire)) {
                  ee_->check_once(timeout_ms);
              }
          }) {}
    ~engine_thread() { stop(); }
    void stop() {
        run_.store(false, std::memory_order_release);
        if (th_.joinable()) {
            th_.join();
        }
    }

private:
    std::shared_ptr<nm_tarn_api::events_engine> ee_;
    std::atomic<bool> run_{true};
    std::thread th_;
};

inline std::shared_ptr<nm_tarn_api::events_engine> open_engine(uint64_t n = 10) {
    auto ee = std::make_shared<nm_tarn_api::events_engine>();
    EXPECT_EQ(nm_tarn_api::E_OK, ee->open(n));
    return ee;
}

} // namespace engine_test
