// The contract file of the performance tests and the contract type.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>

#include "CQ5FtdcTraderSpiTmp.h"
#include "Common_Test.h"

namespace orderprobe {

namespace {

// A line holds at most this much text; a longer one is cut and ends the reading.
constexpr std::size_t k_line_text = 510;

// The value of key in line, or false when the key or its ":" is missing.
bool item_value(const std::string& line, const char* key, std::string& out) {
    // This is a plain substring search for the first occurrence, so a key must not also appear
    // earlier in the line inside another name or value.
    const std::size_t at = line.find(key);
    if (at == std::string::npos) {
        return false;
    }
    const std::string item = line.substr(at);
    // The key's own ":" stands before the next item.
    const std::size_t colon = item.find(':');
    // In "contract_id,high_price:5" the first colon belongs to high_price, and it lies behind the
    // comma, so contract_id counts as having no value. Without a comma find gives npos, the
    // largest size, and the last item of a line passes.
    if (colon == std::string::npos || colon > item.find(',')) {
        return false;
    }
    out = trim(item);
    return true;
}

// A decimal number read from the value's start; text after it is ignored.
bool leading_double(const std::string& v, double& out) {
    const char* s = v.c_str();
    char* end = nullptr;
    errno = 0;
    const double d = std::strtod(s, &end);
    // Three separate refusals: no digits at the start, a result out of range, and the words "inf"
    // or "nan", which strtod accepts as numbers.
    if (end == s || errno == ERANGE || !std::isfinite(d)) {
        return false;
    }
    out = d;
    return true;
}

// Goes through leading_double, so "1e3" gives 1000 and a fraction is dropped toward zero: "2.9"
// gives 2 and "-2.9" gives -2.
bool leading_int(const std::string& v, int& out) {
    double d = 0;
    if (!leading_double(v, d)) {
        return false;
    }
    const double t = std::trunc(d);
    // The test has to come before the cast, because converting a double outside the range of int
    // is undefined. Both limits of a 32-bit int are exact as doubles, so the comparison loses
    // nothing.
    if (t < static_cast<double>(std::numeric_limits<int>::min()) ||
        t > static_cast<double>(std::numeric_limits<int>::max())) {
        return false;
    }
    out = static_cast<int>(t);
    return true;
}

void skipped(const char* what, std::size_t line_no, const char* why) {
    TestLogOut("contract_info.txt line %zu: %s %s, line skipped\n", line_no, what, why);
}

// All three values are parsed into locals before s is touched, so a bad line changes none of them.
// The three flags are set together, which lets get_contract_info test just one.
bool settings_line(const std::string& line, std::size_t no, contract_settings& s) {
    std::string a, b, c;
    if (!item_value(line, "contract_per_order_volume", a) || !item_value(line, "max_contract_order_volume", b) ||
        !item_value(line, "contract_per_interval_time_ms", c)) {
        skipped("settings", no, "lack a key or its ':'");
        return false;
    }
    int x = 0, y = 0, z = 0;
    if (!leading_int(a, x) || !leading_int(b, y) || !leading_int(c, z)) {
        skipped("settings", no, "carry a value that is no number in range");
        return false;
    }
    s.per_order = x;
    s.max_volume = y;
    s.interval_ms = z;
    s.have_per_order = s.have_max = s.have_interval = true;
    return true;
}

// Fills c only when all four items are present and numeric; a refused line leaves c as it was and
// is logged with its number.
bool contract_line(const std::string& line, std::size_t no, contract_info_t& c) {
    std::string id, hi, lo, ex;
    if (!item_value(line, "contract_id", id) || !item_value(line, "high_price", hi) ||
        !item_value(line, "low_price", lo) || !item_value(line, "exchange_id", ex)) {
        skipped("contract", no, "lacks a key or its ':'");
        return false;
    }
    double h = 0, l = 0;
    errno = 0;
    char* end = nullptr;
    const long long e = std::strtoll(ex.c_str(), &end, 10);
    // The verdict is saved at once because leading_double below resets errno, which would hide an
    // overflow of the exchange number.
    const bool exchange_ok = end != ex.c_str() && errno != ERANGE;
    if (!exchange_ok || !leading_double(hi, h) || !leading_double(lo, l)) {
        skipped("contract", no, "carries a value that is no number in range");
        return false;
    }
    c = contract_info_t{};
    // The record was zeroed just above and one byte is held back, so a longer id is cut and still
    // ends in NUL.
    std::strncpy(c.contract_id, id.c_str(), sizeof c.contract_id - 1);
    c.high_price = h;
    c.low_price = l;
    // Keeps the low 8 bits: 3 stays 3, 257 becomes 1 and -1 becomes 255.
    c.exchange_id = static_cast<std::uint8_t>(static_cast<unsigned long long>(e) & 0xffu);
    return true;
}

} // namespace

// Returns what stands between the first ':' and the next ',' without its outer spaces:
// "contract_id: ab1 ,high_price:5" gives "ab1". With no colon the result is empty. Only spaces are
// stripped, so the '\r' of a CRLF line stays on the last value; the number readers ignore it as
// trailing text.
std::string trim(const std::string& item) {
    const std::size_t colon = item.find(':');
    if (colon == std::string::npos) {
        return std::string();
    }
    const std::size_t comma = item.find(',', colon + 1);
    std::string v = item.substr(colon + 1, comma == std::string::npos ? std::string::npos : comma - colon - 1);
    const std::size_t first = v.find_first_not_of(' ');
    if (first == std::string::npos) {
        return v; // blanks only: unchanged
    }
    const std::size_t last = v.find_last_not_of(' ');
    return v.substr(first, last - first + 1);
}

void parse_contract_text(const std::string& text, contract_settings& settings, std::vector<contract_info_t>& out) {
    std::size_t pos = 0;
    std::size_t no = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        const std::size_t end = nl == std::string::npos ? text.size() : nl;
        std::string line = text.substr(pos, end - pos);
        const bool cut = line.size() > k_line_text;
        if (cut) {
            line.resize(k_line_text);
        }
        ++no;
        if (no == 1) {
            if (!line.empty()) {
                static_cast<void>(settings_line(line, no, settings));
            }
        } else if (!line.empty()) {
            contract_info_t c{};
            if (contract_line(line, no, c)) {
                out.push_back(c);
            }
        }
        // The break follows the parsing, so a cut line still counts if its items lie within the
        // first 510 characters. It also ends the loop after a last line that has no newline.
        if (cut || nl == std::string::npos) {
            break;
        }
        pos = nl + 1;
    }
}

// A missing file and a file without a usable contract end the same way, in -1 if the list is still
// empty. Contracts are appended, so a second call would double them; performance_frame calls this
// only for an empty list. A bad settings line does not stop the contracts from loading, and the
// three members then keep their former values.
int CQ5FtdcTraderSpiTmp::get_contract_info() {
    std::ifstream in("contract_info.txt", std::ios::binary);
    if (in) {
        std::ostringstream s;
        s << in.rdbuf();
        contract_settings st;
        parse_contract_text(s.str(), st, m_vecContractInfo);
        if (st.have_per_order) {
            m_iContractPerOrderVolume = st.per_order;
            m_iMaxContractOrderVolume = st.max_volume;
            m_iContractPerIntervalMs = st.interval_ms;
        }
    }
    if (m_vecContractInfo.empty()) {
        TestLogOut(m_iInstance, "do Test Performance Contract info is NULL\n");
        return -1;
    }
    return 0;
}

// Gives 1 for a name with a call or put mark, 2 for a TAS contract and 0 for the rest, including
// names that are empty or have no digit. An exchange number outside the map gets the marks without
// dashes.
int get_contract_type(const std::string& instrument, unsigned char exchange) {
    if (instrument.empty()) {
        return 0;
    }
    static const std::map<unsigned char, std::string> exchange_map = {{1, "DCE"},   {2, "CZCE"}, {3, "SHFE"},
                                                                      {4, "CFFEX"}, {5, "INE"},  {6, "GFEX"}};
    const auto it = exchange_map.find(exchange);
    const std::string name = it != exchange_map.end() ? it->second : std::string();
    // The search starts at the first digit so that letters of the product code are not taken for a
    // mark: "CF501" on exchange 2 gives 0 despite its leading C, and "CF501C14000" gives 1.
    const std::size_t digit = instrument.find_first_of("0123456789");
    if (digit == std::string::npos) {
        return 0;
    }
    // These three exchanges write the mark between dashes, so "m2501-C-3000" on exchange 1 gives
    // 1, while a bare C there does not count.
    const bool dashed = name == "CFFEX" || name == "DCE" || name == "GFEX";
    const char* call = dashed ? "-C-" : "C";
    const char* put = dashed ? "-P-" : "P";
    if (instrument.find(call, digit) != std::string::npos || instrument.find(put, digit) != std::string::npos) {
        return 1;
    }
    return instrument.find("TAS", digit) != std::string::npos ? 2 : 0;
}

} // namespace orderprobe
