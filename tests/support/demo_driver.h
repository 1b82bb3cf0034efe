#pragma once
// The demo run: the local fronts (demo_front) started, then tickprobe and
// orderprobe driven through a pseudo-terminal against them, each input sent
// after the text it answers, every wait bounded. Shared by the demo_run
// program (scripts/run) and the slow demo_run_test.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "probe_menus.h"
#include "pty_driver.h"
#include "temp_dir.h"

namespace korva_demo {

using namespace std::chrono_literals;
using korva_test::pty_driver;
using korva_test::remove_tree;

struct paths {
    std::string tickprobe, orderprobe, front;
    std::string examples;    // folder of trade_example and quote_example, named in the closing lines
    std::string scratch;     // wiped at the start of each run, kept after it
    bool performance = true; // orderprobe's performance mode (top choice 2) after the normal run
};

struct result {
    int rc = 1;
    std::vector<std::string> tick_summaries, order_summaries, tally;
    size_t trading_days = 0; // tickprobe's trading-day answers to choice 5, asked while logged in
    std::string report;      // what the run prints
    std::vector<std::string> secrets;
    pid_t front_pid = -1;
};

// The fronts as a child process: ports read from its standard output, stopped by its process id.
class front_process {
public:
    ~front_process() { stop(); }

    // Its standard input is /dev/null, at its end from the start, as when a script starts it in the background.
    bool start(const std::string& program, const std::string& log, const std::vector<std::string>& args = {}) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) {
            return false;
        }
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const auto& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        const int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const pid_t pid = ::fork();
        if (pid < 0) {
            for (int fd : {in, err, out[0], out[1]}) {
                if (fd >= 0) {
                    ::close(fd);
                }
            }
            return false;
        }
        if (pid == 0) {
            if (in >= 0) {
                ::dup2(in, STDIN_FILENO);
            }
            ::dup2(out[1], STDOUT_FILENO);
            if (err >= 0) {
                ::dup2(err, STDERR_FILENO);
            }
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        pid_ = pid;
        ::close(out[1]);
        for (int fd : {in, err}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
        out_ = out[0];
        return true;
    }
    // The next line of its output without the newline; false at a deadline or its end.
    bool read_line(std::string& line, std::chrono::milliseconds d) {
        const auto end = std::chrono::steady_clock::now() + d;
        for (;;) {
            const auto nl = buf_.find('\n');
            if (nl != std::string::npos) {
                line = buf_.substr(0, nl);
                buf_.erase(0, nl + 1);
                return true;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (out_ < 0 || left.count() <= 0) {
                return false;
            }
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                continue;
            }
            char b[4096];
            const ssize_t n = ::read(out_, b, sizeof b);
            if (n <= 0) {
                ::close(out_);
                out_ = -1;
                continue;
            }
            buf_.append(b, static_cast<size_t>(n));
        }
    }
    // SIGTERM by its process id, its last lines (the tally) read, its end awaited (SIGKILL after 10 s).
    std::vector<std::string> stop() {
        std::vector<std::string> lines;
        if (pid_ <= 0) {
            return lines;
        }
        ::kill(pid_, SIGTERM);
        std::string l;
        while (read_line(l, 10s)) {
            lines.push_back(l);
        }
        const auto end = std::chrono::steady_clock::now() + 10s;
        int st = 0;
        fault_.clear();
        while (::waitpid(pid_, &st, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > end) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &st, 0);
                fault_ = "did not end within 10 s of SIGTERM";
                break;
            }
            std::this_thread::sleep_for(5ms);
        }
        // A crash or a sanitizer's report at its shutdown shows only here.
        if (fault_.empty() && WIFSIGNALED(st)) {
            fault_ = "ended by signal " + std::to_string(WTERMSIG(st));
        } else if (fault_.empty() && WIFEXITED(st) && WEXITSTATUS(st) != 0) {
            fault_ = "ended with exit code " + std::to_string(WEXITSTATUS(st));
        }
        pid_ = -1;
        if (out_ >= 0) {
            ::close(out_);
            out_ = -1;
        }
        return lines;
    }
    pid_t pid() const { return pid_; }
    // Once stopped: empty when it ended with exit code 0, else how it ended.
    const std::string& fault() const { return fault_; }

private:
    pid_t pid_ = -1;
    std::string fault_;
    int out_ = -1;
    std::string buf_;
};

namespace detail {

const std::string k_stars(46, '*');
const std::string k_count = "Test count(cin>>int):";
const std::string k_prompt = "choice(cin>>int):";
const std::string k_summary = " \t-- cnt:";

// A fresh secret of 14 characters (the trade login takes 6 to 16), unlikely in any other text.
inline std::string random_text(const char* prefix) {
    std::random_device rd;
    char b[32];
    std::snprintf(b, sizeof b, "%.2s%06x%06x", prefix, rd() & 0xffffffu, rd() & 0xffffffu);
    return b;
}

inline std::vector<std::string> lines_with(const std::string& text, const std::string& what) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
        if (l.find(what) != std::string::npos) {
            out.push_back(l);
        }
    }
    return out;
}

// The last n lines of text (a last line without its newline counts too).
inline std::string last_lines(const std::string& text, size_t n) {
    if (text.empty()) {
        return "(no output)";
    }
    size_t start = text.size();
    const size_t steps = text.back() == '\n' ? n + 1 : n;
    for (size_t i = 0; i < steps && start > 0; ++i) {
        const size_t nl = text.rfind('\n', start - 1);
        if (nl == std::string::npos) {
            return text;
        }
        start = nl;
    }
    return text.substr(start + 1);
}

inline void write_file(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// One program's session: every step waits for its texts, a miss ends the session with its reason.
class session {
public:
    session(const std::string& name, const std::string& scratch) : name_(name), d_(scratch) {}
    pty_driver& driver() { return d_; }
    bool failed() const { return !why_.empty(); }
    const std::string& why() const { return why_; }

    // Waits for every text (in any order) after the cursor.
    bool expect(const std::vector<std::string>& texts, std::chrono::milliseconds d = 30s) {
        if (failed()) {
            return false;
        }
        if (!d_.wait_all(texts, d)) {
            why_ = "no \"" + printable(texts.back()) + "\" within " + std::to_string(d.count() / 1000) + " s";
            return false;
        }
        return true;
    }
    void send(const std::string& line) {
        if (!failed()) {
            d_.send(line);
        }
    }
    // A menu choice, and its count when the menu asks one.
    bool choose(const std::string& choice, const std::string& count = "") {
        send(choice);
        if (!count.empty()) {
            if (!expect({k_count})) {
                return false;
            }
            send(count);
        }
        return !failed();
    }
    // Waits until text has appeared n times after the transcript's offset from.
    bool expect_count(const std::string& text, size_t n, size_t from, std::chrono::milliseconds d = 30s) {
        if (failed()) {
            return false;
        }
        const auto end = std::chrono::steady_clock::now() + d;
        while (count_since(text, from) < n) {
            if (std::chrono::steady_clock::now() > end) {
                why_ = std::to_string(n) + " of \"" + printable(text) + "\" not within " +
                       std::to_string(d.count() / 1000) + " s";
                return false;
            }
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }
    size_t count_since(const std::string& text, size_t from) {
        const std::string t = d_.since(from);
        size_t n = 0;
        for (size_t at = 0; (at = t.find(text, at)) != std::string::npos; at += text.size()) {
            ++n;
        }
        return n;
    }
    bool end(std::chrono::milliseconds d = 30s) {
        if (failed()) {
            return false;
        }
        const int rc = d_.wait_exit(d);
        if (rc != 0) {
            why_ = rc < 0 ? "did not end within " + std::to_string(d.count() / 1000) + " s"
                          : "ended with exit code " + std::to_string(rc);
            return false;
        }
        return true;
    }
    void save(const std::string& path) { write_file(path, d_.transcript()); }

private:
    static std::string printable(const std::string& s) {
        std::string out;
        for (char c : s) {
            out += c == '\n' ? std::string("\\n") : c == '\t' ? std::string("\\t") : std::string(1, c);
        }
        return out.size() > 80 ? "..." + out.substr(out.size() - 80) : out;
    }
    std::string name_;
    pty_driver d_;
    std::string why_;
};

inline std::string tick_menu() { return korva_test::tickprobe_menu(); }
inline std::string tick_top() { return korva_test::tickprobe_top_menu(); }
inline std::string order_top() { return korva_test::orderprobe_top_menu(); }
// The end of the normal menu: its last item and the prompt.
inline std::string order_menu_end() { return "******49 Test QryRuleVarMarginDetail\n" + k_stars + "\n" + k_prompt; }
inline std::string perf_menu_end() { return "******6 Performance Quit\n" + k_stars + "\n" + k_prompt; }

inline std::string tick_config(const std::string& front, const std::string& password) {
    return R"({"base":{"Address":"tcp://)" + front + R"(","Account":"demo01","Password":")" + password +
           R"(","InstrumentID":"ag","StartCount":20,"Timerval_us":200000,"IsLogOut":1,"OutPutCore":-1,"InPutCore":-1},
 "SubMarketData":{"ppInstrumentID":["ag2612","cu2612"],"nCount":2},
 "UnSubMarketData":{"ppInstrumentID":["ag2612","cu2612"],"nCount":2},
 "SubQuotData":{"SubType":0,"ExchangeName":"SHFE","SubVec":["ag"]},
 "UnSubQuotData":{"UnSubType":0,"ExchangeName":"SHFE","UnSubVec":["ag"]},
 "ReqTradeDay":{"exchange_id":3},"setBusyPolling":{"low":5,"high":10}}
)";
}

inline std::string order_config(const std::string& trade, const std::string& query, const std::string& password,
                                const std::string& auth, int session_type) {
    return R"({"base":{"Address":"tcp://)" + trade + R"(","AddressQry":"tcp://)" + query +
           R"(","AddressUdp":"udp://127.0.0.1:9","Account":["demo01"],"Password":")" + password +
           R"(","AppID":"demo","AuthCode":")" + auth +
           R"(","InstrumentID":"ag","SocketType":1,"OutPutCore":-1,"IutPutCore":-1,"StartCount":20,
 "Timerval_us":200000,"SessionType":)" +
           std::to_string(session_type) + R"(,"RelayIP":"","RelayPort":0,"RelayLoginTime":"","IsLogOut":1},
 "insertOrder":{"InstrumentID":"ag2612","InsertPrice":5000,"ProfitLossPrice":0,"OrderAmount":1,"OpenCloseType":1,
  "Speculator":0,"InsertType":1,"OrderType":1,"OrderProperty":0,"InstrumentType":0,"MinMatchAmount":0,
  "BuySellType":1,"SeatID":0},
 "qryCustomer":{},"qryPosition":{"InstrumentID":"ag2612","InstrumentType":0},
 "cancleOrder":{"InstrumentID":"ag2612","Q5OrderID":0,"LocalOrderID":0,"OrderSysID":"","SessionID":0},"sub_private_flow":{"sub_type":"1","sub_pf_no":"0"},"setBusyPolling":{"low":5,"high":10}}
)";
}

inline const char* k_contracts =
    "contract_per_order_volume: 2, max_contract_order_volume: 100, contract_per_interval_time_ms: 1\n"
    "contract_id: a2501, high_price: 4101, low_price: 3900, exchange_id: 1\n"
    "contract_id: IF2501-C-4000, high_price: 50, low_price: 30, exchange_id: 4\n"
    "contract_id: m2501TAS, high_price: 3000, low_price: 2900, exchange_id: 1\n";

// The configuration with its secrets masked, once the program that read it has ended.
inline void mask_secrets(const std::string& file, const std::vector<std::string>& secrets) {
    std::ifstream in(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    for (const auto& s : secrets) {
        for (size_t at; (at = text.find(s)) != std::string::npos;) {
            text.replace(at, s.size(), "******");
        }
    }
    write_file(file, text);
}

// The scratch files that hold a secret.
inline std::vector<std::string> files_with(const std::string& root, const std::vector<std::string>& secrets) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root, ec)) {
        if (!e.is_regular_file()) {
            continue;
        }
        std::ifstream in(e.path(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (const auto& s : secrets) {
            if (text.find(s) != std::string::npos) {
                out.push_back(e.path().string());
                break;
            }
        }
    }
    return out;
}

// Where the transcripts are, and how to run a program by hand against the fronts.
inline std::string closing_lines(const paths& p) {
    const std::string ex = p.examples.empty() ? std::string("examples") : p.examples;
    return "transcripts and logs: " + p.scratch + " (tickprobe.transcript, orderprobe.transcript, bin/, front.log)\n" +
           "by hand: start " + p.front +
           " (it prints the quote, trade and query addresses and takes any password, or with --password <password>"
           " only that one; it runs until Ctrl-C or SIGTERM), then e.g.\n  " +
           ex + "/quote_example tcp://<quote address> demo01 secret123\n  " + ex +
           "/trade_example tcp://<trade address> tcp://<query address> demo01 secret123 demo demo";
}

} // namespace detail

// Runs the demo; everything it shows is in result::report (and printed to out when given).
inline result run(const paths& p, FILE* out = nullptr) {
    using namespace detail;
    result r;
    const auto say = [&](const std::string& line) {
        r.report += line + "\n";
        if (out != nullptr) {
            std::fputs((line + "\n").c_str(), out);
            std::fflush(out);
        }
    };
    const std::string password = random_text("pw");
    const std::string auth = random_text("ac");
    r.secrets = {password, auth};

    remove_tree(p.scratch);
    std::error_code ec;
    std::filesystem::create_directories(p.scratch + "/bin", ec);
    std::filesystem::create_directories(p.scratch + "/conf", ec);
    const std::string conf = p.scratch + "/conf/config_file.json";

    front_process front;
    std::string quote_at, trade_at, query_at;
    if (!front.start(p.front, p.scratch + "/front.log")) {
        say("demo: the fronts did not start: " + p.front);
        return r;
    }
    r.front_pid = front.pid();
    for (std::string* a : {&quote_at, &trade_at, &query_at}) {
        std::string line;
        if (!front.read_line(line, 10s) || line.find(' ') == std::string::npos) {
            say("demo: the fronts gave no address within 10 s (see " + p.scratch + "/front.log)");
            front.stop();
            return r;
        }
        *a = line.substr(line.find(' ') + 1);
    }

    const auto fail = [&](session& s, const char* program) {
        s.save(p.scratch + "/" + program + ".transcript");
        say(std::string("demo: ") + program + ": " + s.why() + "; its last lines:");
        say(last_lines(s.driver().transcript(), 20));
        s.driver().stop();
        front.stop();
        say("demo: logs and transcripts in " + p.scratch);
        return r;
    };

    // A program that does not start stops the fronts and ends the run.
    auto start = [&](session& s, const std::string& program, const std::string& pause) {
        pty_driver::options o;
        o.env = {pause};
        if (s.driver().start(program, o)) {
            return true;
        }
        say("demo: cannot start " + program);
        front.stop();
        return false;
    };

    // tickprobe: Test All with a count of 3 (it logs in, subscribes, unsubscribes and asks the trading day
    // three times, and logs out), then a login, the trading day twice, a logout, quit.
    {
        session s("tickprobe", p.scratch);
        write_file(conf, tick_config(quote_at, password));
        if (!start(s, p.tickprobe, "TICKPROBE_START_PAUSE_MS=500")) {
            return r;
        }
        s.expect({tick_top()});
        s.send("1");
        s.expect({"++++++++++++++++++++OnFrontConnected++++++++++++++++++++++++++\n", tick_menu()});
        s.choose("1", "3");
        s.expect({"m_EmUnSubMarketData_rsp" + k_summary, tick_menu()}, 60s);
        s.choose("6");
        s.expect({"OnRspUserLogin success\n", tick_menu()});
        const size_t asked = s.driver().mark();
        s.choose("5", "2");
        s.expect({"m_EmTradingDay_rsp" + k_summary, tick_menu()});
        s.expect_count("OnRspTradingDay date", 2, asked);
        r.trading_days = s.count_since("OnRspTradingDay date", asked);
        s.choose("7");
        s.expect({"OnRspUserLogout LogoutResult      0\n", tick_menu()});
        s.choose("9", "0");
        s.expect({tick_top()});
        s.send("2");
        s.end();
        if (s.failed()) {
            return fail(s, "tickprobe");
        }
        s.save(p.scratch + "/tickprobe.transcript");
        mask_secrets(conf, r.secrets);
        r.tick_summaries = lines_with(s.driver().transcript(), k_summary);
    }

    // orderprobe: both logins, three inserts, a capital and a position query, both logouts, quit the
    // run; then the performance mode's insert and cancel tests; quit.
    {
        session s("orderprobe", p.scratch);
        write_file(conf, order_config(trade_at, query_at, password, auth, 1));
        write_file(p.scratch + "/bin/contract_info.txt", k_contracts);
        if (!start(s, p.orderprobe, "ORDERPROBE_START_PAUSE_MS=500")) {
            return r;
        }
        s.expect({order_top()});
        s.send("1");
        s.expect({"set_net_state type=1,state=1\n", "set_net_state type=2,state=1\n", order_menu_end()});
        s.choose("8");
        s.expect({"set_login_state type=1,state=1\n", order_menu_end()});
        write_file(conf, order_config(trade_at, query_at, password, auth, 2));
        s.choose("8");
        s.expect({"set_login_state type=2,state=1\n", order_menu_end()});
        s.choose("3", "3");
        s.expect({"m_EmInsert_rtn" + k_summary, order_menu_end()});
        s.choose("5", "1");
        s.expect({"pApi->ReqQryCustomerCapital success!\n", "++++++++++++++++OnRspCustomerCapital", order_menu_end()});
        s.choose("7", "1");
        s.expect({"pApi->ReqQryPosition success!\n", "----------------OnRspQryPosition---", order_menu_end()});
        s.choose("9");
        s.expect({"set_login_state type=2,state=0\n", order_menu_end()});
        // The logout takes its session type from the configuration as last read: read it again (11).
        write_file(conf, order_config(trade_at, query_at, password, auth, 1));
        s.choose("11", "1");
        s.expect({"ReadConfigFile::s_SessionType:1\n", order_menu_end()});
        s.choose("9");
        s.expect({"set_login_state type=1,state=0\n", order_menu_end()});
        s.choose("10", "0");
        s.expect({"base destory\n", order_top()});
        if (p.performance) {
            write_file(conf, order_config(trade_at, query_at, password, auth, 1));
            s.send("2");
            // The mode's Api connects anew; its tests log in on the trade link only once it is up.
            s.expect({"***********Do_PerformanceChoice Start****************\n", "set_net_state type=1,state=1\n",
                      perf_menu_end()});
            s.send("2");
            s.expect(
                {"m_EmInsert_rtn" + k_summary, "***********Do_PerformanceTest End****************\n", perf_menu_end()},
                60s);
            s.send("4");
            s.expect(
                {"m_EmCancel_rtn" + k_summary, "***********Do_PerformanceTest End****************\n", perf_menu_end()},
                60s);
            s.send("6");
            s.expect({"pApi->Join!\n", "base destory\n", order_top()});
        }
        s.send("3");
        s.end();
        if (s.failed()) {
            return fail(s, "orderprobe");
        }
        s.save(p.scratch + "/orderprobe.transcript");
        mask_secrets(conf, r.secrets);
        r.order_summaries = lines_with(s.driver().transcript(), k_summary);
    }

    r.tally = front.stop();
    write_file(p.scratch + "/front.tally", [&] {
        std::string t;
        for (const auto& l : r.tally) {
            t += l + "\n";
        }
        return t;
    }());
    if (!front.fault().empty()) {
        say("demo: the fronts " + front.fault() + " (see " + p.scratch + "/front.log)");
        return r;
    }

    say("tickprobe:");
    for (const auto& l : r.tick_summaries) {
        say("  " + l);
    }
    say("  (the trading-day pair counts Test All's three asks too; choice 5's two, asked logged in, got " +
        std::to_string(r.trading_days) + " answers)");
    say("orderprobe:");
    for (const auto& l : r.order_summaries) {
        say("  " + l);
    }
    say("  (orderprobe does not time its requests: its statistics are never fed, so every count is 0)");
    say("fronts, per kind:");
    for (const auto& l : r.tally) {
        say("  " + l);
    }
    const std::vector<std::string> leaked = files_with(p.scratch, r.secrets);
    bool in_report = false;
    for (const auto& sec : r.secrets) {
        in_report = in_report || r.report.find(sec) != std::string::npos;
    }
    if (!leaked.empty() || in_report) {
        say("demo: a configured password or auth code was found in " + (leaked.empty() ? "the output" : leaked[0]));
        say("logs and transcripts: " + p.scratch);
        return r;
    }
    say(closing_lines(p));
    r.rc = 0;
    return r;
}

} // namespace korva_demo
