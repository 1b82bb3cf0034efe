/*
 * Runs an events_engine on a thread of its own and makes the channels, timers and events that live
 * on it. start launches run, which turns the engine until run_ is cleared and then fulfils
 * promise_; join and try_join watch for that through future_. Channels get their handlers and a
 * pending output ring before they are opened, because the engine thread may report a connection
 * before open returns. The synchronous connector instead waits on a small shared state that its
 * connect handler fills in on the engine thread.
 */
#include "single_engine/single_engine.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <system_error>

#include "ZUB_common/pkg_csp_notice.h"
#include "csp_channel/rmp_channel.h"
#include "data_struct/itc_channel.h"
#include "data_struct/itc_mgr.h"
#include "event_engine/events_engine.h"
#include "event_engine/ntf_event.h"
#include "event_engine/timer_event.h"
#include "log/smart_log.h"
#include "rmp/rmp_configure.h"
#include "utils/sys_utils.h"

namespace nm_tarn_api {

namespace {

// An engine turn ends within milliseconds; five seconds is a hang.
constexpr std::chrono::milliseconds k_long_turn{5000};

} // namespace

single_engine::single_engine() : future_(promise_.get_future()) { create_engine(); }

// The engine passed in is treated as this object's own: the destructor closes it, even if others
// still hold a pointer to it.
single_engine::single_engine(std::shared_ptr<events_engine> engine)
    : future_(promise_.get_future()), engine_(std::move(engine)) {}

single_engine::~single_engine() {
    run_.store(false, std::memory_order_release);
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id()) {
            thread_.detach();
        } else {
            thread_.join();
        }
    }
    if (engine_) {
        engine_->close();
        engine_.reset();
    }
}

void single_engine::create_engine() {
    engine_ = std::make_shared<events_engine>();
    const error_code_t r = engine_->open(10);
    if (r != E_OK) {
        SMART_LOG(LOG_LEVEL_ERR, 0, "events_engine open failed ret=%d\n", static_cast<int>(r));
    }
}

// Values out of range are moved to the nearest bound without notice. Only rings made afterwards
// use them; channels that already exist keep theirs.
void single_engine::change_out_chan(uint32_t block_size, uint32_t block_count) {
    block_size_ = std::clamp(block_size, k_min_block_size, k_max_block_size);
    block_count_ = std::clamp(block_count, k_min_block_count, k_max_block_count);
}

bool single_engine::start(int core, int timeout) {
    // The exchange lets just one of several racing callers through. The flag is not taken back
    // when the thread fails to start or ends, so an object starts at most once, which fits a
    // promise that can be fulfilled only once.
    if (started_.exchange(true, std::memory_order_acq_rel)) {
        SMART_LOG(LOG_LEVEL_WARN, 0, "single_engine[%p] already started\n", static_cast<void*>(this));
        return false;
    }
    // Set before the thread exists; otherwise run could find it false, leave without a single turn
    // and report the end.
    run_.store(true, std::memory_order_release);
    // Steps handed to the engine from now on wait for the thread, even before its first turn.
    engine_->set_thread_mark(events_engine::thread_mark::expected);
    try {
        thread_ = std::thread([this, timeout] { run(timeout); });
    } catch (const std::system_error& e) {
        run_.store(false, std::memory_order_release);
        // Takes back the expected mark, or steps handed to the engine would wait for a thread that
        // never comes.
        engine_->set_thread_mark(events_engine::thread_mark::none);
        SMART_LOG(LOG_LEVEL_ERR, 0, "single_engine thread not started: %s\n", e.what());
        return false;
    }
    // -1 leaves the thread unbound.
    if (core != -1) {
        bind_thread_to_cpu(&thread_, core);
    }
    return true;
}

void single_engine::run(int timeout) {
    while (run_.load(std::memory_order_acquire)) {
        engine_->check_once(timeout);
    }
    // No turn follows: a step still waiting for one runs on its caller.
    engine_->set_thread_mark(events_engine::thread_mark::ended);
    // Comes last, so whoever sees the future ready knows that the engine has had its final turn
    // and carries the ended mark.
    promise_.set_value(0);
}

// Waits for the thread but does not stop it: until run_ is cleared elsewhere, this blocks. It
// returns at once when there is no thread to join or when called on the engine thread, which
// cannot wait for itself.
void single_engine::join() {
    if (!thread_.joinable() || thread_.get_id() == std::this_thread::get_id()) {
        return;
    }
    // The thread turns the engine this object owns and frees, so it is waited for
    // however long it takes. A turn that has not ended well after stop is a hang
    // in a handler or the poller: it is logged once, so that it can be found.
    constexpr auto k_slice = std::chrono::milliseconds(100);
    // The maximum stands for "no stop seen yet". The clock starts at the first slice that finds
    // run_ false, up to 100 ms after the stop, so the error appears about 5.0 to 5.2 seconds after
    // it.
    auto stopped_at = std::chrono::steady_clock::time_point::max();
    bool logged = false;
    while (future_.valid() && future_.wait_for(k_slice) != std::future_status::ready) {
        const auto now = std::chrono::steady_clock::now();
        if (run_.load(std::memory_order_acquire)) {
            stopped_at = std::chrono::steady_clock::time_point::max(); // not stopped: joining waits for stop
        } else if (stopped_at == std::chrono::steady_clock::time_point::max()) {
            stopped_at = now;
        } else if (!logged && now - stopped_at >= k_long_turn) {
            SMART_LOG(
                LOG_LEVEL_ERR, 0, "single_engine[%p]: the engine thread has not ended %lld ms after stop\n",
                static_cast<void*>(this),
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(k_long_turn).count()));
            logged = true;
        }
    }
    // The future becomes ready just before the thread function returns; this waits for the
    // remainder and makes a later join return at once.
    thread_.join();
}

// Only tells whether run has ended, and 0 makes it a plain poll. The thread stays joinable, so
// join or the destructor must still follow. Asking does not use up the future, so it can be
// repeated.
bool single_engine::try_join(uint32_t microseconds) {
    return future_.valid() && future_.wait_for(std::chrono::microseconds(microseconds)) == std::future_status::ready;
}

// The engine is unloaded only after its thread has ended, so run_ must have been cleared before
// this is called from another thread. Afterwards engine_ is null: the destructor has nothing left
// to close, and nothing more can be created here.
void single_engine::sync_unload() {
    join();
    if (engine_) {
        engine_->sync_unload();
        engine_.reset();
    }
    run_.store(false, std::memory_order_release);
}

std::shared_ptr<timer_event> single_engine::create_timer(uint32_t id, uint32_t interval_us,
                                                         std::function<int(uint32_t)> cb) {
    auto t = std::make_shared<timer_event>();
    // Set before the open, since the timer may fire on the engine thread as soon as it is open.
    t->set_timeout_cb(std::move(cb));
    // The interval is split into seconds and nanoseconds: 2,500,000 us gives 2 s and 500,000 *
    // 1000 = 500,000,000 ns. The 64-bit factor keeps the product from being computed in 32 bits.
    if (t->open(engine_, timer_event::MONOTONIC, interval_us / 1000000, int64_t{interval_us % 1000000} * 1000, id) !=
        E_OK) {
        return nullptr;
    }
    return t;
}

std::shared_ptr<ntf_event> single_engine::create_event(std::function<int(unsigned long)> cb) {
    auto e = std::make_shared<ntf_event>();
    // As with the timer, the callback has to be in place before the engine can report the event.
    e->set_ntf_cb(std::move(cb));
    if (e->open(engine_, true) != E_OK) {
        return nullptr;
    }
    return e;
}

// Changes the channel's handler map without a lock, so it belongs before the open or on the engine
// thread, as its two callers do it. A null channel is ignored.
void single_engine::reg_funs(const std::shared_ptr<csp_channel_api>& channel, const csp_handler_map_t& handlers) {
    if (!channel) {
        return;
    }
    for (const auto& kv : handlers) {
        channel->reg_handler(kv.first, kv.second);
    }
}

// Uses the sizes set at this moment. The block size also limits what the channel can send, since a
// package that does not fit its block is refused when its slot is committed.
std::shared_ptr<itc_mgr> single_engine::make_output_ring() const {
    auto ring = std::make_shared<itc_channel>();
    if (ring->writer_open(block_count_, block_size_, true, 1024) != E_OK) {
        SMART_LOG(LOG_LEVEL_ERR, 0, "output ring not made count=%u,block_size=%u\n", block_count_, block_size_);
        return nullptr;
    }
    return std::make_shared<itc_mgr>(std::move(ring));
}

// Returns null if the ring cannot be made or the open fails. Handlers are registered before the
// open so that a connect notice arriving during it is not missed.
std::shared_ptr<csp_channel_api> single_engine::create_csp(const csp_info& info, const csp_handler_map_t& handlers) {
    auto ch = std::make_shared<csp_channel_api>();
    ch->set_business_mode(true);
    reg_funs(ch, handlers);
    // The ring is made first, so one that cannot be made leaves nothing open,
    // and attached by the engine thread when the connection comes up (a
    // datagram channel's at its open), so no other thread changes the channel's
    // outputs while the engine may be using them; an attach refused there
    // closes the channel without a connect notice.
    std::shared_ptr<itc_mgr> mgr = make_output_ring();
    if (!mgr) {
        return nullptr;
    }
    // Has to precede the open: for udp and ump the open itself attaches this ring.
    ch->set_pending_output_mgr(mgr);
    const error_code_t r =
        ch->open(engine_, static_cast<proto_type>(info.proto_type), static_cast<conn_type>(info.conn_type),
                 info.address, info.buffer_size, info.options);
    if (r != E_OK) {
        SMART_LOG(LOG_LEVEL_WARN, 0, "create_csp open %s failed ret=%d\n", info.address.c_str(), static_cast<int>(r));
        return nullptr;
    }
    return ch;
}

// The plain creators below all end here. The synchronous tcp connector does not, because it holds
// back its ring and handlers until the connection is up.
std::shared_ptr<csp_channel_api> single_engine::create_by(uint32_t proto, conn_type conn, const std::string& address,
                                                          const csp_handler_map_t& h, const void* options) {
    csp_info info;
    info.proto_type = proto;
    info.conn_type = static_cast<uint32_t>(conn);
    info.address = address;
    info.buffer_size = k_buffer_size;
    info.options = options;
    return create_csp(info, h);
}

// For this and the creators that follow, a channel returned has been opened but need not be
// connected yet; the outcome reaches the handler for ZUB_OPCODE_CONNECTED.
std::shared_ptr<csp_channel_api> single_engine::create_tcp_listener_csp(const std::string& a,
                                                                        const csp_handler_map_t& h) {
    return create_by(tcp, conn_type::listener, a, h);
}
std::shared_ptr<csp_channel_api> single_engine::create_tcp_connector_csp(const std::string& a,
                                                                         const csp_handler_map_t& h) {
    return create_by(tcp, conn_type::connector, a, h);
}
std::shared_ptr<csp_channel_api> single_engine::create_udp_listener_csp(const std::string& a,
                                                                        const csp_handler_map_t& h) {
    return create_by(udp, conn_type::listener, a, h);
}
std::shared_ptr<csp_channel_api> single_engine::create_udp_connector_csp(const std::string& a,
                                                                         const csp_handler_map_t& h) {
    return create_by(udp, conn_type::connector, a, h);
}
std::shared_ptr<csp_channel_api> single_engine::create_ump_listener_csp(const std::string& a,
                                                                        const csp_handler_map_t& h) {
    return create_by(ump, conn_type::listener, a, h);
}
std::shared_ptr<csp_channel_api> single_engine::create_ump_connector_csp(const std::string& a,
                                                                         const csp_handler_map_t& h) {
    return create_by(ump, conn_type::connector, a, h);
}
// On rup channels, a package is held to k_max_reliable_pkg as well as to the block size, in both
// directions of connecting.
std::shared_ptr<csp_channel_api> single_engine::create_rup_listener_csp(const std::string& a,
                                                                        const csp_handler_map_t& h) {
    return create_by(rup, conn_type::listener, a, h);
}
std::shared_ptr<csp_channel_api> single_engine::create_rup_connector_csp(const std::string& a,
                                                                         const csp_handler_map_t& h) {
    return create_by(rup, conn_type::connector, a, h);
}

// cfg must point to an rmp_configure or be null for the defaults; the cast cannot check it.
// Packages sent on this listener are held to k_max_reliable_pkg too.
std::shared_ptr<csp_channel_api> single_engine::create_rmp_listener_csp(const std::string& a,
                                                                        const csp_handler_map_t& h, const void* cfg) {
    const rmp_configure c = cfg != nullptr ? *static_cast<const rmp_configure*>(cfg) : rmp_configure();
    std::shared_ptr<csp_channel_api> ch = create_by(rmp, conn_type::listener, a, h, &c);
    if (ch && ch->get_rmp()) {
        ch->get_rmp()->reg_event_handler(RMP_EVT_USER_DATA, [](IRMP*, uint16_t, void*, uint32_t) { return 0; });
    }
    return ch;
}

std::shared_ptr<csp_channel_api> single_engine::create_rmp_connector_csp(const std::string& a,
                                                                         const csp_handler_map_t& h, int peer_id,
                                                                         const void* cfg) {
    // Never cut to a byte: 128 would become 0 and 256 + n would become n.
    if (peer_id < 0 || peer_id >= static_cast<int>(k_rmp_max_peers)) {
        SMART_LOG(LOG_LEVEL_ERR, 0, "create_rmp_connector_csp wrong peer id=%d\n", peer_id);
        return nullptr;
    }
    // Works on a copy, so the caller's configuration keeps its own peer_id_ while the argument
    // takes precedence here.
    rmp_configure c = cfg != nullptr ? *static_cast<const rmp_configure*>(cfg) : rmp_configure();
    c.peer_id_ = static_cast<uint8_t>(peer_id);
    return create_by(rmp, conn_type::connector, a, h, &c);
}

namespace {

// Shared by the waiting caller and the connect handler, which may run after
// the caller has given up.
struct sync_connect_state {
    // Guards the three flags below.
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    // Means something only once done is set: done without up is a connection that failed or whose
    // ring could not be attached.
    bool up = false;
    // Set by the caller when it gives up; a handler that runs later then leaves the channel alone.
    bool abandoned = false;
};

} // namespace

// Blocks until the connection is up or has failed, at most max(timeout, 10) seconds: 3 waits up to
// 10, 30 up to 30. The engine thread must be running and must not be the caller, since the handler
// that ends the wait runs there.
std::shared_ptr<csp_channel_api> single_engine::create_tcp_connector_csp_sync(const std::string& address,
                                                                              const csp_handler_map_t& handlers,
                                                                              int timeout) {
    auto ch = std::make_shared<csp_channel_api>();
    ch->set_business_mode(true);
    // Not made pending as in create_csp: the connect handler attaches it, so that a failed attach
    // is reported to the waiting caller.
    std::shared_ptr<itc_mgr> mgr = make_output_ring();
    if (!mgr) {
        return nullptr;
    }
    auto st = std::make_shared<sync_connect_state>();
    // Runs on the engine thread: the ring and the caller's handlers go in there,
    // so the engine never sees the channel change under it.
    ch->reg_handler(ZUB_OPCODE_CONNECTED,
                    [st, mgr, handlers](const std::shared_ptr<csp_channel_api>& c, package_info& rec) {
                        const auto* info = reinterpret_cast<const pkg_csp_connect_info*>(std::get<2>(rec));
                        // Held from the test of abandoned until done is set, so the caller cannot
                        // give up halfway: either it sees the result or this handler sees that it
                        // has left.
                        std::lock_guard<std::mutex> lk(st->mu);
                        if (st->abandoned || !c) {
                            return 0;
                        }
                        bool up = info->code_ == 0;
                        if (!up) {
                            SMART_LOG(LOG_LEVEL_ERR, 0, "reopen channel error\n");
                        } else if (c->set_output_mgr(mgr, "csp_channel_reader", nullptr) != E_OK) {
                            up = false;
                        }
                        // Must come before reg_funs, or it would remove the caller's own connect
                        // handler. That handler is not called for this connection, whose notice is
                        // already being delivered. Removing the running handler works because
                        // on_connected calls a copy.
                        c->remove_handler(ZUB_OPCODE_CONNECTED);
                        if (up) {
                            reg_funs(c, handlers);
                        }
                        st->up = up;
                        st->done = true;
                        st->cv.notify_all();
                        return 0;
                    });
    ch->set_connecting_timeout(5);
    const error_code_t r = ch->open(engine_, tcp, conn_type::connector, address, k_buffer_size, nullptr);
    if (r != E_OK) {
        SMART_LOG(LOG_LEVEL_WARN, 0, "create_tcp_connector_csp_sync open %s failed ret=%d\n", address.c_str(),
                  static_cast<int>(r));
        return nullptr;
    }
    std::unique_lock<std::mutex> lk(st->mu);
    // The handler may have finished before this wait begins; the predicate is tested first, so
    // that early notification is not lost. It is tested again at the timeout, so a result that
    // arrives just then still counts.
    const bool done = st->cv.wait_for(lk, std::chrono::seconds(std::max(timeout, 10)), [&st] { return st->done; });
    if (done && st->up) {
        return ch;
    }
    st->abandoned = true;
    // Released before the close, because the engine thread may be blocked on mu in the connect
    // handler, and a close that waits for that thread would never end.
    lk.unlock();
    ch->close();
    return nullptr;
}

} // namespace nm_tarn_api
