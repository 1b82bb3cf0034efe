/*
 * Connects the native quote layer to a front and carries traffic both ways. init parses the front
 * address, opens an endpoint on an engine and starts the engine's thread; from then on, received
 * packages run through handlers registered by type and end in the callback interface. Requests go
 * the other way: under the request lock a writer takes a slot with get_rb_field, fills it in place
 * and publishes it with post_quot_message. The endpoint pointer is shared by both sides, so it is
 * set and cleared under that same lock. join takes everything down in the reverse order, and the
 * destructor falls back on it when the caller did not.
 */
#include "q5_merlin_imp.h"

#if !defined(_WIN32)
#include <pthread.h>
#include <sched.h>
#endif

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "common/smart_utils.h"
#include "engine_thread.h"
#include "event_engine/events_engine.h"
#include "pkg_quot_catalogue.h"
#include "single_engine/single_engine.h"
#include "ts_ret_code.h"
#include "ts_ret_codes.h"

namespace q5_api {

using namespace ns_quarlo;

namespace {

#if !defined(_WIN32)
constexpr std::uint32_t k_cpu_set_bits = 1024;
#endif

#define QLOG(level, ...) SMART_LOG(level, k_quot_log_module, __VA_ARGS__)

// Carries a set of types and no data, so a function can deduce the whole pack from an empty value.
template <class... Ts>
struct pkg_list {};

// Every answer and push of the catalogue, and the channel's two link notices.
using registered_pkgs =
    pkg_list<nm_tarn_api::pkg_csp_connect_info, nm_tarn_api::pkg_csp_close_info, pkg_order_sub_mkt_data_rsp,
             pkg_quot_login_rsp, pkg_quot_logout_rsp, pkg_quot_unsubscribe_rsp, pkg_tradingday_rsp,
             pkg_mkt_quot_data_batch_rtn, pkg_order_qry_mkt_data_rsp, pkg_quot_qry_data_batch_rtn, pkg_sub_mkt_rsp,
             pkg_unsub_mkt_rsp>;

// True when T's opcode is in the catalogue as an answer and its struct has the listed body size.
// The index is tested first, so an unknown opcode never reads past the table. A struct that grows
// or shrinks without its catalogue entry stops the build at the static_assert.
template <class T>
constexpr bool is_catalogued_answer() {
    const std::size_t i = quot_pkg_index(opcode_of<T>::value);
    return i < quot_catalogue_size && !quot_catalogue[i].request && quot_catalogue[i].body == sizeof(T);
}

constexpr std::size_t catalogued_answers() {
    std::size_t n = 0;
    for (const quot_pkg_desc& d : quot_catalogue) {
        n += d.request ? 0 : 1;
    }
    return n;
}

// Folds over the pack: each type must be one of the two link notices or a catalogued answer, and
// the total must match. With the 12 types listed above, the catalogue has to hold exactly 10
// answers. A new answer added to the catalogue alone therefore breaks the build here instead of
// arriving without a handler.
template <class... Ts>
constexpr bool list_is_catalogue(pkg_list<Ts...>) {
    bool ok = sizeof...(Ts) == catalogued_answers() + 2;
    ((ok = ok && (std::is_same_v<Ts, nm_tarn_api::pkg_csp_connect_info> ||
                  std::is_same_v<Ts, nm_tarn_api::pkg_csp_close_info> || is_catalogued_answer<Ts>())),
     ...);
    return ok;
}
static_assert(list_is_catalogue(registered_pkgs{}), "every answer of the catalogue and both notices, once");

// The handler keeps a bare pointer to the layer, so the endpoint must not dispatch once the layer
// is gone; the destructor's join sees to that order.
template <class T>
void reg_one(q5_merlin_imp* imp, base_ep& ep) {
    ep.reg_handler<T>([imp](void* body, std::uint32_t len) { imp->handle_ep_pkg<T>(body, len); });
}
// One registration per listed type. A type also needs its own handle_pkg overload, or the
// instantiation does not compile.
template <class... Ts>
void reg_all(q5_merlin_imp* imp, base_ep& ep, pkg_list<Ts...>) {
    (reg_one<Ts>(imp, ep), ...);
}

// Copies the bytes out, so p need not be aligned for a 32-bit read; at least four bytes must be
// readable there.
template <class T>
std::uint32_t first_u32(const T* p) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

#if !defined(_WIN32)
// The cast to unsigned folds negative cores into the upper bound test: -1 becomes 4294967295 and
// is refused like a core that is too large, so CPU_SET never writes outside the set.
void pin_calling_thread(int core) {
    cpu_set_t set;
    CPU_ZERO(&set);
    // A core beyond the set leaves it empty; the call then fails, which is ignored.
    if (static_cast<std::uint32_t>(core) < k_cpu_set_bits && core < CPU_SETSIZE) {
        CPU_SET(core, &set);
    }
    (void)pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
}
#endif

} // namespace

// Running out of memory for the code table does not fail construction: ret_code_ stays empty and
// get_error_message then returns null.
q5_merlin_imp::q5_merlin_imp() {
    nm_tarn_api::singleton<nm_tarn_api::smart_log_handler, 0>::inst()->set_log_level(LOG_LEVEL_WARN, LOG_LEVEL_WARN);
    try {
        ret_code_ = std::make_shared<ts_ret_code>();
    } catch (const std::bad_alloc&) {
        QLOG(LOG_LEVEL_ERR, "ts_ret_code make_shared fail \n");
    }
}

// On the engine thread join would refuse, so there the engine is only told to stop and nothing
// waits for it. After a completed join quot_ep_ is already empty and join is not repeated.
q5_merlin_imp::~q5_merlin_imp() {
    // Dropped without join: the thread still ends before the endpoint goes.
    if (quot_ep_ && !on_engine_thread()) {
        join();
    }
    stop_engine();
    quot_ep_.reset();
    ret_code_.reset();
    engine_.reset();
}

// Writes port only on success. Leading zeros are accepted, so "0080" gives 80, while "70000" gets
// through the digit loop and fails the final range test.
int q5_merlin_imp::get_port(const std::string& text, std::uint16_t& port) {
    if (text.empty()) {
        QLOG(LOG_LEVEL_ERR, "port null!\n");
        return TS_RET_ADDR_INVALID;
    }
    if (text.find_first_of("-.") != std::string::npos) {
        QLOG(LOG_LEVEL_ERR, "addr<%s> err\n", text.c_str());
        return TS_RET_ADDR_INVALID;
    }
    // Whole decimal digits only: no blanks, signs or trailing characters.
    std::uint64_t v = 0;
    bool digits = true;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            digits = false;
            break;
        }
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked after every digit so that a long string cannot overflow: v is at most 0x7FFFFFFF
        // before the next multiplication, which always fits in 64 bits.
        if (v > 0x7FFFFFFFu) {
            QLOG(LOG_LEVEL_ERR, "stoi(port) throw exception<%s>, prot<%s>\n", "out_of_range", text.c_str());
            return TS_RET_ADDR_INVALID;
        }
    }
    if (!digits) {
        QLOG(LOG_LEVEL_ERR, "stoi(port) throw exception<%s>, prot<%s>\n", "invalid_argument", text.c_str());
        return TS_RET_ADDR_INVALID;
    }
    if (v == 0 || v > 65535) {
        QLOG(LOG_LEVEL_ERR, "port out of range\n");
        return TS_RET_ADDR_INVALID;
    }
    port = static_cast<std::uint16_t>(v);
    return TS_RET_SUCC;
}

int q5_merlin_imp::parse_addr(const char* addr, std::string& host, std::uint16_t& port) {
    std::vector<std::string> parts;
    nm_tarn_api::smart_split(addr, ':', parts);
    // Ten parts is the longest legal form: the scheme, eight IPv6 groups and the port.
    if (parts.size() < 3 || parts.size() > 10) {
        QLOG(LOG_LEVEL_ERR, "parse addr protocol err!\n");
        return TS_RET_ADDR_INVALID;
    }
    const std::string all(addr);
    std::string ip;
    if (parts[0] == "tcp" && parts.size() == 3) {
        const std::string& p = parts[1];
        // 17 is the two slashes plus the 15 characters of the longest dotted IPv4 address.
        if (p.size() < 2 || p.size() > 17 || p.compare(0, 2, "//") != 0) {
            QLOG(LOG_LEVEL_ERR, "IPV4 parse addr err, ip<%s>!\n", p.c_str());
            return TS_RET_ADDR_INVALID;
        }
        ip = p.substr(2);
        QLOG(LOG_LEVEL_DEBUG, "IPV4 parse ip suc, ip<%s>!\n", ip.c_str());
    } else if (parts[0] == "tcp6") {
        // The brackets are searched in the whole text because the split has cut the IPv6 address
        // apart at its own colons.
        const std::size_t open = all.find('[');
        const std::size_t close = all.find(']');
        if (open == std::string::npos || close == std::string::npos || all.find('[', open + 1) != std::string::npos ||
            all.find(']', close + 1) != std::string::npos) {
            QLOG(LOG_LEVEL_ERR, "IPV6 parse failed, \"[\" and \"]\" only one!\n");
            return TS_RET_INTERNAL_ERROR;
        }
        if (close < open) {
            QLOG(LOG_LEVEL_ERR, "IPV6 parse failed,\"[\" must before \"]\"!\n");
            return TS_RET_INTERNAL_ERROR;
        }
        if (parts[1].compare(0, 2, "//") != 0) {
            QLOG(LOG_LEVEL_ERR, "IPV6 parse addr protocol err,addr<%s>!\n", addr);
            return TS_RET_ADDR_INVALID;
        }
        // The brackets stay in the host, so init_engine can append ":" and the port without the
        // port reading as another group.
        ip = all.substr(open, close - open + 1);
        QLOG(LOG_LEVEL_DEBUG, "IPV6 parse ip suc, ip<%s>!\n", ip.c_str());
    } else {
        QLOG(LOG_LEVEL_ERR, "addr<%s> err\n", addr);
        return TS_RET_ADDR_INVALID;
    }
    std::uint16_t p = 0;
    const int r = get_port(parts.back(), p);
    if (r != TS_RET_SUCC) {
        return r;
    }
    host = ip;
    port = p;
    return TS_RET_SUCC;
}

int q5_merlin_imp::init(const char* front, q5_quot_spi* spi, int engine_core, int caller_core) {
    if (front == nullptr) {
        QLOG(LOG_LEVEL_ERR, "p_addr is null!\n");
        return TS_RET_ADDR_INVALID;
    }
    if (spi == nullptr) {
        QLOG(LOG_LEVEL_ERR, "p_spi is null!\n");
        return TS_RET_ADDR_INVALID;
    }
    // Stored before the engine starts, since callbacks may come from its thread at once. Only the
    // pointer is kept, so the callback object has to outlive the engine thread.
    spi_ = spi;
    engine_core_ = engine_core;
    caller_core_ = caller_core;
    const int pr = parse_addr(front, front_ip_, front_port_);
    if (pr != TS_RET_SUCC) {
        QLOG(LOG_LEVEL_ERR, "q5_merlin_imp::init parse_addr pszFrontAddr fail \n");
        return pr;
    }
    const int er = init_engine(front_ip_, front_port_);
    if (er != TS_RET_SUCC) {
        QLOG(LOG_LEVEL_ERR, "init_engine error:[ip:port]->[%s:%u],ret:%d\n", front_ip_.c_str(),
             static_cast<unsigned>(front_port_), er);
        return er;
    }
    QLOG(LOG_LEVEL_CHECK, "init sucess! p_addr=%s,tde_unit_ip_=%s,tde_unit_port_=%u\n", front, front_ip_.c_str(),
         static_cast<unsigned>(front_port_));
    return TS_RET_SUCC;
}

// Handlers, reopen callback and tick period are all in place before the endpoint is returned for
// opening. tick_us_ is read here, so a later set_tick_us does not reach this endpoint.
std::shared_ptr<base_ep> q5_merlin_imp::make_ep() {
    auto ep = std::make_shared<base_ep>(E_CHANNEL_TYPE_QUOT, k_quot_log_module);
    QLOG(LOG_LEVEL_CHECK, "base_ep create type:%u \n", static_cast<unsigned>(E_CHANNEL_TYPE_QUOT));
    reg_all(this, *ep, registered_pkgs{});
    ep->set_ep_cb([this](std::uint8_t t) { lock_ep_type(t); });
    ep->set_tick_us(tick_us_);
    return ep;
}

int q5_merlin_imp::init_engine(const std::string& ip, std::uint16_t port) {
#if !defined(_WIN32)
    // Windows stores the caller core and leaves the calling thread free.
    if (caller_core_ >= 0) {
        pin_calling_thread(caller_core_);
    }
#endif
    try {
        engine_ = std::make_shared<nm_tarn_api::single_engine>();
        const std::string addr = ip + ":" + std::to_string(port);
        std::shared_ptr<base_ep> ep = make_ep();
        if (ep->open(engine_, addr) != 0) {
            QLOG(LOG_LEVEL_ERR, "open failed,addr=%s\n", addr.c_str());
            // The unopened endpoint is dropped with the local pointer and quot_ep_ stays empty, so
            // request writers get an error instead of a dead endpoint.
            return TS_RET_INTERNAL_ERROR;
        }
        // Published before the engine starts: a login handler on the engine thread needs quot_ep_
        // to switch heartbeats on.
        lock_request();
        quot_ep_ = std::move(ep);
        unlock_request();
        engine_started_ = engine_->start(engine_core_, 1);
        QLOG(LOG_LEVEL_CHECK, "init_engine ok,engine_ptr_<%p>, addr<%s>...\n", static_cast<void*>(engine_.get()),
             addr.c_str());
    } catch (const std::bad_alloc&) {
        QLOG(LOG_LEVEL_ERR, "init_engine out of memory\n");
        return TS_RET_INTERNAL_ERROR;
    }
    return TS_RET_SUCC;
}

bool q5_merlin_imp::on_engine_thread() const { return on_engine_thread_of(engine_); }

// Only asks the engine to stop; waiting for the thread is left to join. It runs again from the
// destructor after a join, and also when no engine was ever made.
void q5_merlin_imp::stop_engine() {
    if (engine_) {
        engine_->stop();
    }
    QLOG(LOG_LEVEL_CHECK, "stop_engine succ\n");
}

int q5_merlin_imp::join() {
    // The endpoint's close would wait out its 10 s on the very thread that must
    // run it, and the thread would then join itself.
    if (on_engine_thread()) {
        QLOG(LOG_LEVEL_ERR, "call ep release in cb thread! \n");
        return TS_RET_INTERNAL_ERROR;
    }
    QLOG(LOG_LEVEL_CHECK, "join Start\n");
    // Without an engine thread no close could ever be seen finished.
    if (quot_ep_ && engine_started_) {
        // Has to come before stop_engine, because the engine thread carries out the close.
        quot_ep_->release();
    }
    stop_engine();
    if (engine_) {
        engine_->join();
    }
    // Declared outside the locked stretch so that the endpoint's reference is dropped only after
    // the lock is free and the engine has been unloaded.
    std::shared_ptr<base_ep> ep;
    // A writer holding the lock sees the endpoint whole or not at all.
    lock_request();
    if (quot_ep_) {
        quot_ep_->sync_unload();
    }
    ep.swap(quot_ep_);
    unlock_request();
    if (engine_) {
        engine_->sync_unload();
    }
    engine_started_ = false;
    ep.reset();
    QLOG(LOG_LEVEL_CHECK, "join End\n");
    return TS_RET_SUCC;
}

void q5_merlin_imp::set_log_level(int level, int flush_level) {
    nm_tarn_api::singleton<nm_tarn_api::smart_log_handler, 0>::inst()->set_log_level(level, flush_level);
    QLOG(LOG_LEVEL_CHECK, "set log level <%d>,flush_level<%d>\n", level, flush_level);
}

// Returns 1 when the parameters were taken and 0 when they were refused or no engine exists yet,
// unlike the neighbouring calls, where 0 is success.
int q5_merlin_imp::set_busypolling(std::uint32_t low, std::uint32_t high) {
    if (!engine_ || !engine_->get_engine()) {
        return 0;
    }
    const bool ok = engine_->get_engine()->set_busypolling_para(low, high, 50);
    QLOG(LOG_LEVEL_CHECK, "bp low=%u,high=%u \n", low, high);
    return ok ? 1 : 0;
}

// The text belongs to the code table, which goes with this object, so callers must not keep the
// pointer longer than that.
const char* q5_merlin_imp::get_error_message(int code) {
    return ret_code_ ? ret_code_->get_error_message(code).c_str() : nullptr;
}

std::string q5_merlin_imp::get_ip() const {
    // Written on the engine thread at each connect: the endpoint hands out a copy under its lock.
    const std::shared_ptr<base_ep> ep = quot_ep_;
    // The local copy of the pointer keeps the endpoint alive for the length of the call.
    return ep ? ep->get_local_ip() : std::string();
}

// Reserves a slot for one request and returns its body, just past the header, for the caller to
// fill. The size follows from tid and n; a slot of 0 means the pair is no valid request. Nothing
// is sent until post_quot_message, and the caller must hold the request lock across both calls, or
// two writers could mix their slots.
quot_rb_field_t q5_merlin_imp::get_rb_field(std::uint32_t tid, std::uint32_t n) {
    const quot_slot_size s = quot_request_slot(tid, n);
    if (s.slot == 0) {
        QLOG(LOG_LEVEL_ERR, "get_rb_field opcode<%d> is wrong!\n", static_cast<int>(tid));
        return {TS_RET_INTERNAL_ERROR, nullptr};
    }
    if (!quot_ep_) {
        QLOG(LOG_LEVEL_ERR, "param err endep_ptr_\n");
        return {TS_RET_INTERNAL_ERROR, nullptr};
    }
    nm_tarn_api::csp_channel_api* ch = quot_ep_->output_chan();
    std::uint8_t* p = nullptr;
    // Tested before narrowing: a size of 0x100000010 would otherwise be cut to 16 bytes while the
    // caller writes its full set of records.
    if (ch != nullptr && s.slot <= 0xFFFFFFFFu) {
        p = ch->alloc_output_message_slot(static_cast<std::uint32_t>(s.slot), 0);
    }
    if (p == nullptr) {
        QLOG(LOG_LEVEL_ERR, "alloc_output_message_slot buf is null!ep_type=%u,csp_chan_state=%u\n",
             static_cast<unsigned>(E_CHANNEL_TYPE_QUOT), ch != nullptr ? static_cast<unsigned>(ch->get_state()) : 0u);
        return {TS_RET_INTERNAL_ERROR, nullptr};
    }
    const auto size = static_cast<std::uint32_t>(s.slot);
    write_pkg_hdr(p, size, tid);
    // Fields the caller leaves untouched go out as zero rather than as whatever the slot held
    // before.
    std::memset(p + k_quot_hdr_size, 0, size - k_quot_hdr_size);
    // Used without a null test, which relies on every tid with a non-zero slot being in the
    // catalogue.
    const quot_pkg_desc* d = find_quot_pkg(tid);
    // An offset of 0 stands for "no length field", so a package's length field cannot sit at the
    // very start of its body.
    if (d->body_len_at != 0) {
        const auto body_len = static_cast<std::uint32_t>(s.body_len);
        std::memcpy(p + k_quot_hdr_size + d->body_len_at, &body_len, sizeof(body_len));
    }
    return {TS_RET_SUCC, p + k_quot_hdr_size};
}

int q5_merlin_imp::post_quot_message() {
    nm_tarn_api::csp_channel_api* ch = quot_ep_ ? quot_ep_->output_chan() : nullptr;
    if (ch == nullptr) {
        QLOG(LOG_LEVEL_ERR, "get_output_chan_api ptr is nullptr !\n");
        return TS_RET_INTERNAL_ERROR;
    }
    // The state is tested first, so on a channel that is not connected the slot is not published
    // and the caller gets the error.
    if (ch->get_state() == nm_tarn_api::CSP_STATE_CONNECTED && ch->inc_output_message_slot(0)) {
        return TS_RET_SUCC;
    }
    QLOG(LOG_LEVEL_ERR, "native_merlin_imp::post_trade_message fail \n");
    return TS_RET_INTERNAL_ERROR;
}

// An empty critical section used as a barrier: the lock can be taken only after a writer has
// finished its post. It must not be reached by a thread that already holds the lock, which would
// wait for itself.
void q5_merlin_imp::lock_ep_type(std::uint8_t /*type*/) {
    lock_request();
    unlock_request();
}

// Turns the endpoint's heartbeats on or off; without an endpoint it only logs.
void q5_merlin_imp::set_login_state(bool login) {
    if (quot_ep_) {
        quot_ep_->set_send_heart_beat(login);
    }
    QLOG(LOG_LEVEL_CHECK, "set_login_state state=%u \n", static_cast<unsigned>(login));
}

// Leaves heartbeats alone: a connection by itself is no login, and they start with a successful
// login answer.
void q5_merlin_imp::on_front_connected(int code) {
    QLOG(LOG_LEVEL_CHECK, "on_front_connected,errcode:%d,\n", code);
    if (spi_ == nullptr) {
        QLOG(LOG_LEVEL_ERR, "on_front_connected: spi is nullptr\n");
        return;
    }
    spi_->on_front_connected(code);
}

void q5_merlin_imp::on_front_disconnected(int code) {
    // Done before the callback and before the null test, so heartbeats stop even when nobody
    // listens.
    set_login_state(false);
    if (spi_ == nullptr) {
        QLOG(LOG_LEVEL_ERR, "on_front_disconnected: spi is nullptr\n");
        return;
    }
    spi_->on_front_disconnected(code);
}

// Turns the untyped body back into T; overload resolution on T* then picks the handler at compile
// time, with no switch on opcodes.
template <class T>
void q5_merlin_imp::handle_ep_pkg(void* body, std::uint32_t len) {
    handle_pkg(static_cast<T*>(body), len);
}

// Shared path for packages that map to one callback. T ties the package to the callback's
// parameter, so a mismatched pair does not compile. The body is handed on in place, not copied,
// and name serves the log alone.
template <class T>
void q5_merlin_imp::pass_on(T* p, std::uint32_t len, void (q5_quot_spi::*op)(T*, std::uint32_t), const char* name) {
    if (spi_ == nullptr) {
        QLOG(LOG_LEVEL_ERR, "%s: spi is nullptr\n", name);
        return;
    }
    (spi_->*op)(p, len);
}

void q5_merlin_imp::handle_pkg(nm_tarn_api::pkg_csp_connect_info* p, std::uint32_t) {
    // The unsigned word is turned back into a signed code, so 0xFFFFFFFF arrives as -1.
    on_front_connected(static_cast<int>(first_u32(p)));
}

void q5_merlin_imp::handle_pkg(nm_tarn_api::pkg_csp_close_info* p, std::uint32_t) {
    on_front_disconnected(static_cast<int>(first_u32(p)));
}

void q5_merlin_imp::handle_pkg(pkg_order_sub_mkt_data_rsp* p, std::uint32_t len) {
    pass_on(p, len, &q5_quot_spi::on_rsp_subscribe_market_data, "pkg_order_sub_mkt_data_rsp");
}

void q5_merlin_imp::handle_pkg(pkg_quot_login_rsp* p, std::uint32_t len) {
    pass_on(p, len, &q5_quot_spi::on_rsp_login, "pkg_quot_login_rsp");
    // Only an error id of 0 starts heartbeats, whether or not a callback is set. It is read after
    // the callback, which receives the body writable, so a callback must leave this field
    // unchanged.
    if (read_at<std::uint16_t>(p, offsetof(pkg_quot_login_rsp, error_id_)) == 0) {
        set_login_state(true);
    }
}

void q5_merlin_imp::handle_pkg(pkg_quot_logout_rsp* p, std::uint32_t len) {
    pass_on(p, len, &q5_quot_spi::on_rsp_logout, "pkg_quot_logout_rsp");
    // A refused logout keeps the session, so heartbeats go on.
    if (read_at<std::uint16_t>(p, offsetof(pkg_quot_logout_rsp, error_id_)) == 0) {
        set_login_state(false);
    }
}

void q5_merlin_imp::handle_pkg(pkg_quot_unsubscribe_rsp* p, std::uint32_t len) {
    pass_on(p, len, &q5_quot_spi::on_rsp_unsubscribe_market_data, "pkg_quot_unsubscribe_rsp");
}

void q5_merlin_imp::handle_pkg(pkg_tradingday_rsp* p, std::uint32_t len) {
    pass_on(p, len, &q5_quot_spi::on_rsp_tradingday_data, "pkg_tradingday_rsp");
    QLOG(LOG_LEVEL_DEBUG, "pkg_tradingday_rsp\n");
}

// Splits one batch into a callback per record, which is why it tests spi_ itself instead of using
// pass_on. A count of 0 yields no callback.
void q5_merlin_imp::handle_pkg(pkg_mkt_quot_data_batch_rtn* p, std::uint32_t len) {
    const auto cnt = read_at<std::uint16_t>(p, offsetof(pkg_mkt_quot_data_batch_rtn, data_cnt_));
    QLOG(LOG_LEVEL_DEBUG, "handle_pkg::pkg_mkt_quot_data_batch_rtn cnt [%d], end_flag[%d]\n", static_cast<int>(cnt),
         static_cast<int>(read_at<std::uint8_t>(p, 0)));
    if (spi_ == nullptr) {
        QLOG(LOG_LEVEL_ERR, "pkg_mkt_quot_data_rtn: spi is nullptr\n");
        return;
    }
    const std::uint32_t fit = quot_records_fit(len, sizeof(*p), sizeof(mkt_quot_data_rtn));
    std::uint32_t n = cnt;
    // The count comes from the package and is held to what the body can contain: a count of 5 in a
    // body with room for 3 records delivers 3 and logs a warning. Without this the loop would read
    // past the body.
    if (n > fit) {
        QLOG(LOG_LEVEL_WARN, "count beyond body,op=%u,count=%u,fit=%u,len=%d\n",
             static_cast<unsigned>(pkg_mkt_quot_data_batch_rtn::pkg_opcode), static_cast<unsigned>(cnt),
             static_cast<unsigned>(fit), static_cast<int>(len));
        n = fit;
    }
    // Records follow the batch header back to back, and each callback gets the size of one record,
    // not the length of the batch.
    auto* rec = reinterpret_cast<std::uint8_t*>(p) + sizeof(*p);
    for (std::uint32_t i = 0; i < n; ++i, rec += sizeof(mkt_quot_data_rtn)) {
        spi_->on_rtn_market_data(reinterpret_cast<mkt_quot_data_rtn*>(rec), sizeof(mkt_quot_data_rtn));
    }
}

void q5_merlin_imp::handle_pkg(pkg_order_qry_mkt_data_rsp* p, std::uint32_t len) {
    pass_on(p, len, &q5_quot_spi::on_rsp_qry_quot_snapshot, "pkg_order_qry_mkt_data_rsp");
    QLOG(LOG_LEVEL_DEBUG, "pkg_order_qry_mkt_data_rsp\n");
}

// Unlike the market data batch, this one is passed on whole, with its full length, so the receiver
// walks the records itself.
void q5_merlin_imp::handle_pkg(pkg_quot_qry_data_batch_rtn* p, std::uint32_t len) {
    pass_on(p, len, &q5_quot_spi::on_rtn_qry_quot_snapshot, "pkg_quot_qry_data_batch_rtn");
    QLOG(LOG_LEVEL_DEBUG, "pkg_quot_qry_data_batch_rtn\n");
}

void q5_merlin_imp::handle_pkg(pkg_sub_mkt_rsp* p, std::uint32_t len) {
    pass_on(p, len, &q5_quot_spi::on_rsp_sub_quot_data, "pkg_sub_mkt_rsp");
}

void q5_merlin_imp::handle_pkg(pkg_unsub_mkt_rsp* p, std::uint32_t len) {
    pass_on(p, len, &q5_quot_spi::on_rsp_unsub_quot_data, "pkg_unsub_mkt_rsp");
}

} // namespace q5_api
