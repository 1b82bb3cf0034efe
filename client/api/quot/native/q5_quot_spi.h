#pragma once
// The quote library's internal callback interface: the native layer hands
// every received package and link event to it on the engine thread. Each
// body comes with its received length, so walks over a count stay inside it;
// a body and its length are valid only during the call.

#include <cstdint>

#include "pkg_quot.h"

namespace q5_api {

class q5_quot_spi {
public:
    virtual ~q5_quot_spi() = default;
    virtual void on_front_connected(int /*code*/) {}
    virtual void on_front_disconnected(int /*reason*/) {}
    virtual void on_rsp_login(ns_quarlo::pkg_quot_login_rsp*, std::uint32_t /*len*/) {}
    virtual void on_rsp_logout(ns_quarlo::pkg_quot_logout_rsp*, std::uint32_t /*len*/) {}
    virtual void on_rsp_subscribe_market_data(ns_quarlo::pkg_order_sub_mkt_data_rsp*, std::uint32_t /*len*/) {}
    virtual void on_rsp_sub_quot_data(ns_quarlo::pkg_sub_mkt_rsp*, std::uint32_t /*len*/) {}
    virtual void on_rsp_unsub_quot_data(ns_quarlo::pkg_unsub_mkt_rsp*, std::uint32_t /*len*/) {}
    virtual void on_rsp_unsubscribe_market_data(ns_quarlo::pkg_quot_unsubscribe_rsp*, std::uint32_t /*len*/) {}
    // One record of a 2082 push; len is the record's size.
    virtual void on_rtn_market_data(ns_quarlo::mkt_quot_data_rtn*, std::uint32_t /*len*/) {}
    virtual void on_rtn_message(ns_quarlo::pkg_message_rtn*, std::uint32_t /*len*/) {}
    virtual void on_rsp_tradingday_data(ns_quarlo::pkg_tradingday_rsp*, std::uint32_t /*len*/) {}
    // The whole 2086 batch.
    virtual void on_rtn_qry_quot_snapshot(ns_quarlo::pkg_quot_qry_data_batch_rtn*, std::uint32_t /*len*/) {}
    virtual void on_rsp_qry_quot_snapshot(ns_quarlo::pkg_order_qry_mkt_data_rsp*, std::uint32_t /*len*/) {}
};

} // namespace q5_api
