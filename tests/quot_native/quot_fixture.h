#pragma once
// A native quote layer started on its own scripted quote front with a short
// tick, and the waits the end-to-end tests share.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "q5_merlin_imp.h"
#include "quot_recording_spi.h"
#include "quote_front.h"
#include "wait_until.h"

namespace quot_test {

using namespace std::chrono_literals;
namespace qw = korva_test::quot_wire;

constexpr uint32_t k_tick_us = 40000; // 40 ms: heartbeats every 200 ms, 60 silent ticks 2.4 s

using korva_test::wait_until;

struct quot_on_front {
    explicit quot_on_front(uint32_t tick_us = k_tick_us) {
        imp = std::make_shared<q5_api::q5_merlin_imp>();
        imp->set_log_level(nm_tarn_api::LOG_LEVEL_DEBUG, nm_tarn_api::LOG_LEVEL_CHECK);
        imp->set_tick_us(tick_us);
    }
    ~quot_on_front() {
        if (imp) {
            imp->join();
        }
    }
    int start() { return imp->init(front.front().c_str(), &spi, -1, -1); }
    // The client sees the connect before the front's loop has accepted it: wait for both.
    bool up(size_t n = 1) { return spi.wait_count("on_front_connected", n, 5s) && front.peer().wait_connected(5s); }
    // Takes a slot, lets fill write the body, posts; the post's code.
    int send(uint32_t tid, uint32_t n, const std::function<void(uint8_t*)>& fill = nullptr) {
        imp->lock_request();
        const q5_api::quot_rb_field_t f = imp->get_rb_field(tid, n);
        int r = f.first;
        if (r == 0) {
            if (fill) {
                fill(static_cast<uint8_t*>(f.second));
            }
            r = imp->post_quot_message();
        }
        imp->unlock_request();
        return r;
    }
    bool login(uint16_t error_id = 0) {
        qw::login_answer a;
        a.error_id = error_id;
        front.auto_login(a);
        const size_t before = spi.count("on_rsp_login");
        return send(2055, 0, [](uint8_t* b) { b[0] = 1; }) == 0 && spi.wait_count("on_rsp_login", before + 1, 5s);
    }
    korva_test::quote_front front;
    recording_quot_spi spi;
    std::shared_ptr<q5_api::q5_merlin_imp> imp;
};

} // namespace quot_test
