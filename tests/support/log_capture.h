#pragma once
// Test helper: the binary runs in a fresh temporary directory (log files land
// there and go with it) and every log text is recorded so a test can say what
// was, or was not, logged.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "capture_target.h"
#include "log/smart_log.h"
#include "log/smart_log_sync.h"
#include "temp_dir.h"

namespace korva_test {

class temp_dir_env : public ::testing::Environment {
public:
    void SetUp() override {
        const std::string d = make_temp_dir("korva_lqm_test_");
        ASSERT_FALSE(d.empty());
        dir_ = d;
        old_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
        auto* h = nm_tarn_api::singleton<nm_tarn_api::smart_log_handler, 0>::inst();
        h->set_log_level(nm_tarn_api::LOG_LEVEL_DEBUG, nm_tarn_api::LOG_LEVEL_CHECK); // no fsync per line
        h->logger()->add_target(target());
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::current_path(old_, ec);
        std::filesystem::remove_all(dir_, ec);
    }
    static std::shared_ptr<capture_target>& target() {
        static auto t = std::make_shared<capture_target>();
        return t;
    }

private:
    std::filesystem::path dir_;
    std::filesystem::path old_;
};

inline capture_target& log_capture() { return *temp_dir_env::target(); }

// One instance per test binary that includes this header.
inline ::testing::Environment* const g_temp_dir_env = ::testing::AddGlobalTestEnvironment(new temp_dir_env);

} // namespace korva_test
