#pragma once
// Multicast only ever runs inside a network namespace a test makes for itself:
// a forked child unshares its network, brings lo up with multicast, routes
// 224.0.0.0/4 to lo and checks that lo is its only interface before the body
// opens any socket. Tests use groups in 239.0.0.0/8 on 127.0.0.1.

#include <functional>
#include <string>

namespace korva_test {

struct netns_result {
    enum kind_t { passed, failed, skipped };
    kind_t kind = failed;
    std::string text; // failures, one a line, or why it was skipped
};

// Moves the calling process (single-threaded: before any thread starts) into a
// fresh network namespace set up as above. Empty on success, else why not; a
// text starting with "skip:" means no namespace can be made here.
std::string enter_private_netns();

// body runs in the child and returns its failures (empty: passed). It must not
// use gtest assertions: they would not reach the parent. Bounded by timeout_s.
netns_result run_in_netns(const std::function<std::string()>& body, int timeout_s = 30);

// Collects failures inside a body.
class netns_checks {
public:
    void check(bool ok, const std::string& what) {
        if (!ok) {
            fails_ += what + "\n";
        }
    }
    const std::string& fails() const { return fails_; }

private:
    std::string fails_;
};

} // namespace korva_test

// In a TEST body: runs fn in a fresh namespace, skips where none can be made.
#define KORVA_RUN_IN_NETNS(fn)                                                         \
    do {                                                                               \
        const ::korva_test::netns_result korva_r_ = ::korva_test::run_in_netns(fn);    \
        if (korva_r_.kind == ::korva_test::netns_result::skipped) {                    \
            GTEST_SKIP() << korva_r_.text;                                             \
        }                                                                              \
        EXPECT_EQ(korva_r_.kind, ::korva_test::netns_result::passed) << korva_r_.text; \
    } while (0)
