/*
 * Keeps a log of engine callbacks that a test can read from another thread. Every callback goes
 * through the private add(), which runs a matching hook, copies the payload and appends one entry
 * under the mutex. Readers work on a copy of the log, so they hold the lock only while copying. A
 * hook must be set before the call it is to catch, and it stays in force for later calls of that
 * name.
 */
#pragma once
// A q5_quot_spi double that records every call (name, pointer, length,
// thread) and can run a hook inside a chosen call.

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "q5_quot_spi.h"

namespace quot_test {

struct quot_call {
    std::string name;
    const void* ptr;
    uint32_t len;
    // Zero for the calls that carry a packet; only the two front callbacks pass one.
    int code;
    // The kernel's thread id, so compare it with another gettid result, not with a
    // std::thread::id.
    long tid;
    std::string bytes; // a copy of what the pointer covered
};

class recording_quot_spi : public q5_api::q5_quot_spi {
public:
    void on_front_connected(int code) override { add("on_front_connected", nullptr, 0, code); }
    void on_front_disconnected(int code) override { add("on_front_disconnected", nullptr, 0, code); }
    void on_rsp_login(ns_quarlo::pkg_quot_login_rsp* p, uint32_t len) override { add("on_rsp_login", p, len); }
    void on_rsp_logout(ns_quarlo::pkg_quot_logout_rsp* p, uint32_t len) override { add("on_rsp_logout", p, len); }
    void on_rsp_subscribe_market_data(ns_quarlo::pkg_order_sub_mkt_data_rsp* p, uint32_t len) override {
        add("on_rsp_subscribe_market_data", p, len);
    }
    void on_rsp_sub_quot_data(ns_quarlo::pkg_sub_mkt_rsp* p, uint32_t len) override {
        add("on_rsp_sub_quot_data", p, len);
    }
    void on_rsp_unsub_quot_data(ns_quarlo::pkg_unsub_mkt_rsp* p, uint32_t len) override {
        add("on_rsp_unsub_quot_data", p, len);
    }
    void on_rsp_unsubscribe_market_data(ns_quarlo::pkg_quot_unsubscribe_rsp* p, uint32_t len) override {
        add("on_rsp_unsubscribe_market_data", p, len);
    }
    void on_rtn_market_data(ns_quarlo::mkt_quot_data_rtn* p, uint32_t len) override {
        add("on_rtn_market_data", p, len);
    }
    void on_rsp_tradingday_data(ns_quarlo::pkg_tradingday_rsp* p, uint32_t len) override {
        add("on_rsp_tradingday_data", p, len);
    }
    void on_rtn_qry_quot_snapshot(ns_quarlo::pkg_quot_qry_data_batch_rtn* p, uint32_t len) override {
        add("on_rtn_qry_quot_snapshot", p, len);
    }
    void on_rsp_qry_quot_snapshot(ns_quarlo::pkg_order_qry_mkt_data_rsp* p, uint32_t len) override {
        add("on_rsp_qry_quot_snapshot", p, len);
    }

    // Runs on the engine thread inside the named call, before it is recorded.
    void set_hook(const std::string& name, std::function<void()> fn) {
        // There is one hook slot: a second set_hook replaces the first, and an empty function
        // turns it off.
        std::lock_guard<std::mutex> lk(mu_);
        hook_name_ = name;
        hook_ = std::move(fn);
    }
    std::vector<quot_call> calls() {
        std::lock_guard<std::mutex> lk(mu_);
        return calls_;
    }
    std::vector<quot_call> of(const std::string& name) {
        std::vector<quot_call> out;
        // The loop walks the copy returned by calls(), so the lock is already free while names are
        // compared.
        for (auto& c : calls()) {
            if (c.name == name) {
                out.push_back(c);
            }
        }
        return out;
    }
    size_t count(const std::string& name) { return of(name).size(); }
    // Empties the log only; the hook stays installed.
    void clear() {
        std::lock_guard<std::mutex> lk(mu_);
        calls_.clear();
    }
    // Counts since the last clear(), not since this call. The count is looked at before the clock,
    // so calls that are already there succeed even with a zero wait.
    bool wait_count(const std::string& name, size_t n, std::chrono::milliseconds d) {
        const auto end = std::chrono::steady_clock::now() + d;
        while (count(name) < n) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

private:
    // The hook runs before the call is recorded: a waiter that sees the call
    // counted sees whatever the hook stored.
    void add(const char* name, const void* p, uint32_t len, int code = 0) {
        std::function<void()> hook;
        {
            // The hook is copied out and run unlocked: std::mutex is not recursive, so a hook that
            // used calls() or set_hook() here would otherwise deadlock.
            std::lock_guard<std::mutex> lk(mu_);
            if (hook_ && hook_name_ == name) {
                hook = hook_;
            }
        }
        if (hook) {
            hook();
        }
        quot_call c{name, p, len, code, static_cast<long>(::syscall(SYS_gettid)), {}};
        // A null pointer keeps its len in the entry but leaves bytes empty.
        if (p != nullptr) {
            c.bytes.assign(static_cast<const char*>(p), len);
        }
        std::lock_guard<std::mutex> lk(mu_);
        calls_.push_back(std::move(c));
    }
    std::mutex mu_;
    std::vector<quot_call> calls_;
    std::string hook_name_;
    std::function<void()> hook_;
};

} // namespace quot_test
