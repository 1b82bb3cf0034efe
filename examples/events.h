// What both examples' main() uses: events to wait for, a check that the text arguments fit their
// fields, and a check of what a request returned.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <set>
#include <string>

// Callbacks run on the library's engine thread and report what came with put(), or that the front
// refused it with refused(); main() waits for it with a deadline, since a front may never answer.
class events {
public:
    void put(const std::string& what) {
        std::lock_guard<std::mutex> lk(mu_);
        seen_.insert(what);
        cv_.notify_all();
    }
    void refused(const std::string& what) { put(what + " refused"); }
    // True once what came; false once it was refused, or after 30 s, saying what did not come:
    // "no <missing> within 30 s".
    bool wait(const std::string& what, const std::string& missing) {
        std::unique_lock<std::mutex> lk(mu_);
        const auto came = [&] { return seen_.count(what) != 0; };
        const bool ended =
            cv_.wait_for(lk, std::chrono::seconds(30), [&] { return came() || seen_.count(what + " refused") != 0; });
        if (!ended) {
            std::printf("no %s within 30 s\n", missing.c_str());
        }
        return came();
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::set<std::string> seen_;
};

// The codes these examples' calls can return, in words (the library's own texts); every code of
// both libraries, with the calls that return it: docs/return-codes.md in the source tree, installed
// in share/doc/libq5-korva-api-dev/ (and libq5-quot-korva-api-dev/) below the prefix.
inline const char* code_text(int code) {
    switch (code) {
        case 1:
            return "User name invalid";
        case 2:
            return "Password incorrect";
        case 6:
            return "Internal error";
        case 12:
            return "Local number is invalid";
        case 14:
            return "Q5 internal error"; // Init: the cause (e.g. a front that cannot be reached) is in the log
        case 30:
            return "Login already";
        case 33:
            return "The user is not login";
        case 61:
            return "Trader address invalid";
        case 62:
            return "Param error";
        case 65:
            return "Order rtn,but not find exchange id";
        case 108:
            return "Api duplicate init is forbidden.";
        case 141:
            return "Invalid app id."; // ReqUserLogin: an empty app id
        case 159:
            return "Quot server connect failed";
        case 164:
            return "failed to send packet";
        default:
            return nullptr;
    }
}

// An argument copied into a record's text field of `size` bytes (its text and the NUL): a longer one
// is refused, since the copy would cut it and the front would see another account or password.
struct text_argument {
    const char* what;
    const char* text;
    std::size_t size;
};
inline bool fit(std::initializer_list<text_argument> args) {
    bool ok = true;
    for (const auto& a : args) {
        const std::size_t n = std::strlen(a.text);
        if (n >= a.size) {
            std::fprintf(stderr, "%s too long: %zu characters, its field holds at most %zu\n", a.what, n, a.size - 1);
            ok = false;
        }
    }
    return ok;
}

// Requests return 0 or a return code at once; their answers come later on the Spi.
inline bool sent(const char* what, int r) {
    if (r != 0) {
        if (const char* text = code_text(r)) {
            std::printf("%s returned %d: %s (every code: docs/return-codes.md)\n", what, r, text);
        } else {
            std::printf("%s returned %d (its meaning: docs/return-codes.md)\n", what, r);
        }
    }
    return r == 0;
}
