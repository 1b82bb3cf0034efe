/*
 * Opens the JSON configuration, finds one section and hands out its values with type and length
 * checks. The constructor sets ok_ only after file, root and section have all passed. text builds
 * on string, which uses require and string_of; a failure in any of them goes through fail, which
 * clears ok_, so later reads on that object fail without another report. The latest fault is kept
 * per thread in t_last.
 */
#include "config_json.h"

#include <unistd.h>

#include <cstring>
#include <fstream>

#include "Common_Test.h"

namespace probe_common {

const char* const k_config_path = "../conf/config_file.json";

namespace {

// Readers run on the driver's thread; a thread_local keeps the fuzzer and the
// tests free of cross-talk all the same.
thread_local read_fault t_last = read_fault::none;
std::FILE* g_fault_stream = nullptr;

// Used for messages only. The file is opened by its relative path, so which file is read depends
// on the working directory.
std::string resolved_path() {
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) == nullptr) {
        return k_config_path;
    }
    return std::string(cwd) + "/" + k_config_path;
}

} // namespace

read_fault last_read_fault() { return t_last; }
void set_last_read_fault(read_fault f) { t_last = f; }
void set_fault_stream(std::FILE* f) { g_fault_stream = f; }

void report_fault(const std::string& section, const std::string& key, const std::string& problem) {
    std::FILE* out = g_fault_stream != nullptr ? g_fault_stream : stderr;
    std::string line = "config " + resolved_path();
    if (!section.empty()) {
        line += ": section \"" + section + "\"";
    }
    if (!key.empty()) {
        line += ", key \"" + key + "\"";
    }
    line += ": " + problem + "\n";
    std::fputs(line.c_str(), out);
    std::fflush(out);
}

config_section::config_section(const char* section, const char* null_message) : section_(section) {
    // Clears the fault of an earlier section, so that last_read_fault speaks of this read.
    t_last = read_fault::none;
    std::ifstream in(k_config_path, std::ios::in);
    if (!in.is_open()) {
        TestLogOut("Can not open file\n");
        t_last = read_fault::no_file;
        report_fault("", "", "cannot be opened");
        return;
    }
    try {
        root_ = nlohmann::json::parse(in);
    } catch (...) {
        // The parser's message may quote the file (and so the password): never shown.
        t_last = read_fault::invalid_json;
        report_fault(section_, "", "the file is not valid JSON");
        return;
    }
    if (!root_.is_object()) {
        t_last = read_fault::not_object;
        report_fault(section_, "", "the file is not a JSON object");
        return;
    }
    const auto it = root_.find(section_);
    if (it == root_.end() || it->is_null()) {
        if (null_message != nullptr) {
            // Passed as an argument, not as the format, so a percent sign in the message is
            // printed as it stands.
            TestLogOut("%s", null_message);
        } else {
            TestLogOut("%s is null\n", section_.c_str());
        }
        t_last = read_fault::null_section;
        return;
    }
    if (!it->is_object()) {
        t_last = read_fault::not_object;
        report_fault(section_, "", "the section is not an object");
        return;
    }
    // Points into root_, so root_ must not be changed while the section is in use.
    sec_ = &*it;
    ok_ = true;
}

// The result is always false, so a reader can report and return in one statement.
bool config_section::fail(read_fault f, const char* key, const char* problem) {
    ok_ = false;
    t_last = f;
    report_fault(section_, key != nullptr ? key : "", problem);
    return false;
}

const nlohmann::json* config_section::member(const char* key) {
    if (!ok_) {
        return nullptr;
    }
    // An absent key looks like an explicit null to the caller, while nullptr is kept for a section
    // that has already failed. The object is static because its address is returned.
    static const nlohmann::json k_null;
    const auto it = sec_->find(key);
    return it == sec_->end() ? &k_null : &*it;
}

const nlohmann::json* config_section::require(const char* key) {
    if (!ok_) {
        return nullptr;
    }
    const auto it = sec_->find(key);
    if (it == sec_->end()) {
        fail(read_fault::missing_key, key, "is missing");
        return nullptr;
    }
    return &*it;
}

bool config_section::string_of(const nlohmann::json& v, const char* key, std::string& out) {
    if (!ok_) {
        return false;
    }
    if (!v.is_string()) {
        return fail(read_fault::wrong_type, key, "is not a string");
    }
    out = v.get<std::string>();
    return true;
}

bool config_section::string(const char* key, std::string& dst) {
    const nlohmann::json* v = require(key);
    if (v == nullptr) {
        return false;
    }
    return string_of(*v, key, dst);
}

// The order of the steps matters: the cut comes before the length check, so an overlong text can
// be shortened to fit. An empty text under non_empty counts as success and leaves dst untouched.
bool config_section::text(const char* key, char* dst, std::size_t cap, text_rule rule, std::size_t cut) {
    std::string s;
    if (!string(key, s)) {
        return false;
    }
    if (cut > 0 && s.size() > cut) {
        s.resize(cut);
    }
    if (s.empty() && rule == text_rule::non_empty) {
        return true;
    }
    // One byte is needed for the NUL, so a cap of 13 takes at most 12 bytes of text. On failure
    // dst keeps its old content.
    if (s.size() + 1 > cap) {
        return fail(read_fault::too_long, key, "is longer than its member (kept as it was)");
    }
    std::memcpy(dst, s.data(), s.size());
    dst[s.size()] = '\0';
    return true;
}

} // namespace probe_common
