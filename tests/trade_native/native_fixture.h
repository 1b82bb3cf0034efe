#pragma once
// A native trade layer started on a scripted trade front with a short tick,
// and the waits the end-to-end tests share.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "log_capture.h"
#include "native_flow_spi.h"
#include "q5_trader_api_imp.h"
#include "recording_spi.h"
#include "scripted_trade_front.h"
#include "wait_until.h"

namespace native_test {

using namespace std::chrono_literals;
using korva_test::scripted_trade_front;
using link_t = scripted_trade_front::link;

constexpr uint32_t k_tick_us = 20000; // 20 ms: 60 silent ticks are 1.2 s
constexpr auto k_tick = std::chrono::microseconds(k_tick_us);

using korva_test::wait_until;

// One native layer on its own front.
struct native_on_front {
    explicit native_on_front(bool ipv6 = false, uint32_t tick_us = k_tick_us) : front(ipv6) {
        imp = std::make_shared<q5_api::q5_trader_api_imp>();
        imp->set_log_level(LOG_LEVEL_DEBUG, LOG_LEVEL_CHECK); // a new layer admits WARN and up; tests read DEBUG lines
        imp->set_tick_us(tick_us);
    }
    ~native_on_front() {
        if (imp) {
            imp->join();
        }
    }
    int start() {
        return imp->init(front.front(scripted_trade_front::trade).c_str(),
                         front.front(scripted_trade_front::query).c_str(), &spi, -1, -1);
    }
    bool wait_up(uint16_t type, size_t n = 1, std::chrono::milliseconds d = 10s) {
        return spi.wait_count("on_front_connected", n, d, type);
    }
    bool wait_down(uint16_t type, size_t n = 1, std::chrono::milliseconds d = 10s) {
        return spi.wait_count("on_front_disconnected", n, d, type);
    }
    // Sends a login request (zeroed but for the account text @4) on the endpoint and waits for its answer.
    bool login(uint16_t type, const korva_test::login_reply& r = {}, const std::string& account = "") {
        front.script_login(type == 1 ? scripted_trade_front::trade : scripted_trade_front::query, r);
        const size_t before = spi.count("on_rsp_login", type);
        std::string body(sizeof(ns_quarlo::pkg_login_req), '\0');
        body.replace(4, std::min<size_t>(account.size(), 13), account.substr(0, 13));
        type == 1 ? imp->lock_trade() : imp->lock_query();
        const int rc = imp->send_pkg(1001, body.data(), static_cast<uint32_t>(body.size()), type);
        type == 1 ? imp->unlock_trade() : imp->unlock_query();
        return rc == 0 && spi.wait_count("on_rsp_login", before + 1, 10s, type);
    }
    scripted_trade_front front;
    flow_spi spi; // a recording Spi that also keeps flow numbers
    std::shared_ptr<q5_api::q5_trader_api_imp> imp;
};

} // namespace native_test
