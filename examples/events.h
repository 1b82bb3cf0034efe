// What both examples' main() uses: events to wait for, and a check of what a request returned.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>

// Callbacks run on the library's engine thread and report what came with put(); main() waits for it
// with a deadline, since a front may never answer.
class events {
public:
    void put(const std::string& what) {
        std::lock_guard<std::mutex> lk(mu_);
        seen_.insert(what);
        cv_.notify_all();
    }
    // False once "failed" was put, or after 30 s.
    bool wait(const std::string& what) {
        std::unique_lock<std::mutex> lk(mu_);
        cv_.wait_for(lk, std::chrono::seconds(30), [&] { return seen_.count(what) + seen_.count("failed") != 0; });
        if (seen_.count(what) == 0) {
            std::printf("no %s\n", what.c_str());
        }
        return seen_.count(what) != 0;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::set<std::string> seen_;
};

// Requests return 0 or a return code at once; their answers come later on the Spi.
inline bool sent(const char* what, int r) {
    if (r != 0) {
        std::printf("%s returned %d\n", what, r);
    }
    return r == 0;
}
