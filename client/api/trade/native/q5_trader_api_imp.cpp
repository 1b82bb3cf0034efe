/*
 * Builds and takes down the native trade layer. init parses the two addresses, opens a trade and a
 * query endpoint on one shared engine and then starts the engine thread; join closes the
 * endpoints, waits for that thread and only then lets them go. Both endpoints get the same
 * handlers, one for each package type, which set the endpoint type and pass the typed body to
 * handle_pkg. A compile-time check ties that handler list to the package catalogue. Request
 * writers use the endpoint pointers too, so join unloads and removes them under the request locks.
 */
#include "q5_trader_api_imp.h"

#if !defined(_WIN32)
#include <pthread.h>
#include <sched.h>
#endif

#include <new>
#include <string>
#include <vector>

#include "engine_thread.h"
#include "event_engine/events_engine.h"
#include "q5_trader_api_imp_detail.h"
#include "single_engine/single_engine.h"
#include "ts_ret_code.h"
#include "ts_ret_codes.h"
#include "utils/sys_utils.h"

namespace q5_api {

using namespace ns_quarlo;

namespace {

// 65535 has five digits. The limit also keeps the sum in get_port at 99999 or less, far from
// overflowing 32 bits.
constexpr std::size_t k_max_port_digits = 5;

// Every part, empty ones included, so "tcp://1.2.3.4:" keeps its empty port.
std::vector<std::string> split_colons(const std::string& s) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t pos = s.find(':', start);
        if (pos == std::string::npos) {
            out.push_back(s.substr(start));
            return out;
        }
        out.push_back(s.substr(start, pos - start));
        start = pos + 1;
    }
}

// Carries types only; an empty object of it lets a function template deduce the whole pack.
template <class... Ts>
struct pkg_list {};

// Every answer, notice and private-flow package of the protocol, and the two
// link notices of the channel: the same set on both endpoints.
using registered_pkgs =
    pkg_list<pkg_login_rsp, pkg_logout_rsp, pkg_order_insert_rsp, pkg_order_insert_rtn, pkg_order_cancel_rsp,
             pkg_order_cancel_rtn, pkg_order_match_rtn, pkg_quote_order_insert_rsp, pkg_quote_insert_order_rtn,
             pkg_quote_cancel_order_rsp, pkg_quote_cancel_order_rtn, pkg_quote_match_rtn, pkg_for_quote_rsp,
             pkg_for_quote_rtn, pkg_for_quote_nty, pkg_cancel_all_order_rsp, pkg_resetpassword_rsp, pkg_client_info_nty,
             pkg_variety_info_nty, pkg_pf_rsp, pkg_variety_status_rtn, pkg_trade_session_kick_notify, pkg_comb_posi_rsp,
             pkg_comb_posi_rtn, pkg_trade_unlogin_session_kick_notify, pkg_opt_exec_aband_rsp, pkg_opt_exec_aband_rtn,
             pkg_cancel_opt_exec_aband_rsp, pkg_cancel_opt_exec_aband_rtn, pkg_customer_fund_rsp, pkg_order_info,
             pkg_match_close_profit_info, pkg_customer_position, pkg_customer_position_detail,
             pkg_exchange_contract_send, pkg_arbitrage_contract, pkg_exchange_info_rsp, pkg_specify_contract_rsp,
             pkg_arbi_position_detail, pkg_query_session_kick_notify, pkg_comb_position, pkg_comb_contract,
             pkg_for_quote_rtn_info, pkg_for_quote_nty_info, pkg_for_quote_order_gis_info,
             pkg_query_unlogin_session_kick_notify, pkg_max_risk_info, pkg_compress_data_send_rsp, pkg_server_time_rsp,
             pkg_order_info_for_torvik, pkg_trade_day_rsp, pkg_auto_exec_aband_info, pkg_opt_exec_aband_info,
             pkg_variety_status_qry_rsp, pkg_rule_inter_var_info, pkg_rule_intra_var_info,
             pkg_rule_var_margin_detail_rsp_info, nm_tarn_api::pkg_csp_connect_info, nm_tarn_api::pkg_csp_close_info>;

// By value: the sanitizers' null checks are not constant expressions.
template <class T>
constexpr bool is_catalogued_answer() {
    // The first entry with the opcode decides. Its body size must equal sizeof(T), so a record
    // changed without its catalogue entry stops the build.
    for (const pkg_desc& d : pkg_catalogue) {
        if (d.opcode == opcode_of<T>::value) {
            return !is_request(d.kind) && d.body == sizeof(T);
        }
    }
    return false;
}

constexpr std::size_t catalogued_answers() {
    std::size_t n = 0;
    for (const pkg_desc& d : pkg_catalogue) {
        n += is_request(d.kind) ? 0 : 1;
    }
    return n;
}

// The two link notices are not catalogue entries, hence the 2 added to the count. The count
// catches an answer added to the catalogue without a handler here; the check on each type catches
// a request, an unknown opcode or a wrong size.
template <class... Ts>
constexpr bool list_is_catalogue(pkg_list<Ts...>) {
    constexpr std::size_t k_notices = 2;
    bool ok = sizeof...(Ts) == catalogued_answers() + k_notices;
    ((ok = ok && (std::is_same_v<Ts, nm_tarn_api::pkg_csp_connect_info> ||
                  std::is_same_v<Ts, nm_tarn_api::pkg_csp_close_info> || is_catalogued_answer<Ts>())),
     ...);
    return ok;
}
static_assert(list_is_catalogue(registered_pkgs{}), "every answer and notice of the catalogue, once");

} // namespace

// handle_pkg gets the record and its length but no endpoint, so the type has to be set first.
// Otherwise a query package could be handled under the type left by an earlier trade package.
template <class T>
void q5_trader_api_imp::handle_ep_pkg(void* body, std::uint32_t len, base_ep* ep) {
    set_ep_type(ep->type());
    handle_pkg(static_cast<T*>(body), len);
}

namespace {
template <class T>
void reg_helper(q5_trader_api_imp* imp, const std::shared_ptr<base_ep>& ep) {
    // The endpoint owns the map, so the handler refers to it without owning it.
    base_ep* e = ep.get();
    // A captured shared_ptr would make the endpoint keep itself alive through its own map, and the
    // resets in join would not free it. imp is a bare pointer as well, so the endpoint must be
    // gone before the object is.
    ep->reg_handler<T>([imp, e](void* body, std::uint32_t len) { imp->handle_ep_pkg<T>(body, len, e); });
}
// The last argument is there only for deduction; the fold registers the types one by one in list
// order.
template <class... Ts>
void reg_all(q5_trader_api_imp* imp, const std::shared_ptr<base_ep>& ep, pkg_list<Ts...>) {
    (reg_helper<Ts>(imp, ep), ...);
}
} // namespace

// The log handler is a shared singleton: creating an object sets its level to warnings, even if
// set_log_level chose another before. Call set_log_level after construction.
q5_trader_api_imp::q5_trader_api_imp() {
    nm_tarn_api::singleton<nm_tarn_api::smart_log_handler, 0>::inst()->level_.store(LOG_LEVEL_WARN,
                                                                                    std::memory_order_relaxed);
}

q5_trader_api_imp::~q5_trader_api_imp() {
    // A layer dropped without join still stops its thread before its endpoints go.
    if ((trade_ep_ptr_ || query_ep_ptr_) && !on_engine_thread()) {
        // After a join the endpoint pointers are empty, so this is not run twice. On the engine
        // thread join would refuse, hence the check above.
        join();
    }
    stop_engine();
    // Endpoints go before the engine they were opened on.
    trade_ep_ptr_.reset();
    query_ep_ptr_.reset();
    ts_ret_code_ptr_.reset();
    engine_ptr_.reset();
}

void q5_trader_api_imp::reg_ep_handler(const std::shared_ptr<base_ep>& ep) { reg_all(this, ep, registered_pkgs{}); }

// Handlers and callbacks are in place before create_ep opens the endpoint, so no event finds them
// unset. The callbacks capture this, so the endpoint must not outlive the object.
std::shared_ptr<base_ep> q5_trader_api_imp::make_ep(std::uint8_t type) {
    auto ep = std::make_shared<base_ep>(type, k_trade_log_module);
    SMART_LOG(LOG_LEVEL_CHECK, k_trade_log_module, "base_ep create type:%u \n", static_cast<unsigned>(type));
    reg_ep_handler(ep);
    ep->set_ep_cb([this](std::uint8_t t) { lock_ep_type(t); });
    ep->set_tick_cb([this](std::uint8_t t) { on_ep_tick(t); });
    ep->set_tick_us(tick_us_);
    return ep;
}

int q5_trader_api_imp::get_port(const std::string& text, std::uint16_t& port) {
    if (text.empty()) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "port null!\n");
        return TS_RET_ADDR_INVALID;
    }
    std::uint32_t v = 0;
    bool ok = text.size() <= k_max_port_digits;
    // "8080" runs through 8, 80, 808 and 8080. At a non-digit v still takes one meaningless step,
    // but ok is already false and unsigned arithmetic merely wraps.
    for (std::size_t i = 0; ok && i < text.size(); ++i) {
        ok = text[i] >= '0' && text[i] <= '9';
        v = v * 10 + static_cast<std::uint32_t>(text[i] - '0');
    }
    if (!ok || v == 0 || v > 65535) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "addr<%s> err\n", text.c_str());
        return TS_RET_ADDR_INVALID;
    }
    port = static_cast<std::uint16_t>(v);
    SMART_LOG(LOG_LEVEL_DEBUG, k_trade_log_module, "port<%d>\n", static_cast<int>(port));
    return TS_RET_SUCC;
}

int q5_trader_api_imp::parse_addr(const char* addr, std::string& host, std::uint16_t& port, bool udp) {
    if (addr == nullptr) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "parse_addr protocol_addr_ptr null...\n");
        return TS_RET_INTERNAL_ERROR;
    }
    const std::string all(addr);
    const std::vector<std::string> parts = split_colons(all);
    if (parts.size() < 3 || parts.size() > 10) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "addr protocol err\n");
        return TS_RET_ADDR_INVALID;
    }
    if (parts[0] == (udp ? "udp" : "tcp") && parts.size() == 3) {
        SMART_LOG(LOG_LEVEL_DEBUG, k_trade_log_module, "IPV4 parse called\n");
        const std::string& ip = parts[1];
        if (ip.size() < 2 || ip.size() > 17) {
            SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "IPV4 parse addr length err,addr<%s>!\n", ip.c_str());
            return TS_RET_ADDR_INVALID;
        }
        if (ip.compare(0, 2, "//") != 0) {
            SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "IPV4 parse addr protocol err,addr<%s>!\n", ip.c_str());
            return TS_RET_ADDR_INVALID;
        }
        host = ip.substr(2);
        SMART_LOG(LOG_LEVEL_DEBUG, k_trade_log_module, "IPV4 parse ip<%s>\n", host.c_str());
        return get_port(parts.back(), port);
    }
    // UDP has only the IPv4 form. A tcp address with extra colons also ends here, since only tcp6
    // may go on.
    if (udp || parts[0] != "tcp6") {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "addr<%s> err\n", addr);
        return TS_RET_ADDR_INVALID;
    }
    SMART_LOG(LOG_LEVEL_DEBUG, k_trade_log_module, "IPV6 parse called\n");
    const std::size_t open = all.find('[');
    const std::size_t close = all.find(']');
    // The npos tests come first: with no bracket found, open + 1 would wrap to 0 and search from
    // the start again.
    if (open == std::string::npos || close == std::string::npos || all.find('[', open + 1) != std::string::npos ||
        all.find(']', close + 1) != std::string::npos) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "IPV6 parse failed,\"[\" and \"]\" only one!\n");
        return TS_RET_INTERNAL_ERROR;
    }
    // Without this order check, close - open below would wrap to a huge length.
    if (open > close) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "IPV6 parse failed,\"[\" must before \"]\"!\n");
        return TS_RET_INTERNAL_ERROR;
    }
    if (parts[1].compare(0, 2, "//") != 0) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "IPV6 parse addr protocol err,addr<%s>!\n", parts[1].c_str());
        return TS_RET_ADDR_INVALID;
    }
    // The brackets stay in host, so create_ep can append the port and get "[::1]:80" without
    // ambiguity.
    host = all.substr(open, close - open + 1);
    SMART_LOG(LOG_LEVEL_DEBUG, k_trade_log_module, "IPV6 parse ip<%s>.\n", host.c_str());
    return get_port(parts.back(), port);
}

int q5_trader_api_imp::init(const char* trade_front, const char* query_front, q5_trader_spi* spi, int engine_core,
                            int caller_core) {
    if (trade_front == nullptr) {
        Q5_CHECK(k_trade_log_module, "nullptr != trade_unit_addr_ptr");
        return TS_RET_ADDR_INVALID;
    }
    if (query_front == nullptr) {
        Q5_CHECK(k_trade_log_module, "nullptr != query_unit_addr_ptr");
        return TS_RET_INPUT_PARAM_ERROR;
    }
    if (spi == nullptr) {
        Q5_CHECK(k_trade_log_module, "nullptr != spi_ptr");
        return TS_RET_INPUT_PARAM_ERROR;
    }
    // spi_ptr_ doubles as the mark that init was already called. It is set before the steps that
    // can fail and the error returns here do not clear it, so use a new object after a failed
    // init.
    if (spi_ptr_ != nullptr) {
        Q5_CHECK(k_trade_log_module, "nullptr == spi_ptr_");
        return TS_RET_INPUT_PARAM_ERROR;
    }
    SMART_LOG(LOG_LEVEL_CHECK, k_trade_log_module, "trade_addr=%s,qry_addr=%s\n", trade_front, query_front);
    spi_ptr_ = spi;
    try {
        const int r = init_udp();
        if (r != TS_RET_SUCC) {
            return r;
        }
        ts_ret_code_ptr_ = std::make_shared<ts_ret_code>();

        if (caller_core >= 0) {
#if defined(_WIN32)
            nm_tarn_api::bind_thread_to_cpu(caller_core); // the platform layer's mask rule
#else
            cpu_set_t set;
            CPU_ZERO(&set);
            // CPU_SET must not be given a core beyond the mask. The set then stays empty, the
            // system call rejects it, and the thread keeps its old affinity because the result is
            // ignored.
            if (caller_core < CPU_SETSIZE) {
                CPU_SET(caller_core, &set);
            }
            (void)pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
#endif
        }
        engine_ptr_ = std::make_shared<nm_tarn_api::single_engine>();
        engine_ptr_->change_out_chan(1024, 10240);
        SMART_LOG(LOG_LEVEL_CHECK, k_trade_log_module, "input_core=%u \n", static_cast<unsigned>(caller_core));

        for (const auto& [addr, type] :
             {std::pair{trade_front, E_CHANNEL_TYPE_TRADE}, std::pair{query_front, E_CHANNEL_TYPE_QUERY}}) {
            // Trade comes first, so it may already be open when query fails. engine_started_ is
            // still false then, and join skips the release calls. The detailed code is only
            // logged; the caller gets TS_RET_EP_FAILED.
            const int er = create_ep(addr, type);
            if (er != TS_RET_SUCC) {
                Q5_CHECK_VAL(k_trade_log_module, "init_ret", er);
                return TS_RET_EP_FAILED;
            }
        }
    } catch (const std::bad_alloc&) {
        Q5_CHECK(k_trade_log_module, "nullptr != ts_ret_code_ptr_");
        return TS_RET_EP_FAILED;
    }
    // Started last, so the engine thread finds both endpoints stored. join reads engine_started_
    // to decide whether closing can be waited for.
    engine_started_ = engine_ptr_->start(engine_core, 1);
    SMART_LOG(LOG_LEVEL_CHECK, k_trade_log_module, "output_core=%u \n", static_cast<unsigned>(engine_core));
    return TS_RET_SUCC;
}

// Needs engine_ptr_ to be set. The endpoint moves into its member only after a successful open; on
// failure the local pointer drops it and the member is untouched.
int q5_trader_api_imp::create_ep(const char* addr, std::uint8_t type) {
    SMART_LOG(LOG_LEVEL_CHECK, k_trade_log_module, "create_ep addr=%s,ep=%u \n", addr, static_cast<unsigned>(type));
    std::string host;
    std::uint16_t port = 0;
    const int pr = parse_addr(addr, host, port);
    if (pr != TS_RET_SUCC) {
        Q5_CHECK_VAL(k_trade_log_module, "init_ret", pr);
        return TS_RET_EP_FAILED;
    }
    // Built from the parsed number, so a port given as "0080" is passed on as "80".
    const std::string text = host + ":" + std::to_string(port);
    std::shared_ptr<base_ep> ep = make_ep(type);
    const std::uint32_t r = ep->open(engine_ptr_, text);
    if (r != 0) {
        Q5_CHECK_VAL(k_trade_log_module, "open_ret", r);
        return TS_RET_EP_FAILED;
    }
    if (type == E_CHANNEL_TYPE_TRADE) {
        trade_ep_ptr_ = std::move(ep);
    } else if (type == E_CHANNEL_TYPE_QUERY) {
        query_ep_ptr_ = std::move(ep);
    }
    return TS_RET_SUCC;
}

bool q5_trader_api_imp::on_engine_thread() const { return on_engine_thread_of(engine_ptr_); }

int q5_trader_api_imp::join() {
    // Waiting for the engine thread from inside it could never end.
    if (on_engine_thread()) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "call ep release in cb thread! \n");
        return TS_RET_INTERNAL_ERROR;
    }
    SMART_LOG(LOG_LEVEL_CHECK, k_trade_log_module, "join Start\n");
    // Without an engine thread (init failed on its way) no close could ever be seen finished.
    if (engine_started_) {
        if (trade_ep_ptr_) {
            trade_ep_ptr_->release();
        }
        if (query_ep_ptr_) {
            query_ep_ptr_->release();
        }
    }
    // Comes after the releases, because closing an endpoint needs a running engine thread. The
    // wait below then makes sure that thread is gone before anything is unloaded.
    stop_engine();
    if (engine_ptr_) {
        engine_ptr_->join();
    }
    // Under the request locks: a writer holding one sees its endpoint whole or not at all.
    lock_trade();
    if (trade_ep_ptr_) {
        trade_ep_ptr_->sync_unload();
    }
    unlock_trade();
    lock_query();
    if (query_ep_ptr_) {
        query_ep_ptr_->sync_unload();
    }
    unlock_query();
    // The engine is unloaded after both endpoints that were opened on it.
    if (engine_ptr_) {
        engine_ptr_->sync_unload();
    }
    std::shared_ptr<base_ep> q;
    std::shared_ptr<base_ep> t;
    lock_query();
    // Swapping under the lock means a writer that takes it later finds null. The locals are reset
    // after unlocking, so this last reference is dropped with no request lock held. The two locks
    // are taken in turn and not nested, so no lock order arises.
    q.swap(query_ep_ptr_);
    unlock_query();
    lock_trade();
    t.swap(trade_ep_ptr_);
    unlock_trade();
    q.reset();
    t.reset();
    SMART_LOG(LOG_LEVEL_CHECK, k_trade_log_module, "join end\n");
    return TS_RET_SUCC;
}

// Stops without waiting; join does the waiting itself. The null check covers an init that failed
// before creating the engine.
void q5_trader_api_imp::stop_engine() {
    unmap_pf_file();
    if (engine_ptr_) {
        engine_ptr_->stop();
    }
    SMART_LOG(LOG_LEVEL_CHECK, k_trade_log_module, "stop_engine succ\n");
}

// Acts on the shared log handler, so it changes the level for every object that uses it.
void q5_trader_api_imp::set_log_level(int level, int flush_level) {
    nm_tarn_api::singleton<nm_tarn_api::smart_log_handler, 0>::inst()->set_log_level(level, flush_level);
    SMART_LOG(LOG_LEVEL_CHECK, k_trade_log_module, "log_level<%d>,flush_level<%d>\n", level, flush_level);
}

bool q5_trader_api_imp::set_busypolling(std::uint32_t low, std::uint32_t high) {
    if (!engine_ptr_ || !engine_ptr_->get_engine()) {
        return false;
    }
    const bool ok = engine_ptr_->get_engine()->set_busypolling_para(low, high, 50);
    SMART_LOG(LOG_LEVEL_CHECK, k_trade_log_module, "bp low=%u,high=%u \n", low, high);
    return ok;
}

const std::string& q5_trader_api_imp::get_error_message(int code) {
    // Static, so the returned reference stays valid when there is no table yet.
    static const std::string k_undefined = "undefined error";
    return ts_ret_code_ptr_ ? ts_ret_code_ptr_->get_error_message(code) : k_undefined;
}

// Any type without an existing endpoint falls through to the empty string.
std::string q5_trader_api_imp::get_ip(int ep_type) {
    if (ep_type == E_CHANNEL_TYPE_TRADE && trade_ep_ptr_) {
        std::string ip = trade_ep_ptr_->get_local_ip();
        SMART_LOG(LOG_LEVEL_CHECK, k_trade_log_module, "native.on_front_connected trade local ip<%s>\n", ip.c_str());
        return ip;
    }
    if (ep_type == E_CHANNEL_TYPE_QUERY && query_ep_ptr_) {
        std::string ip = query_ep_ptr_->get_local_ip();
        SMART_LOG(LOG_LEVEL_CHECK, k_trade_log_module, "native.on_front_connected query local ip<%s>\n", ip.c_str());
        return ip;
    }
    return std::string();
}

// Taking the lock and dropping it at once waits for a request writer that is inside it to finish.
// It protects nothing after the return, and other types do nothing.
void q5_trader_api_imp::lock_ep_type(std::uint8_t type) {
    if (type == E_CHANNEL_TYPE_TRADE) {
        lock_trade();
        unlock_trade();
    } else if (type == E_CHANNEL_TYPE_QUERY) {
        lock_query();
        unlock_query();
    }
}

// Any type other than trade selects the query endpoint. The result is null before init and after
// join, and it is a bare pointer that join can invalidate, so a request writer has to hold the
// request lock while using it.
base_ep* q5_trader_api_imp::ep_for(std::uint8_t ep_type) const {
    return ep_type == E_CHANNEL_TYPE_TRADE ? trade_ep_ptr_.get() : query_ep_ptr_.get();
}

} // namespace q5_api
