#include "q5_trader_api_imp.h"

#include <lz4.h>
#if !defined(_WIN32)
#include <pthread.h>
#include <sched.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "engine_thread.h"
#include "event_engine/events_engine.h"
#include "single_engine/single_engine.h"
#include "ts_ret_code.h"
#include "ts_ret_codes.h"
#include "utils/sys_utils.h"
#include "utils/udp_socket.h"

namespace q5_api {

using namespace ns_quarlo;

namespace {

constexpr int k_ret_addr = 61;
constexpr int k_ret_ep_failed = 14;
constexpr int k_ret_send_failed = 164;
constexpr std::size_t k_max_port_digits = 5;
constexpr std::uint32_t k_udp_order_insert_base = 112;
constexpr std::uint32_t k_udp_order_insert_zeroed = 245;
constexpr std::uint16_t k_err_session_limit = 115;
constexpr std::uint16_t k_err_version = 95;
constexpr std::uint32_t k_err_internal = 14;
constexpr std::uint32_t k_lz4_init_size = 131072;
constexpr std::uint64_t k_lz4_max_size = 64ull << 20;

#define Q5_CHECK_LINE(expr) SMART_LOG(LOG_LEVEL_WARN, k_log_module, "check[%s] err \n", expr)
#define Q5_CHECK_LINE_VAL(expr, v) \
    SMART_LOG(LOG_LEVEL_WARN, k_log_module, "check[%s] err val=%u\n", expr, static_cast<unsigned>(v))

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

// A fixed wire text, printed without reading past its field.
template <std::size_t N>
int text_len(const char (&field)[N]) {
    return static_cast<int>(::strnlen(field, N));
}

std::uint32_t udp_datagram_len(int opcode, std::uint32_t extra) {
    switch (opcode) {
        case 1008:
        case 1017:
            return 235;
        case 1014:
            return 276;
        case 1025:
            return 56;
        case 1058:
            return 664;
        case 1074:
            return k_udp_order_insert_base + extra;
        default:
            return 0;
    }
}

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
    ep->reg_handler<T>([imp, e](void* body, std::uint32_t len) { imp->handle_ep_pkg<T>(body, len, e); });
}
template <class... Ts>
void reg_all(q5_trader_api_imp* imp, const std::shared_ptr<base_ep>& ep, pkg_list<Ts...>) {
    (reg_helper<Ts>(imp, ep), ...);
}
} // namespace

q5_trader_api_imp::q5_trader_api_imp() {
    nm_tarn_api::singleton<nm_tarn_api::smart_log_handler, 0>::inst()->level_.store(LOG_LEVEL_WARN,
                                                                                    std::memory_order_relaxed);
}

q5_trader_api_imp::~q5_trader_api_imp() {
    // A layer dropped without join still stops its thread before its endpoints go.
    if ((trade_ep_ptr_ || query_ep_ptr_) && !on_engine_thread()) {
        join();
    }
    stop_engine();
    trade_ep_ptr_.reset();
    query_ep_ptr_.reset();
    ts_ret_code_ptr_.reset();
    engine_ptr_.reset();
}

void q5_trader_api_imp::reg_ep_handler(const std::shared_ptr<base_ep>& ep) { reg_all(this, ep, registered_pkgs{}); }

std::shared_ptr<base_ep> q5_trader_api_imp::make_ep(std::uint8_t type) {
    auto ep = std::make_shared<base_ep>(type);
    SMART_LOG(LOG_LEVEL_CHECK, k_log_module, "base_ep create type:%u \n", static_cast<unsigned>(type));
    reg_ep_handler(ep);
    ep->set_ep_cb([this](std::uint8_t t) { lock_ep_type(t); });
    ep->set_tick_cb([this](std::uint8_t t) { on_ep_tick(t); });
    ep->set_tick_us(tick_us_);
    return ep;
}

int q5_trader_api_imp::get_port(const std::string& text, std::uint16_t& port) {
    if (text.empty()) {
        SMART_LOG(LOG_LEVEL_ERR, k_log_module, "port null!\n");
        return k_ret_addr;
    }
    std::uint32_t v = 0;
    bool ok = text.size() <= k_max_port_digits;
    for (std::size_t i = 0; ok && i < text.size(); ++i) {
        ok = text[i] >= '0' && text[i] <= '9';
        v = v * 10 + static_cast<std::uint32_t>(text[i] - '0');
    }
    if (!ok || v == 0 || v > 65535) {
        SMART_LOG(LOG_LEVEL_ERR, k_log_module, "addr<%s> err\n", text.c_str());
        return k_ret_addr;
    }
    port = static_cast<std::uint16_t>(v);
    SMART_LOG(LOG_LEVEL_DEBUG, k_log_module, "port<%d>\n", static_cast<int>(port));
    return TS_RET_SUCC;
}

int q5_trader_api_imp::parse_addr(const char* addr, std::string& host, std::uint16_t& port) {
    if (addr == nullptr) {
        SMART_LOG(LOG_LEVEL_ERR, k_log_module, "parse_addr protocol_addr_ptr null...\n");
        return TS_RET_INTERNAL_ERROR;
    }
    const std::string all(addr);
    const std::vector<std::string> parts = split_colons(all);
    if (parts.size() < 3 || parts.size() > 10) {
        SMART_LOG(LOG_LEVEL_ERR, k_log_module, "addr protocol err\n");
        return k_ret_addr;
    }
    if ((parts[0] == "tcp" || parts[0] == "udp") && parts.size() == 3) {
        SMART_LOG(LOG_LEVEL_DEBUG, k_log_module, "IPV4 parse called\n");
        const std::string& ip = parts[1];
        if (ip.size() < 2 || ip.size() > 17) {
            SMART_LOG(LOG_LEVEL_ERR, k_log_module, "IPV4 parse addr length err,addr<%s>!\n", ip.c_str());
            return k_ret_addr;
        }
        if (ip.compare(0, 2, "//") != 0) {
            SMART_LOG(LOG_LEVEL_ERR, k_log_module, "IPV4 parse addr protocol err,addr<%s>!\n", ip.c_str());
            return k_ret_addr;
        }
        host = ip.substr(2);
        SMART_LOG(LOG_LEVEL_DEBUG, k_log_module, "IPV4 parse ip<%s>\n", host.c_str());
        return get_port(parts.back(), port);
    }
    if (parts[0] != "tcp6") {
        SMART_LOG(LOG_LEVEL_ERR, k_log_module, "addr<%s> err\n", addr);
        return k_ret_addr;
    }
    SMART_LOG(LOG_LEVEL_DEBUG, k_log_module, "IPV6 parse called\n");
    const std::size_t open = all.find('[');
    const std::size_t close = all.find(']');
    if (open == std::string::npos || close == std::string::npos || all.find('[', open + 1) != std::string::npos ||
        all.find(']', close + 1) != std::string::npos) {
        SMART_LOG(LOG_LEVEL_ERR, k_log_module, "IPV6 parse failed,\"[\" and \"]\" only one!\n");
        return TS_RET_INTERNAL_ERROR;
    }
    if (open > close) {
        SMART_LOG(LOG_LEVEL_ERR, k_log_module, "IPV6 parse failed,\"[\" must before \"]\"!\n");
        return TS_RET_INTERNAL_ERROR;
    }
    if (parts[1].compare(0, 2, "//") != 0) {
        SMART_LOG(LOG_LEVEL_ERR, k_log_module, "IPV6 parse addr protocol err,addr<%s>!\n", parts[1].c_str());
        return k_ret_addr;
    }
    host = all.substr(open, close - open + 1);
    SMART_LOG(LOG_LEVEL_DEBUG, k_log_module, "IPV6 parse ip<%s>.\n", host.c_str());
    return get_port(parts.back(), port);
}

int q5_trader_api_imp::init(const char* trade_front, const char* query_front, q5_trader_spi* spi, int engine_core,
                            int caller_core) {
    if (trade_front == nullptr) {
        Q5_CHECK_LINE("nullptr != trade_unit_addr_ptr");
        return k_ret_addr;
    }
    if (query_front == nullptr) {
        Q5_CHECK_LINE("nullptr != query_unit_addr_ptr");
        return TS_RET_INPUT_PARAM_ERROR;
    }
    if (spi == nullptr) {
        Q5_CHECK_LINE("nullptr != spi_ptr");
        return TS_RET_INPUT_PARAM_ERROR;
    }
    if (spi_ptr_ != nullptr) {
        Q5_CHECK_LINE("nullptr == spi_ptr_");
        return TS_RET_INPUT_PARAM_ERROR;
    }
    SMART_LOG(LOG_LEVEL_CHECK, k_log_module, "trade_addr=%s,qry_addr=%s\n", trade_front, query_front);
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
            if (caller_core < CPU_SETSIZE) {
                CPU_SET(caller_core, &set);
            }
            (void)pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
#endif
        }
        engine_ptr_ = std::make_shared<nm_tarn_api::single_engine>();
        engine_ptr_->change_out_chan(1024, 10240);
        SMART_LOG(LOG_LEVEL_CHECK, k_log_module, "input_core=%u \n", static_cast<unsigned>(caller_core));

        for (const auto& [addr, type] :
             {std::pair{trade_front, E_CHANNEL_TYPE_TRADE}, std::pair{query_front, E_CHANNEL_TYPE_QUERY}}) {
            const int er = create_ep(addr, type);
            if (er != TS_RET_SUCC) {
                Q5_CHECK_LINE_VAL("init_ret", er);
                return k_ret_ep_failed;
            }
        }
    } catch (const std::bad_alloc&) {
        Q5_CHECK_LINE("nullptr != ts_ret_code_ptr_");
        return k_ret_ep_failed;
    }
    engine_started_ = engine_ptr_->start(engine_core, 1);
    SMART_LOG(LOG_LEVEL_CHECK, k_log_module, "output_core=%u \n", static_cast<unsigned>(engine_core));
    return TS_RET_SUCC;
}

int q5_trader_api_imp::init_udp() {
    if (udp_addr_.empty()) {
        SMART_LOG(LOG_LEVEL_CHECK, k_log_module, "[UDP_SOCKET] udp_addr_ptr is invalid,use tcp.\n");
        return TS_RET_SUCC;
    }
    udp_socket_ptr_ = std::make_shared<nm_tarn_api::udp_socket>(-1, 2);
    int r = udp_socket_ptr_->init();
    if (r == nm_tarn_api::E_OK) {
        r = udp_socket_ptr_->set_unblock();
    }
    if (r != nm_tarn_api::E_OK) {
        Q5_CHECK_LINE_VAL("socket_ret", r);
        Q5_CHECK_LINE_VAL("udp_ret", r);
        return r;
    }
    udp_send_buf_.reset(new std::uint8_t[k_udp_buf_size]());
    std::string host;
    std::uint16_t port = 0;
    r = parse_addr(udp_addr_.c_str(), host, port);
    if (r != TS_RET_SUCC) {
        Q5_CHECK_LINE_VAL("ret", r);
        Q5_CHECK_LINE_VAL("udp_ret", r);
        return r;
    }
    udp_socket_ptr_->set_dest_info(host.c_str(), port);
    SMART_LOG(LOG_LEVEL_CHECK, k_log_module, "[UDP_SOCKET] use udp, udp_addr<%s> port<%d>.\n", host.c_str(),
              static_cast<int>(port));
    return TS_RET_SUCC;
}

int q5_trader_api_imp::create_ep(const char* addr, std::uint8_t type) {
    SMART_LOG(LOG_LEVEL_CHECK, k_log_module, "create_ep addr=%s,ep=%u \n", addr, static_cast<unsigned>(type));
    std::string host;
    std::uint16_t port = 0;
    const int pr = parse_addr(addr, host, port);
    if (pr != TS_RET_SUCC) {
        Q5_CHECK_LINE_VAL("init_ret", pr);
        return k_ret_ep_failed;
    }
    const std::string text = host + ":" + std::to_string(port);
    std::shared_ptr<base_ep> ep = make_ep(type);
    const std::uint32_t r = ep->open(engine_ptr_, text);
    if (r != 0) {
        Q5_CHECK_LINE_VAL("open_ret", r);
        return k_ret_ep_failed;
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
        SMART_LOG(LOG_LEVEL_ERR, k_log_module, "call ep release in cb thread! \n");
        return TS_RET_INTERNAL_ERROR;
    }
    SMART_LOG(LOG_LEVEL_CHECK, k_log_module, "join Start\n");
    // Without an engine thread (init failed on its way) no close could ever be seen finished.
    if (engine_started_) {
        if (trade_ep_ptr_) {
            trade_ep_ptr_->release();
        }
        if (query_ep_ptr_) {
            query_ep_ptr_->release();
        }
    }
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
    if (engine_ptr_) {
        engine_ptr_->sync_unload();
    }
    std::shared_ptr<base_ep> q;
    std::shared_ptr<base_ep> t;
    lock_query();
    q.swap(query_ep_ptr_);
    unlock_query();
    lock_trade();
    t.swap(trade_ep_ptr_);
    unlock_trade();
    q.reset();
    t.reset();
    SMART_LOG(LOG_LEVEL_CHECK, k_log_module, "join end\n");
    return TS_RET_SUCC;
}

void q5_trader_api_imp::stop_engine() {
    unmap_pf_file();
    if (engine_ptr_) {
        engine_ptr_->stop();
    }
    SMART_LOG(LOG_LEVEL_CHECK, k_log_module, "stop_engine succ\n");
}

void q5_trader_api_imp::set_log_level(int level, int flush_level) {
    nm_tarn_api::singleton<nm_tarn_api::smart_log_handler, 0>::inst()->set_log_level(level, flush_level);
    SMART_LOG(LOG_LEVEL_CHECK, k_log_module, "log_level<%d>,flush_level<%d>\n", level, flush_level);
}

bool q5_trader_api_imp::set_busypolling(std::uint32_t low, std::uint32_t high) {
    if (!engine_ptr_ || !engine_ptr_->get_engine()) {
        return false;
    }
    const bool ok = engine_ptr_->get_engine()->set_busypolling_para(low, high, 50);
    SMART_LOG(LOG_LEVEL_CHECK, k_log_module, "bp low=%u,high=%u \n", low, high);
    return ok;
}

void q5_trader_api_imp::subscribe_private_topic(int mode, std::uint32_t start_no) {
    SMART_LOG(LOG_LEVEL_CHECK, k_log_module, "subscribe_private_topic sub_type<%d> pri_no<%u> \n", mode, start_no);
    if (mode < 1 || mode > 4) {
        SMART_LOG(LOG_LEVEL_ERR, k_log_module, "subscribe_private_topic sub_type err \n");
        return;
    }
    // Taken over by the engine thread before its next login answer, flow package or tick.
    std::lock_guard<std::mutex> lk(sub_mu_);
    sub_pending_type_ = mode;
    sub_pending_no_ = start_no;
    sub_pending_.store(true, std::memory_order_release);
}

int q5_trader_api_imp::send_pf_req() { return send_start_req(); }

const std::string& q5_trader_api_imp::get_error_message(int code) {
    static const std::string k_undefined = "undefined error";
    return ts_ret_code_ptr_ ? ts_ret_code_ptr_->get_error_message(code) : k_undefined;
}

std::string q5_trader_api_imp::get_ip(int ep_type) {
    if (ep_type == E_CHANNEL_TYPE_TRADE && trade_ep_ptr_) {
        std::string ip = trade_ep_ptr_->get_local_ip();
        SMART_LOG(LOG_LEVEL_CHECK, k_log_module, "native.on_front_connected trade local ip<%s>\n", ip.c_str());
        return ip;
    }
    if (ep_type == E_CHANNEL_TYPE_QUERY && query_ep_ptr_) {
        std::string ip = query_ep_ptr_->get_local_ip();
        SMART_LOG(LOG_LEVEL_CHECK, k_log_module, "native.on_front_connected query local ip<%s>\n", ip.c_str());
        return ip;
    }
    return std::string();
}

void q5_trader_api_imp::lock_ep_type(std::uint8_t type) {
    if (type == E_CHANNEL_TYPE_TRADE) {
        lock_trade();
        unlock_trade();
    } else if (type == E_CHANNEL_TYPE_QUERY) {
        lock_query();
        unlock_query();
    }
}

void q5_trader_api_imp::set_login_state(std::uint8_t type, bool state) {
    if (ep_type_ == E_CHANNEL_TYPE_QUERY) {
        if (query_ep_ptr_) {
            query_ep_ptr_->set_send_heart_beat(state);
        }
        query_logged_in_ = state;
        if (!state) {
            // A replay cut off is asked for again; one that met the live flow has nothing left to bring.
            if (pf_sub_status_ == 2) {
                pf_sub_status_ = 1;
            }
            pf_stop_owed_ = false;
        }
    } else if (ep_type_ == E_CHANNEL_TYPE_TRADE) {
        if (trade_ep_ptr_) {
            trade_ep_ptr_->set_send_heart_beat(state);
        }
        if (!state) {
            // Live notices missed while the trade link is down come only by a new replay; a live number
            // seen before the loss must not make the meeting.
            if (pf_sub_status_ == 3) {
                pf_sub_status_ = 1;
            } else if (pf_sub_status_ == 2) {
                pf_no_trade_ep_ = 0;
            }
        }
    }
    SMART_LOG(LOG_LEVEL_CHECK, k_log_module, "set_login_state type=%u,state=%u \n", static_cast<unsigned>(type),
              static_cast<unsigned>(state));
}

base_ep* q5_trader_api_imp::ep_for(std::uint8_t ep_type) const {
    return ep_type == E_CHANNEL_TYPE_TRADE ? trade_ep_ptr_.get() : query_ep_ptr_.get();
}

rb_field_t q5_trader_api_imp::get_rb_field(int opcode, std::uint8_t ep_type, std::uint16_t /*extra*/) {
    const std::uint32_t size = opcode < 0 ? 0 : request_slot_size(static_cast<std::uint32_t>(opcode));
    if (size == 0) {
        SMART_LOG(LOG_LEVEL_ERR, k_log_module, "get_rb_field opcode<%d> is wrong!\n", opcode);
        return {nullptr, TS_RET_INTERNAL_ERROR};
    }
    const pkg_ep fixed = find_pkg(static_cast<std::uint32_t>(opcode))->ep;
    const std::uint8_t type = fixed == pkg_ep::trade_or_query
                                  ? (ep_type == E_CHANNEL_TYPE_TRADE ? E_CHANNEL_TYPE_TRADE : E_CHANNEL_TYPE_QUERY)
                                  : static_cast<std::uint8_t>(fixed);
    base_ep* ep = ep_for(type);
    if (ep == nullptr) {
        SMART_LOG(LOG_LEVEL_ERR, k_log_module, "param err endep_ptr_\n");
        return {nullptr, TS_RET_INTERNAL_ERROR};
    }
    nm_tarn_api::csp_channel_api* ch = ep->output_chan();
    std::uint8_t* p = ch != nullptr ? ch->alloc_output_message_slot(size, 0) : nullptr;
    if (p == nullptr) {
        SMART_LOG(LOG_LEVEL_ERR, k_log_module, "alloc_output_message_slot buf is null!ep_type=%u,csp_chan_state=%u\n",
                  static_cast<unsigned>(type), ch != nullptr ? static_cast<unsigned>(ch->get_state()) : 0u);
        return {nullptr, TS_RET_INTERNAL_ERROR};
    }
    write_pkg_hdr(p, size, static_cast<std::uint32_t>(opcode));
    std::memset(p + pkg_hdr_size, 0, size - pkg_hdr_size);
    return {p + pkg_hdr_size, TS_RET_SUCC};
}

int q5_trader_api_imp::post_message(std::uint8_t ep_type) {
    const bool trade = ep_type == E_CHANNEL_TYPE_TRADE;
    base_ep* ep = ep_for(ep_type);
    nm_tarn_api::csp_channel_api* ch = ep != nullptr ? ep->output_chan() : nullptr;
    if (ch == nullptr) {
        SMART_LOG(LOG_LEVEL_ERR, k_log_module,
                  trade ? "[post_trade_message] get_output_chan_api ptr is nullptr !\n"
                        : "[post_query_message] get_output_chan_api ptr is nullptr !\n");
        return TS_RET_INTERNAL_ERROR;
    }
    if (ch->get_state() == nm_tarn_api::CSP_STATE_CONNECTED && ch->inc_output_message_slot(0)) {
        return TS_RET_SUCC;
    }
    SMART_LOG(
        LOG_LEVEL_ERR, k_log_module,
        trade ? "q5_trader_api_imp::post_trade_message fail \n" : "q5_trader_api_imp::post_query_message fail \n");
    return TS_RET_INTERNAL_ERROR;
}

int q5_trader_api_imp::post_trade_message() { return post_message(E_CHANNEL_TYPE_TRADE); }
int q5_trader_api_imp::post_query_message() { return post_message(E_CHANNEL_TYPE_QUERY); }

int q5_trader_api_imp::send_pkg(std::uint32_t opcode, const void* body, std::uint32_t len, std::uint16_t ep_type) {
    if (ep_type != E_CHANNEL_TYPE_TRADE && ep_type != E_CHANNEL_TYPE_QUERY) {
        Q5_CHECK_LINE("E_CHANNEL_TYPE_TRADE == ep_type || E_CHANNEL_TYPE_QUERY == ep_type");
        return TS_RET_INPUT_PARAM_ERROR;
    }
    // A body longer than its slot would be written past the package.
    const std::uint32_t slot = request_slot_size(opcode);
    if (slot != 0 && (len > slot - pkg_hdr_size || (len != 0 && body == nullptr))) {
        Q5_CHECK_LINE("len <= body_size");
        return TS_RET_INPUT_PARAM_ERROR;
    }
    const rb_field_t dst = get_rb_field(static_cast<int>(opcode), static_cast<std::uint8_t>(ep_type), 0);
    if (dst.first == nullptr) {
        Q5_CHECK_LINE("nullptr != dst");
        return TS_RET_INTERNAL_ERROR;
    }
    if (len != 0) {
        std::memcpy(dst.first, body, len);
    }
    if (opcode == pkg_login_req::pkg_opcode) {
        // The private-flow file is named from the account this layer logged in with.
        const auto* req = static_cast<const pkg_login_req*>(dst.first);
        std::lock_guard<std::mutex> lk(login_account_mu_);
        login_account_.assign(req->account_id_, ::strnlen(req->account_id_, sizeof(req->account_id_)));
    }
    const int r = post_message(static_cast<std::uint8_t>(ep_type));
    if (r != TS_RET_SUCC) {
        SMART_LOG(LOG_LEVEL_ERR, k_log_module, "send_pkg fail,real ret:%d.opcode=0x%x,ep=%u\n", r, opcode,
                  static_cast<unsigned>(ep_type));
        return k_ret_send_failed;
    }
    return TS_RET_SUCC;
}

void q5_trader_api_imp::reg_udp_addr(const char* addr) { udp_addr_ = addr != nullptr ? addr : ""; }

void* q5_trader_api_imp::get_udp_field(int opcode, std::uint32_t extra_len) {
    const std::uint32_t len = udp_datagram_len(opcode, extra_len);
    if (!udp_send_buf_ || len == 0 || len > k_udp_buf_size || extra_len > k_udp_buf_size) {
        return nullptr;
    }
    std::uint8_t* p = udp_send_buf_.get();
    write_pkg_hdr(p, len, static_cast<std::uint32_t>(opcode));
    const std::uint32_t body = opcode == 1074 ? k_udp_order_insert_zeroed : len - pkg_hdr_size;
    std::memset(p + pkg_hdr_size, 0, std::max(body, len - pkg_hdr_size));
    return p + pkg_hdr_size;
}

int q5_trader_api_imp::post_udp_message() {
    if (!udp_socket_ptr_ || !udp_send_buf_) {
        return k_ret_send_failed;
    }
    const auto* h = reinterpret_cast<const nm_tarn_api::smart_api_pkg_hdr*>(udp_send_buf_.get());
    const std::uint32_t len = h->len_;
    if (len < pkg_hdr_size || len > k_udp_buf_size) {
        return k_ret_send_failed;
    }
    const int sent = udp_send_fn_ ? udp_send_fn_(udp_send_buf_.get(), static_cast<int>(len))
                                  : udp_socket_ptr_->send_to_dest(udp_send_buf_.get(), static_cast<int>(len));
    if (sent < 0) {
        return k_ret_send_failed;
    }
    // A would-block or unset destination sends nothing: the order is not on its way.
    if (sent == 0) {
        SMART_LOG(LOG_LEVEL_WARN, k_log_module, "post_udp_message sent nothing, len=%u\n", len);
        return k_ret_send_failed;
    }
    return TS_RET_SUCC;
}

// ---- dispatchers ----------------------------------------------------------

void q5_trader_api_imp::handle_pkg(nm_tarn_api::pkg_csp_connect_info*, std::uint32_t) {
    SMART_LOG(LOG_LEVEL_CHECK, k_log_module, "native.on_front_connected ep_type<%u>\n",
              static_cast<unsigned>(ep_type_));
    if (spi_ptr_ != nullptr) {
        spi_ptr_->on_front_connected(ep_type_);
    }
}

void q5_trader_api_imp::handle_pkg(nm_tarn_api::pkg_csp_close_info*, std::uint32_t) {
    SMART_LOG(LOG_LEVEL_CHECK, k_log_module, "native.on_front_disconnected ep_type<%u>\n",
              static_cast<unsigned>(ep_type_));
    set_login_state(ep_type_, false);
    if (lz4_ep_type_ == ep_type_ && lz4_src_len_ != 0) {
        free_compressed_lz4_data(); // the rest of that answer can never come
    }
    if (spi_ptr_ != nullptr) {
        spi_ptr_->on_front_disconnected(ep_type_);
    }
}

void q5_trader_api_imp::refuse_ep(base_ep* ep) {
    if (ep != nullptr) {
        ep->stop_and_close();
    }
}

void q5_trader_api_imp::handle_pkg(pkg_login_rsp* p, std::uint32_t) {
    SMART_LOG(LOG_LEVEL_CHECK, k_log_module,
              "pkg_login_rsp ep_type<%u>,error_id_<%u>,account_no_<%u>,account_id_<%.*s>,trade_date_<%.*s>\n",
              static_cast<unsigned>(ep_type_), static_cast<unsigned>(p->error_id_),
              static_cast<unsigned>(p->account_no_), text_len(p->account_id_), p->account_id_, text_len(p->trade_date_),
              p->trade_date_);
    const std::uint8_t type = ep_type_;
    const std::uint16_t err = p->error_id_;
    if (err == k_err_session_limit) {
        refuse_ep(ep_for(type));
        SMART_LOG(LOG_LEVEL_WARN, k_log_module,
                  "[DISCONNECT] current connect num > max_session_num,discount tcp connect.\n");
    } else if (err == k_err_version) {
        // The library itself is refused: neither link can log in.
        refuse_ep(trade_ep_ptr_.get());
        refuse_ep(query_ep_ptr_.get());
        SMART_LOG(LOG_LEVEL_ERR, k_log_module,
                  "[check_version] api_version_[%s] api_protocol_version[%s] is not in supported_version_list, need to "
                  "update proper api!!!\n",
                  "1.1.30.0", "1.2.10.0");
    }
    login_refused_ = false;
    if (spi_ptr_ != nullptr) {
        spi_ptr_->on_rsp_login(p, type);
    }
    set_ep_type(type);
    // After the callback: a subscription made inside it is the one this answer acts on.
    take_subscription();
    if (login_refused_) {
        login_refused_ = false;
        refuse_ep(ep_for(type));
        return;
    }
    if (err == 0) {
        set_login_state(type, true);
        account_no_ = p->account_no_;
        const std::string date(p->trade_date_, ::strnlen(p->trade_date_, sizeof(p->trade_date_)));
        if (date != trade_date_) {
            // A new trading day numbers its flow afresh.
            pf_delivered_no_ = 0;
            pf_bypassed_.clear();
            trade_date_ = date;
        }
    } else if (type == E_CHANNEL_TYPE_QUERY) {
        query_logged_in_ = false; // nor does a later tick ask for a replay on this link
    }
    if (!load_pf_file()) {
        SMART_LOG(LOG_LEVEL_ERR, k_log_module, " pkg_login_rsp load_pf_file fail\n");
        return;
    }
    if (err == 0) {
        pf_trading_day(trade_date_);
    }
    if (sub_type_ == 1) {
        SMART_LOG(LOG_LEVEL_DEBUG, k_log_module, "subscribe_private_topic sub_type<%d> ignored ...\n", sub_type_);
        return;
    }
    if (type != E_CHANNEL_TYPE_QUERY) {
        return;
    }
    if (err != 0) {
        SMART_LOG(LOG_LEVEL_ERR, k_log_module, "pkg_login_rsp query login fail... \n");
        return;
    }
    if (pf_sub_status_ == 1) {
        if (send_start_req() != 0) {
            SMART_LOG(LOG_LEVEL_ERR, k_log_module, "send_pf_req fail... \n");
        } else {
            SMART_LOG(LOG_LEVEL_DEBUG, k_log_module, "send_pf_req succ... \n");
        }
    }
}

void q5_trader_api_imp::refuse_login_answer() { login_refused_ = true; }

// The account of the last login when it is fit for a file name (letters, digits, '_' and '-'
// only, so no path or stream syntax on either platform); empty, with the error logged, otherwise.
std::string q5_trader_api_imp::pf_file_account() {
    std::string account;
    {
        std::lock_guard<std::mutex> lk(login_account_mu_);
        account = login_account_;
    }
    const bool name_ok =
        !account.empty() && account.size() <= 12 && std::all_of(account.begin(), account.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        });
    if (!name_ok) {
        SMART_LOG(LOG_LEVEL_ERR, k_log_module, "load_pf_file failed: errmsg:%s \n", "account id unfit for a file name");
        return std::string();
    }
    return account;
}

void q5_trader_api_imp::take_subscription() {
    if (!sub_pending_.load(std::memory_order_acquire)) {
        return;
    }
    std::lock_guard<std::mutex> lk(sub_mu_);
    sub_pending_.store(false, std::memory_order_relaxed);
    sub_type_ = sub_pending_type_;
    pf_no_ = sub_pending_no_;
    pf_sub_status_ = 1;
    pf_stop_owed_ = false;
    if (sub_type_ == 2 || sub_type_ == 4) {
        // The application asks for those notices again.
        pf_delivered_no_ = 0;
        pf_bypassed_.clear();
    }
    SMART_LOG(LOG_LEVEL_CHECK, k_log_module, "subscribe_private_topic sub_type<%d> pri_no<%ju> \n", sub_type_,
              static_cast<std::uintmax_t>(pf_no_));
}

void q5_trader_api_imp::on_ep_tick(std::uint8_t type) {
    take_subscription();
    if (type != E_CHANNEL_TYPE_QUERY) {
        return;
    }
    if (pf_stop_owed_) {
        send_stop_req();
    }
    if (pf_sub_status_ == 1 && sub_type_ != 1 && query_logged_in_ && pf_loaded()) {
        send_start_req();
    }
}

int q5_trader_api_imp::send_start_req() {
    if (sub_type_ == 3) {
        pf_no_ = pf_stored_no();
    } else if (sub_type_ == 2) {
        pf_no_ = 0;
    }
    SMART_LOG(LOG_LEVEL_CHECK, k_log_module, "send_pf_req sub_type_ = %u, pf_no_=%ju \n",
              static_cast<unsigned>(sub_type_), static_cast<std::uintmax_t>(pf_no_));
    if (sub_type_ == 1) {
        SMART_LOG(LOG_LEVEL_DEBUG, k_log_module, "send_pf_req TS_PF_SUB_FROM_LOGIN no need to send pf req \n");
        return TS_RET_SUCC;
    }
    lock_query();
    const rb_field_t f = get_rb_field(pkg_pf_req::pkg_opcode, E_CHANNEL_TYPE_QUERY, 0);
    if (f.first == nullptr) {
        unlock_query();
        SMART_LOG(LOG_LEVEL_ERR, k_log_module, "[send_pf_req] pkg_pf_req ptr is nullptr !\n");
        return TS_RET_INTERNAL_ERROR;
    }
    auto* req = static_cast<pkg_pf_req*>(f.first);
    req->pf_no_ = pf_no_;
    req->sub_type_ = static_cast<std::uint8_t>(sub_type_);
    req->account_no_ = account_no_;
    req->pf_req_type_ = 1;
    req->pf_end_no_ = 0;
    const int r = post_query_message();
    unlock_query();
    if (r != TS_RET_SUCC) {
        // Still owed: the next tick asks again.
        SMART_LOG(LOG_LEVEL_ERR, k_log_module, "send_pf_req fail \n");
        return r;
    }
    pf_no_trade_ep_ = 0;
    pf_no_query_ep_ = 0;
    pf_stop_owed_ = false;
    pf_sub_status_ = 2;
    return TS_RET_SUCC;
}

void q5_trader_api_imp::set_end_pf(std::uint8_t type) {
    SMART_LOG(LOG_LEVEL_DEBUG, k_log_module, "pf_no_trade_ep<%llu> .pf_no_query_ep<%llu> .. \n",
              static_cast<unsigned long long>(pf_no_trade_ep_), static_cast<unsigned long long>(pf_no_query_ep_));
    if (pf_no_trade_ep_ != pf_no_query_ep_) {
        return;
    }
    pf_sub_status_ = 3;
    // Set at once: replayed copies in transit above it are the live flow's, posted stop or not.
    pf_end_no_ = pf_no_query_ep_;
    pf_stop_owed_ = true;
    send_stop_req();
    SMART_LOG(LOG_LEVEL_CHECK, k_log_module, "set_end_pf ep_type<%u> pf_end_no_<%llu>\n", static_cast<unsigned>(type),
              static_cast<unsigned long long>(pf_end_no_));
}

bool q5_trader_api_imp::send_stop_req() {
    SMART_LOG(LOG_LEVEL_DEBUG, k_log_module, "send_stop_pf_req start... \n");
    lock_query();
    rb_field_t f{nullptr, 0};
    if (refuse_stop_slots_.load(std::memory_order_relaxed) > 0) {
        refuse_stop_slots_.fetch_sub(1, std::memory_order_relaxed);
    } else {
        f = get_rb_field(pkg_pf_req::pkg_opcode, E_CHANNEL_TYPE_QUERY, 0);
    }
    if (f.first == nullptr) {
        unlock_query();
        SMART_LOG(LOG_LEVEL_ERR, k_log_module, "[send_stop_pf_req] pkg_pf_req ptr is nullptr !\n");
        SMART_LOG(LOG_LEVEL_DEBUG, k_log_module, "set_end_pf send_stop_pf_req fail... \n");
        return false;
    }
    auto* req = static_cast<pkg_pf_req*>(f.first);
    req->pf_req_type_ = 2;
    req->pf_end_no_ = pf_end_no_;
    req->account_no_ = account_no_;
    const int r = post_query_message();
    unlock_query();
    if (r != TS_RET_SUCC) {
        SMART_LOG(LOG_LEVEL_ERR, k_log_module, "send_stop_pf_req send_req_to_ts fail...\n");
        SMART_LOG(LOG_LEVEL_DEBUG, k_log_module, "set_end_pf send_stop_pf_req fail... \n");
        return false;
    }
    pf_stop_owed_ = false;
    SMART_LOG(LOG_LEVEL_DEBUG, k_log_module, "set_end_pf send_stop_pf_req ok... \n");
    return true;
}

namespace {

template <class T>
bool live_bypass(const T& p) {
    return p.error_id_ != 0;
}
bool live_bypass(const pkg_order_match_rtn&) { return false; }
bool live_bypass(const pkg_quote_match_rtn&) { return false; }
bool live_bypass(const pkg_for_quote_rtn& p) {
    constexpr std::uint8_t k_dce = 1;
    constexpr std::uint8_t k_gfex = 6;
    return p.error_id_ != 0 || (p.exchange_id_ != k_dce && p.exchange_id_ != k_gfex);
}

void call_flow(q5_trader_spi* s, pkg_order_insert_rtn* p) { s->on_rtn_insert_order(p); }
void call_flow(q5_trader_spi* s, pkg_order_match_rtn* p) { s->on_rtn_match(p); }
void call_flow(q5_trader_spi* s, pkg_order_cancel_rtn* p) { s->on_rtn_cancel_order(p); }
void call_flow(q5_trader_spi* s, pkg_comb_posi_rtn* p) { s->on_rtn_comb_posi(p); }
void call_flow(q5_trader_spi* s, pkg_quote_insert_order_rtn* p) { s->on_rtn_quote_insert_order(p); }
void call_flow(q5_trader_spi* s, pkg_quote_match_rtn* p) { s->on_rtn_quote_match(p); }
void call_flow(q5_trader_spi* s, pkg_quote_cancel_order_rtn* p) { s->on_rtn_quote_cancel_order(p); }
void call_flow(q5_trader_spi* s, pkg_for_quote_rtn* p) { s->on_rtn_for_quote(p); }
void call_flow(q5_trader_spi* s, pkg_opt_exec_aband_rtn* p) { s->on_rtn_opt_exec_aband(p); }
void call_flow(q5_trader_spi* s, pkg_cancel_opt_exec_aband_rtn* p) { s->on_rtn_cancel_opt_exec_aband(p); }

// The ten kinds of a replay package, in kind order from 1.
template <class F>
bool with_flow_kind(std::uint16_t kind, F&& f) {
    switch (kind) {
        case 1:
            f(static_cast<pkg_order_insert_rtn*>(nullptr));
            return true;
        case 2:
            f(static_cast<pkg_order_match_rtn*>(nullptr));
            return true;
        case 3:
            f(static_cast<pkg_order_cancel_rtn*>(nullptr));
            return true;
        case 4:
            f(static_cast<pkg_comb_posi_rtn*>(nullptr));
            return true;
        case 5:
            f(static_cast<pkg_quote_insert_order_rtn*>(nullptr));
            return true;
        case 6:
            f(static_cast<pkg_quote_match_rtn*>(nullptr));
            return true;
        case 7:
            f(static_cast<pkg_quote_cancel_order_rtn*>(nullptr));
            return true;
        case 8:
            f(static_cast<pkg_for_quote_rtn*>(nullptr));
            return true;
        case 9:
            f(static_cast<pkg_opt_exec_aband_rtn*>(nullptr));
            return true;
        case 10:
            f(static_cast<pkg_cancel_opt_exec_aband_rtn*>(nullptr));
            return true;
        default:
            return false;
    }
}

} // namespace

template <class T>
void q5_trader_api_imp::deliver_flow(T* p) {
    if (spi_ptr_ != nullptr) {
        call_flow(spi_ptr_, p);
    }
}

template <class T>
void q5_trader_api_imp::handle_live_flow(T* p) {
    take_subscription();
    const std::uint64_t f = p->flow_no_;
    if (pf_sub_status_ == 0 || sub_type_ == 1) {
        deliver_flow(p);
        return;
    }
    if (live_bypass(*p)) {
        // Delivered at once, once: its replayed copy is skipped.
        if (f > pf_delivered_no_ && pf_bypassed_.insert(f).second) {
            deliver_flow(p);
        }
        return;
    }
    if (f <= pf_delivered_no_ || pf_sub_status_ == 1) {
        return; // had already, or withheld: a replay brings it
    }
    pf_no_trade_ep_ = f;
    if (pf_sub_status_ == 2) {
        set_end_pf(ep_type_);
    }
    if (pf_sub_status_ == 3 && f > pf_end_no_) {
        deliver_flow(p);
        pf_delivered_no_ = f;
        pf_bypassed_.erase(pf_bypassed_.begin(), pf_bypassed_.upper_bound(f));
        log_pf_info(static_cast<std::uint32_t>(p->pri_flow_no_));
    }
    SMART_LOG(LOG_LEVEL_DEBUG, k_log_module, "handle_pkg.%s pf_no_trade_ep_<%llu> \n", find_pkg(T::pkg_opcode)->name,
              static_cast<unsigned long long>(pf_no_trade_ep_));
}

#define Q5_LIVE_FLOW(T) \
    void q5_trader_api_imp::handle_pkg(T* p, std::uint32_t) { handle_live_flow(p); }
Q5_LIVE_FLOW(pkg_order_insert_rtn)
Q5_LIVE_FLOW(pkg_order_cancel_rtn)
Q5_LIVE_FLOW(pkg_order_match_rtn)
Q5_LIVE_FLOW(pkg_quote_insert_order_rtn)
Q5_LIVE_FLOW(pkg_quote_cancel_order_rtn)
Q5_LIVE_FLOW(pkg_quote_match_rtn)
Q5_LIVE_FLOW(pkg_for_quote_rtn)
Q5_LIVE_FLOW(pkg_opt_exec_aband_rtn)
Q5_LIVE_FLOW(pkg_cancel_opt_exec_aband_rtn)
#undef Q5_LIVE_FLOW

void q5_trader_api_imp::handle_pkg(pkg_comb_posi_rtn* p, std::uint32_t) {
    take_subscription();
    // Straight to its callback; remembered so that its replayed copy is not delivered again.
    if (pf_sub_status_ != 0 && sub_type_ != 1) {
        const std::uint64_t f = p->flow_no_;
        if (f <= pf_delivered_no_ || !pf_bypassed_.insert(f).second) {
            return;
        }
    }
    deliver_flow(p);
}

bool q5_trader_api_imp::deliver_replayed(std::uint16_t kind, void* body, std::uint32_t len) {
    bool whole = false;
    std::uint64_t f = 0;
    with_flow_kind(kind, [&](auto* tag) {
        using T = std::remove_pointer_t<decltype(tag)>;
        whole = len >= sizeof(T);
        if (whole) {
            f = static_cast<T*>(body)->flow_no_;
        }
    });
    if (!whole) {
        SMART_LOG(LOG_LEVEL_WARN, k_log_module, "pkg_pf_rsp body too short for type<%u>, len<%u>\n",
                  static_cast<unsigned>(kind), len);
        return false;
    }
    if (f <= pf_delivered_no_ || pf_bypassed_.count(f) != 0) {
        return false;
    }
    pf_no_query_ep_ = f;
    if (pf_sub_status_ == 2) {
        set_end_pf(ep_type_);
    }
    // A copy in transit past the meeting is delivered too when the live one has not come first: the live copy
    // may have been lost with the trade link, and a later copy of this replay must not pass over it.
    with_flow_kind(kind, [&](auto* tag) { deliver_flow(static_cast<std::remove_pointer_t<decltype(tag)>*>(body)); });
    pf_delivered_no_ = f;
    pf_bypassed_.erase(pf_bypassed_.begin(), pf_bypassed_.upper_bound(f));
    return true;
}

void q5_trader_api_imp::handle_pkg(pkg_pf_rsp* p, std::uint32_t len) {
    if (p == nullptr) {
        SMART_LOG(LOG_LEVEL_ERR, k_log_module, "pkg is null \n");
        return;
    }
    take_subscription();
    const std::uint16_t kind = p->type;
    const std::uint64_t account_pf_no = p->pf_no_;
    SMART_LOG(LOG_LEVEL_DEBUG, k_log_module, "pkg_pf_rsp ep_type<%u> account_no<%u> account_pf_no<%llu> pkg_type<%u>\n",
              static_cast<unsigned>(ep_type_), static_cast<unsigned>(p->account_no_),
              static_cast<unsigned long long>(account_pf_no), static_cast<unsigned>(kind));
    if (pf_sub_status_ == 0) {
        SMART_LOG(LOG_LEVEL_DEBUG, k_log_module, "pf_sub_flag is not sub \n");
        return;
    }
    if (kind < 1 || kind > 10) {
        SMART_LOG(LOG_LEVEL_ERR, k_log_module, "pkg_pf_rsp pkg->type default end \n");
    } else if (deliver_replayed(kind, p->pf_body_, len - offsetof(pkg_pf_rsp, pf_body_))) {
        log_pf_info(static_cast<std::uint32_t>(account_pf_no));
        SMART_LOG(LOG_LEVEL_DEBUG, k_log_module, "pkg_pf_rsp pkg->type<%u> pf_no_query_ep_<%llu>end \n",
                  static_cast<unsigned>(kind), static_cast<unsigned long long>(pf_no_query_ep_));
    }
    if (pf_stop_owed_) {
        send_stop_req();
    }
    SMART_LOG(LOG_LEVEL_DEBUG, k_log_module, "pkg_pf_rsp_exit... \n");
}

void q5_trader_api_imp::handle_kick(const void* notice, std::uint8_t ep_type, std::uint32_t ack_opcode, bool echo,
                                    const char* name) {
    SMART_LOG(LOG_LEVEL_DEBUG, k_log_module, "handle_pkg::%s\n", name);
    if (notice == nullptr) {
        SMART_LOG(LOG_LEVEL_ERR, k_log_module, "pkg is null \n");
        return;
    }
    if (base_ep* ep = ep_for(ep_type)) {
        ep->set_reconnect_state(false);
    }
    const bool trade = ep_type == E_CHANNEL_TYPE_TRADE;
    trade ? lock_trade() : lock_query();
    const rb_field_t f = get_rb_field(static_cast<int>(ack_opcode), ep_type, 0);
    if (f.first == nullptr) {
        SMART_LOG(LOG_LEVEL_ERR, k_log_module, "[%s] kick_ack_ptr ptr is nullptr !\n", name);
    } else {
        if (echo) {
            std::memcpy(f.first, notice, sizeof(kick_body));
        }
        if (post_message(ep_type) != TS_RET_SUCC) {
            SMART_LOG(LOG_LEVEL_ERR, k_log_module, "%s send_req_to_ts fail...\n", name);
        }
    }
    trade ? unlock_trade() : unlock_query();
}

void q5_trader_api_imp::handle_pkg(pkg_trade_session_kick_notify* p, std::uint32_t) {
    handle_kick(p, E_CHANNEL_TYPE_TRADE, pkg_trade_session_kick_ack::pkg_opcode, false,
                "pkg_trade_session_kick_notify");
}
void q5_trader_api_imp::handle_pkg(pkg_trade_unlogin_session_kick_notify* p, std::uint32_t) {
    handle_kick(p, E_CHANNEL_TYPE_TRADE, pkg_trade_unlogin_session_kick_ack::pkg_opcode, true,
                "pkg_trade_unlogin_session_kick_notify");
}
void q5_trader_api_imp::handle_pkg(pkg_query_session_kick_notify* p, std::uint32_t) {
    handle_kick(p, E_CHANNEL_TYPE_QUERY, pkg_query_session_kick_ack::pkg_opcode, true, "pkg_query_session_kick_notify");
}
void q5_trader_api_imp::handle_pkg(pkg_query_unlogin_session_kick_notify* p, std::uint32_t) {
    handle_kick(p, E_CHANNEL_TYPE_QUERY, pkg_query_unlogin_session_kick_ack::pkg_opcode, true,
                "pkg_query_unlogin_session_kick_notify");
}

namespace {
void call_record(q5_trader_spi* s, pkg_order_info_rsp* r) { s->on_rsp_order_info_query(r); }
void call_record(q5_trader_spi* s, pkg_order_info_rsp_for_torvik* r) { s->on_rsp_order_info_query_for_torvik(r); }
void call_record(q5_trader_spi* s, pkg_for_quote_rtn_rsp* r) { s->on_rsp_quote_rtn_query(r); }
void call_record(q5_trader_spi* s, pkg_for_quote_nty_rsp* r) { s->on_rsp_quote_nty_query(r); }
void call_record(q5_trader_spi* s, pkg_for_quote_order_gis_rsp* r) { s->on_rsp_quote_order_query(r); }
void call_record(q5_trader_spi* s, pkg_customer_position_rsp* r) { s->on_rsp_customer_position_query(r); }
void call_record(q5_trader_spi* s, pkg_customer_position_detail_rsp* r) { s->on_rsp_customer_position_detail_query(r); }
void call_record(q5_trader_spi* s, pkg_comb_position_qry_rsp* r) { s->on_rsp_comb_position_query(r); }
void call_record(q5_trader_spi* s, pkg_exchange_contract_rsp* r) { s->on_rsp_exchange_contract_query(r); }
void call_record(q5_trader_spi* s, pkg_arbitrage_contract_rsp* r) { s->on_rsp_arbitrage_contract_query(r); }
void call_record(q5_trader_spi* s, pkg_comb_contract_rsp* r) { s->on_rsp_comb_contract_query(r); }
void call_record(q5_trader_spi* s, pkg_max_risk_info_rsp* r) { s->on_rsp_max_risk_info_query(r); }
void call_record(q5_trader_spi* s, pkg_match_info_close_profit_rsp* r) { s->on_rsp_match_info_query(r); }
void call_record(q5_trader_spi* s, pkg_arbi_position_detail_rsp* r) { s->on_rsp_arbi_position_detail_query(r); }
void call_record(q5_trader_spi* s, pkg_auto_exec_aband_qry_rsp* r) { s->on_rsp_qry_auto_exec_aband_query(r); }
void call_record(q5_trader_spi* s, pkg_opt_exec_aband_qry_rsp* r) { s->on_rsp_qry_opt_exec_aband_query(r); }
void call_record(q5_trader_spi* s, pkg_rule_var_margin_detail_qry_rsp* r) { s->on_rsp_rule_var_margin_detail_query(r); }
void call_record(q5_trader_spi* s, pkg_rule_inter_var_info_rsp* r) { s->on_rsp_rule_inter_var_info_query(r); }
void call_record(q5_trader_spi* s, pkg_rule_intra_var_info_rsp* r) { s->on_rsp_rule_intra_var_info_query(r); }
void call_record(q5_trader_spi* s, pkg_client_ratio_info_rsp* r) { s->on_rsp_client_ratio_info_query(r); }
void call_record(q5_trader_spi* s, pkg_rule_info_rsp* r) { s->on_rsp_rule_info_query(r); }
void call_record(q5_trader_spi* s, pkg_variety_status_rsp_data* r) { s->on_rsp_qry_variety_status(r); }

// Whole records only: a count the body does not back is cut, with a line saying so.
template <class T>
record_view<typename T::record_type> whole_records(const T* p, std::uint32_t len) {
    const auto v = records_of<T>(p, len);
    const long long cnt = p->cnt;
    if (cnt > static_cast<long long>(v.size)) {
        SMART_LOG(LOG_LEVEL_WARN, k_log_module, "opcode<%u> cnt<%lld> above the %zu whole records of len<%u>\n",
                  static_cast<unsigned>(T::pkg_opcode), cnt, v.size, len);
    }
    return v;
}
} // namespace

template <class T>
void q5_trader_api_imp::handle_array(T* p, std::uint32_t len, const char* line, bool null_check) {
    if (p == nullptr) {
        if (null_check) {
            SMART_LOG(LOG_LEVEL_ERR, k_log_module, "pkg is null \n");
        }
        return;
    }
    SMART_LOG(LOG_LEVEL_DEBUG, k_log_module, line, static_cast<int>(p->cnt), static_cast<int>(p->end_flag));
    const auto v = whole_records(p, len);
    for (std::size_t i = 0; i < v.size && spi_ptr_ != nullptr; ++i) {
        call_record(spi_ptr_, const_cast<typename T::record_type*>(&v[i]));
    }
}

#define Q5_ARRAY(T, line, null_check) \
    void q5_trader_api_imp::handle_pkg(T* p, std::uint32_t len) { handle_array(p, len, line, null_check); }
Q5_ARRAY(pkg_order_info, "handle_pkg::pkg_order_info cnt [%d], end_flag[%d]\n", false)
Q5_ARRAY(pkg_order_info_for_torvik, "handle_pkg::pkg_order_info_for_torvik cnt [%d], end_flag[%d]\n", false)
Q5_ARRAY(pkg_for_quote_rtn_info, "handle_pkg::pkg_for_quote_rtn_info cnt [%d], end_flag[%d]\n", false)
Q5_ARRAY(pkg_for_quote_nty_info, "handle_pkg::pkg_for_quote_nty_info cnt [%d], end_flag[%d]\n", false)
Q5_ARRAY(pkg_for_quote_order_gis_info, "handle_pkg::pkg_for_quote_order_info cnt [%d], end_flag[%d]\n", false)
Q5_ARRAY(pkg_customer_position, "handle_pkg::pkg_customer_position cnt [%d], end_flag[%d]\n", true)
Q5_ARRAY(pkg_customer_position_detail, "handle_pkg::pkg_customer_position_detail cnt [%d], end_flag[%d]\n", true)
Q5_ARRAY(pkg_comb_position, "handle_pkg::pkg_comb_position_qry_rsp cnt [%d], end_flag[%d]\n", true)
Q5_ARRAY(pkg_exchange_contract_send, "handle_pkg::pkg_exchange_contract_send cnt [%d], end_flag[%d]\n", true)
Q5_ARRAY(pkg_arbitrage_contract, "handle_pkg::pkg_arbitrage_contract cnt [%d], end_flag[%d]\n", true)
Q5_ARRAY(pkg_comb_contract, "handle_pkg::pkg_comb_contract cnt [%d], end_flag[%d]\n", true)
Q5_ARRAY(pkg_max_risk_info, "handle_pkg::pkg_max_risk_info cnt [%d], end_flag[%d]\n", true)
Q5_ARRAY(pkg_match_close_profit_info, "handle_pkg::pkg_match_info cnt [%d], end_flag[%d]\n", true)
Q5_ARRAY(pkg_arbi_position_detail, "handle_pkg::pkg_arbi_position_detail cnt [%d], end_flag[%d]\n", true)
Q5_ARRAY(pkg_auto_exec_aband_info, "handle_pkg::pkg_auto_exec_aband_info cnt [%u], end_flag[%d]\n", true)
Q5_ARRAY(pkg_opt_exec_aband_info, "handle_pkg::pkg_opt_exec_aband_info cnt [%u], end_flag[%d]\n", true)
Q5_ARRAY(pkg_rule_var_margin_detail_rsp_info,
         "handle_pkg::pkg_rule_var_margin_detail_rsp_info cnt [%u], end_flag[%d]\n", true)
Q5_ARRAY(pkg_rule_inter_var_info, "handle_pkg::pkg_rule_inter_var_info cnt [%u], end_flag[%d]\n", true)
Q5_ARRAY(pkg_rule_intra_var_info, "handle_pkg::pkg_rule_intra_var_info cnt [%u], end_flag[%d]\n", true)
#undef Q5_ARRAY

void q5_trader_api_imp::handle_pkg(pkg_variety_status_qry_rsp* p, std::uint32_t len) {
    SMART_LOG(LOG_LEVEL_DEBUG, k_log_module, "pkg_variety_status_qry_rsp recv \n");
    const auto v = whole_records(p, len);
    for (std::size_t i = 0; i < v.size && spi_ptr_ != nullptr; ++i) {
        call_record(spi_ptr_, const_cast<pkg_variety_status_rsp_data*>(&v[i]));
    }
}

void q5_trader_api_imp::handle_pkg(pkg_variety_info_nty* p, std::uint32_t len) {
    if (p == nullptr) {
        SMART_LOG(LOG_LEVEL_ERR, k_log_module, "pkg is null \n");
        return;
    }
    SMART_LOG(LOG_LEVEL_DEBUG, k_log_module, "handle_pkg,pkg_qt_nty_variety_info_t,cnt:%d, end_flag:%d\n",
              static_cast<int>(p->cnt), static_cast<int>(p->end_flag));
    const auto v = whole_records(p, len);
    std::vector<variety_info> list(v.begin(), v.end());
    if (spi_ptr_ != nullptr) {
        spi_ptr_->on_rtn_variety_info(list, p->end_flag);
    }
}

namespace {
// The inner answers a compressed package may carry.
template <class F>
bool with_compressed_kind(std::uint32_t opcode, F&& f) {
    switch (opcode) {
        case 1512:
            f(static_cast<pkg_exchange_contract_rsp*>(nullptr));
            return true;
        case 1514:
            f(static_cast<pkg_arbitrage_contract_rsp*>(nullptr));
            return true;
        case 1530:
            f(static_cast<pkg_comb_contract_rsp*>(nullptr));
            return true;
        case 1540:
            f(static_cast<pkg_max_risk_info_rsp*>(nullptr));
            return true;
        case 1557:
            f(static_cast<pkg_rule_inter_var_info_rsp*>(nullptr));
            return true;
        case 1559:
            f(static_cast<pkg_rule_intra_var_info_rsp*>(nullptr));
            return true;
        case 1561:
            f(static_cast<pkg_client_ratio_info_rsp*>(nullptr));
            return true;
        case 1565:
            f(static_cast<pkg_rule_info_rsp*>(nullptr));
            return true;
        default:
            return false;
    }
}
} // namespace

void q5_trader_api_imp::add_compressed_lz4_data(const std::uint8_t* data, std::uint32_t len) {
    if (lz4_src_len_ == 0) {
        lz4_src_cap_ = k_lz4_init_size;
        lz4_src_.assign(lz4_src_cap_, 0);
    }
    if (lz4_src_len_ + len > lz4_src_cap_) {
        std::uint32_t cap = lz4_src_cap_;
        while (lz4_src_len_ + len > cap) {
            cap *= 2;
        }
        SMART_LOG(LOG_LEVEL_DEBUG, k_log_module, "lz4 src buffer not enough, need:%d, now:%d \n",
                  static_cast<int>(lz4_src_len_ + len), static_cast<int>(lz4_src_cap_));
        lz4_src_.resize(cap);
        lz4_src_cap_ = cap;
    }
    std::memcpy(lz4_src_.data() + lz4_src_len_, data, len);
    lz4_src_len_ += len;
    SMART_LOG(LOG_LEVEL_DEBUG, k_log_module, "copy lz4 data to src buffer, copy size:%d, now:%d \n",
              static_cast<int>(len), static_cast<int>(lz4_src_len_));
}

void q5_trader_api_imp::free_compressed_lz4_data() {
    SMART_LOG(LOG_LEVEL_DEBUG, k_log_module, "free lz4 data\n");
    std::vector<std::uint8_t>().swap(lz4_src_);
    std::vector<std::uint8_t>().swap(lz4_dst_);
    lz4_src_len_ = 0;
    lz4_src_cap_ = 0;
    lz4_req_id_ = 0;
    lz4_req_id_set_ = false;
    lz4_ep_type_ = 0;
}

void q5_trader_api_imp::send_decompress_data(void* record, std::uint32_t opcode) {
    if (record == nullptr) {
        return;
    }
    SMART_LOG(LOG_LEVEL_DEBUG, k_log_module, "send_decompress_data opcode[%u]\n", opcode);
    with_compressed_kind(opcode, [&](auto* tag) {
        if (spi_ptr_ != nullptr) {
            call_record(spi_ptr_, static_cast<decltype(tag)>(record));
        }
    });
}

void q5_trader_api_imp::send_err_compress_pkg(std::uint32_t request_id, std::uint32_t error_id, std::uint8_t end_flag,
                                              std::uint32_t opcode) {
    SMART_LOG(LOG_LEVEL_DEBUG, k_log_module, "send_err_compress_pkg opcode[%u]\n", opcode);
    with_compressed_kind(opcode, [&](auto* tag) {
        std::remove_pointer_t<decltype(tag)> r{};
        r.request_id_ = request_id;
        r.error_id_ = static_cast<decltype(r.error_id_)>(error_id);
        r.end_flag = end_flag;
        if (spi_ptr_ != nullptr) {
            call_record(spi_ptr_, &r);
        }
    });
}

void q5_trader_api_imp::handle_pkg(pkg_compress_data_send_rsp* p, std::uint32_t len) {
    SMART_LOG(LOG_LEVEL_DEBUG, k_log_module,
              "handle_pkg::pkg_compress_data_send_rsp cnt [%d], end_flag[%d],opcode[%u]\n", static_cast<int>(p->cnt),
              static_cast<int>(p->end_flag), static_cast<unsigned>(p->opcode));
    const std::uint32_t opcode = p->opcode;
    std::uint32_t rec_size = 0;
    if (!with_compressed_kind(opcode, [&](auto* tag) { rec_size = sizeof(*tag); })) {
        return;
    }
    const auto segs = records_of<pkg_compress_data_send_rsp>(p, len);
    // A fault ends the answer in progress with one error record.
    auto fail = [&](const char* why) {
        const std::uint32_t id = segs.size != 0 ? segs[0].request_id_ : lz4_req_id_;
        SMART_LOG(LOG_LEVEL_WARN, k_log_module, "pkg_compress_data_send_rsp dropped: %s, opcode[%u]\n", why, opcode);
        free_compressed_lz4_data();
        send_err_compress_pkg(id, k_err_internal, 1, opcode);
    };
    if (p->cnt == 0 || p->cnt > segs.size) {
        fail("segment count outside the body");
        return;
    }
    const pkg_compress_seg_data& first = segs[0];
    if (first.error_id_ != 0) {
        free_compressed_lz4_data();
        send_err_compress_pkg(first.request_id_, first.error_id_, first.end_flag, opcode);
        return;
    }
    std::uint64_t adding = 0;
    for (const pkg_compress_seg_data& s : segs) {
        if (s.data_len_ < 0 || s.data_len_ > static_cast<std::int32_t>(sizeof(s.data_))) {
            fail("segment data length out of range");
            return;
        }
        adding += static_cast<std::uint64_t>(s.data_len_);
    }
    if (lz4_src_len_ + adding > k_lz4_max_size) {
        fail("more compressed data than an answer may hold");
        return;
    }
    lz4_ep_type_ = ep_type_;
    lz4_req_id_ = first.request_id_;
    lz4_req_id_set_ = true;
    for (const pkg_compress_seg_data& s : segs) {
        add_compressed_lz4_data(s.data_, static_cast<std::uint32_t>(s.data_len_));
    }
    const pkg_compress_seg_data& last = segs[segs.size - 1];
    if (last.end_flag == 0) {
        return;
    }
    const std::int32_t total = last.total_len_;
    if (total <= 0 || static_cast<std::uint64_t>(total) > k_lz4_max_size) {
        fail("announced answer size out of range");
        return;
    }
    lz4_dst_.assign(static_cast<std::size_t>(total), 0);
    SMART_LOG(LOG_LEVEL_DEBUG, k_log_module, "compress_len = %d, buf_len = %d\n", static_cast<int>(lz4_src_len_),
              static_cast<int>(total));
    const int n = LZ4_decompress_safe(reinterpret_cast<const char*>(lz4_src_.data()),
                                      reinterpret_cast<char*>(lz4_dst_.data()), static_cast<int>(lz4_src_len_), total);
    SMART_LOG(LOG_LEVEL_DEBUG, k_log_module, "ret = %d, decompress_len = %d\n", n, static_cast<int>(total));
    const std::uint32_t request_id = first.request_id_;
    const std::uint8_t end_flag = first.end_flag;
    if (n < 0) {
        SMART_LOG(LOG_LEVEL_ERR, k_log_module, "decompress fail %d\n", n);
        free_compressed_lz4_data();
        send_err_compress_pkg(request_id, k_err_internal, end_flag, opcode);
        return;
    }
    bool failed = false;
    try {
        for (std::size_t off = 0, i = 0; off + rec_size <= static_cast<std::size_t>(n); off += rec_size, ++i) {
            SMART_LOG(LOG_LEVEL_DEBUG, k_log_module, " cnt = %d\n", static_cast<int>(i));
            std::uint8_t* rec = lz4_dst_.data() + off;
            std::memcpy(rec, &request_id, sizeof(request_id));
            send_decompress_data(rec, opcode);
            if (rec[rec_size - 1] != 0) {
                break;
            }
        }
    } catch (...) {
        failed = true; // the application's callback threw: what it had stays delivered
    }
    free_compressed_lz4_data();
    if (failed) {
        SMART_LOG(LOG_LEVEL_ERR, k_log_module, "decompress fail %d\n", n);
        send_err_compress_pkg(request_id, k_err_internal, end_flag, opcode);
    }
}

void q5_trader_api_imp::handle_pkg(pkg_logout_rsp* p, std::uint32_t) {
    SMART_LOG(LOG_LEVEL_CHECK, k_log_module,
              "pkg_logout_rsp ep_type<%u>,error_id_<%u>,account_no_<%u>,account_id_<%.*s>\n",
              static_cast<unsigned>(ep_type_), static_cast<unsigned>(p->error_id_),
              static_cast<unsigned>(p->account_no_), text_len(p->account_id_), p->account_id_);
    if (spi_ptr_ != nullptr) {
        spi_ptr_->on_rsp_logout(p, ep_type_);
    }
    set_login_state(ep_type_, false);
}

void q5_trader_api_imp::handle_pkg(pkg_resetpassword_rsp* p, std::uint32_t) {
    SMART_LOG(LOG_LEVEL_CHECK, k_log_module, "pkg_resetpassword_rsp!... \n");
    if (spi_ptr_ != nullptr) {
        spi_ptr_->on_rsp_resetpasssword(p);
    }
}

void q5_trader_api_imp::handle_pkg(pkg_for_quote_rsp* p, std::uint32_t) {
    SMART_LOG(LOG_LEVEL_DEBUG, k_log_module, "pkg_for_quote_rsp\n");
    if (spi_ptr_ != nullptr) {
        spi_ptr_->on_rsp_for_quote(p);
    }
}

void q5_trader_api_imp::handle_pkg(pkg_for_quote_nty* p, std::uint32_t) {
    if (spi_ptr_ != nullptr) {
        spi_ptr_->on_nty_for_quote(p);
    }
    SMART_LOG(LOG_LEVEL_DEBUG, k_log_module, "handle_pkg.pkg_for_quote_nty pf_no_trade_ep_<%llu> \n",
              static_cast<unsigned long long>(pf_no_trade_ep_));
}

void q5_trader_api_imp::handle_pkg(pkg_variety_status_rtn* p, std::uint32_t) {
    SMART_LOG(LOG_LEVEL_DEBUG, k_log_module, "pkg_variety_status_rtn recv \n");
    if (spi_ptr_ != nullptr) {
        spi_ptr_->on_rtn_variety_status(p);
    }
}

void q5_trader_api_imp::handle_pkg(pkg_client_info_nty* p, std::uint32_t) {
    if (p == nullptr) {
        SMART_LOG(LOG_LEVEL_ERR, k_log_module, "pkg is null \n");
        return;
    }
    if (spi_ptr_ != nullptr) {
        spi_ptr_->on_rtn_client_info(p);
    }
}

// Plain forwarders: the body goes to its callback as it is.
#define Q5_FORWARD(T, cb)                                     \
    void q5_trader_api_imp::handle_pkg(T* p, std::uint32_t) { \
        if (spi_ptr_ != nullptr) {                            \
            spi_ptr_->cb(p);                                  \
        }                                                     \
    }
Q5_FORWARD(pkg_order_insert_rsp, on_rsp_insert_order)
Q5_FORWARD(pkg_order_cancel_rsp, on_rsp_cancel_order)
Q5_FORWARD(pkg_quote_order_insert_rsp, on_rsp_quote_insert_order)
Q5_FORWARD(pkg_quote_cancel_order_rsp, on_rsp_quote_cancel_order)
Q5_FORWARD(pkg_cancel_all_order_rsp, on_rsp_cancel_all_order)
Q5_FORWARD(pkg_comb_posi_rsp, on_rsp_comb_posi)
Q5_FORWARD(pkg_opt_exec_aband_rsp, on_rsp_opt_exec_aband)
Q5_FORWARD(pkg_cancel_opt_exec_aband_rsp, on_rsp_cancel_opt_exec_aband)
Q5_FORWARD(pkg_customer_fund_rsp, on_rsp_customer_fund_query)
Q5_FORWARD(pkg_exchange_info_rsp, on_rsp_exchange_status_query)
Q5_FORWARD(pkg_specify_contract_rsp, on_rsp_specify_contract_query)
Q5_FORWARD(pkg_server_time_rsp, on_rsp_server_time)
Q5_FORWARD(pkg_trade_day_rsp, on_rsp_trade_day_query)
#undef Q5_FORWARD

} // namespace q5_api
