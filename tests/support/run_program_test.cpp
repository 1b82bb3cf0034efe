// The harness that runs the cross and example programs: a program's exit and the end of
// its output are told apart, so a helper that keeps the output open never makes a
// finished program look hung.
#include "run_program.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "wait_until.h"

namespace korva_test {
namespace {

using namespace std::chrono_literals;

// Gone, or a zombie waiting for its new parent.
bool gone(pid_t pid) {
    if (::kill(pid, 0) != 0) {
        return true;
    }
    std::ifstream st("/proc/" + std::to_string(pid) + "/stat");
    std::string pid_s, comm, state;
    st >> pid_s >> comm >> state;
    return state == "Z";
}

struct run_case {
    const char* name;
    const char* script;
    std::chrono::milliseconds deadline;
    std::chrono::milliseconds grace;
    bool exited;
    int exit_code;
    const char* output; // found in the output
    bool held;
};

TEST(RunProgram, ExitAndEndOfOutputToldApart) {
    const run_case cases[] = {
        {"plain exit", "echo out; echo err >&2; exit 3", 60s, 1000ms, true, 3, "out\nerr\n", false},
        // Output written within the grace after the exit is kept. The writer ends its output, so a
        // long grace costs nothing, and a slow machine's late start never passes it.
        {"late writer", "(sleep 0.3; echo late) & echo early", 60s, 30s, true, 0, "early\nlate\n", false},
        {"grandchild holds", "sleep 60 & echo $!; echo done; exit 4", 60s, 1000ms, true, 4, "done\n", true},
        // The deadline leaves the shell time to have written, however loaded the machine.
        {"still running", "echo hi; exec sleep 60", 5s, 1000ms, false, -1, "hi\n", false},
    };
    for (const run_case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto t0 = std::chrono::steady_clock::now();
        const program_result r = run_program({"/bin/sh", "-c", c.script}, "", c.deadline, c.grace);
        const auto took = std::chrono::steady_clock::now() - t0;
        EXPECT_TRUE(r.started);
        EXPECT_EQ(r.exited, c.exited);
        EXPECT_EQ(r.timed_out, !c.exited);
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_NE(r.output.find(c.output), std::string::npos) << r.output;
        EXPECT_EQ(!r.held_by.empty(), c.held) << r.held_by;
        // Never the deadline when the program ended: its end, or the grace after it, ends the run.
        if (c.exited) {
            EXPECT_LT(took, c.deadline);
        }
        if (c.held) {
            const pid_t holder = static_cast<pid_t>(std::stol(r.output));
            EXPECT_NE(r.held_by.find("pid " + std::to_string(holder) + ": sleep 60"), std::string::npos) << r.held_by;
            EXPECT_TRUE(wait_until([&] { return gone(holder); }, 10s)) << "the holder is left running";
        }
    }
}

TEST(RunProgram, ProgramNotFound) {
    const program_result r = run_program({"/nonexistent/program"}, "", 5s);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 127);
}

} // namespace
} // namespace korva_test
