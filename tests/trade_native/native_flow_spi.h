/*
 * Stores the flow number of each of the ten flow notices under a mutex, then passes the package on
 * to the base class. Tests read the numbers back as a copy, a count or a timed wait while
 * callbacks keep appending. Repeats are kept, so a doubled notice shows.
 */
#pragma once
// A recording Spi that also keeps the flow number of every flow notice it is
// handed, read at the wire offsets of its kind, in delivery order.

#include <mutex>
#include <vector>

#include "pkg_frame.h"
#include "recording_spi.h"
#include "scripted_flow_store.h"

namespace native_test {

class flow_spi : public korva_test::recording_spi {
public:
// The number is stored before the base class sees the notice, so a test woken by the recorded
// event finds it in flow() already.
#define NATIVE_FLOW_CB(cb, T, kind)     \
    void cb(ns_quarlo::T* p) override { \
        note(kind, p);                  \
        recording_spi::cb(p);           \
    }
    NATIVE_FLOW_CB(on_rtn_insert_order, pkg_order_insert_rtn, 1)
    NATIVE_FLOW_CB(on_rtn_match, pkg_order_match_rtn, 2)
    NATIVE_FLOW_CB(on_rtn_cancel_order, pkg_order_cancel_rtn, 3)
    NATIVE_FLOW_CB(on_rtn_comb_posi, pkg_comb_posi_rtn, 4)
    NATIVE_FLOW_CB(on_rtn_quote_insert_order, pkg_quote_insert_order_rtn, 5)
    NATIVE_FLOW_CB(on_rtn_quote_match, pkg_quote_match_rtn, 6)
    NATIVE_FLOW_CB(on_rtn_quote_cancel_order, pkg_quote_cancel_order_rtn, 7)
    NATIVE_FLOW_CB(on_rtn_for_quote, pkg_for_quote_rtn, 8)
    NATIVE_FLOW_CB(on_rtn_opt_exec_aband, pkg_opt_exec_aband_rtn, 9)
    NATIVE_FLOW_CB(on_rtn_cancel_opt_exec_aband, pkg_cancel_opt_exec_aband_rtn, 10)
#undef NATIVE_FLOW_CB

    std::vector<uint64_t> flow() {
        std::lock_guard<std::mutex> lk(mu_);
        return flow_;
    }
    size_t flow_count() {
        std::lock_guard<std::mutex> lk(mu_);
        return flow_.size();
    }
    // Polls each millisecond; the count is checked before the deadline, so n = 0 succeeds at once.
    bool wait_flow(size_t n, std::chrono::milliseconds d) {
        const auto end = std::chrono::steady_clock::now() + d;
        while (flow_count() < n) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

private:
    // Kinds count from 1 and the layout table from 0: kind 3 reads entry 2, and kind 0 would index
    // before the table.
    void note(uint16_t kind, const void* p) {
        const korva_test::flow_layout& l = korva_test::k_flow_layouts[kind - 1];
        std::lock_guard<std::mutex> lk(mu_);
        flow_.push_back(korva_test::get_le(p, l.flow_off, l.flow_width));
    }
    std::mutex mu_;
    std::vector<uint64_t> flow_;
};

} // namespace native_test
