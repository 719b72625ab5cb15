/*
 * Real programs are run through Proc, and their exit code, merged output and running time are
 * checked. A code is the exit status, the number of the signal that ended the child, or -1 when it
 * could not be started. The limiter test counts how many commands run at once, and the last test
 * shuts the whole process down, which is why it runs in a child process. Many checks rest on
 * elapsed time, so the sleeps and the bounds must be changed together.
 */
#include "foundation/Proc.h"
#include "foundation/ChildProcess.h"
#include "foundation/CommandLimiter.h"
#include "foundation/IoPool.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <limits>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

ProcResult sh(const std::string &script, std::optional<double> timeout = {}) {
    return Proc::run("/bin/sh", {"-c", script}, timeout);
}

} // namespace

TEST(Proc, BothStreamsArriveInWriteOrder) {
    // One text holds both streams, so the order between "out" and "err" is kept.
    auto r = sh("echo out; echo err 1>&2; echo out2");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.output, "out\nerr\nout2\n");
}

TEST(Proc, ExitStatusAndInvalidUtf8) {
    EXPECT_EQ(sh("exit 3").code, 3);
    // printf turns \377 into the byte 0xFF, which can't occur in UTF-8. It is replaced by U+FFFD,
    // whose three bytes are EF BF BD, and the rest of the output is kept.
    auto r = Proc::run("/usr/bin/printf", {"\\377ok"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.output, "\xEF\xBF\xBDok");
}

TEST(Proc, StandardInputIsEmpty) {
    auto start = Clock::now();
    // cat ends when its input does. The limit of 5 s just keeps a failure from hanging, and the 2
    // s bound shows that it wasn't needed.
    auto r = Proc::run("/bin/cat", {}, 5);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.output, "");
    EXPECT_LT(secondsSince(start), 2.0);
}

TEST(Proc, NoPathSearchAndSpawnErrorsAreReported) {
    for (const char *path : {"true", "bin/true", "/nonexistent/program"}) {
        auto r = Proc::run(path, {});
        EXPECT_EQ(r.code, -1) << path;
        EXPECT_EQ(r.output.rfind("posix_spawn: ", 0), 0u) << r.output;
    }
}

TEST(Proc, TimeLimitEndsTheWholeProcessGroup) {
    auto start = Clock::now();
    auto r = Proc::run("/bin/bash", {"-c", "sleep 30 & wait"}, 0.3);
    // 15 is SIGTERM: a child ended by a signal reports the signal's number as its code.
    EXPECT_EQ(r.code, 15);
    EXPECT_LT(secondsSince(start), 2.5);
}

TEST(Proc, ProgramIgnoringTerminateIsKilledASecondLater) {
    auto start = Clock::now();
    auto r = Proc::run("/bin/bash", {"-c", "trap '' TERM; sleep 10"}, 0.3);
    double elapsed = secondsSince(start);
    EXPECT_EQ(r.code, 9);
    // SIGTERM goes out at 0.3 s and SIGKILL about a second later, so an end before 1.2 s would
    // mean that the grace period was cut short.
    EXPECT_GT(elapsed, 1.2);
    EXPECT_LT(elapsed, 5.0);
}

TEST(Proc, NoTimeLimitUnlessPositive) {
    // NaN belongs with the values that are not positive, because each ordered comparison with it
    // is false.
    for (std::optional<double> limit :
         {std::optional<double>(), std::optional<double>(0.0), std::optional<double>(-1.0),
          std::optional<double>(std::numeric_limits<double>::quiet_NaN())})
        EXPECT_EQ(sh("sleep 0.4; echo done", limit).code, 0);
}

TEST(Proc, HugeTimeLimitMeansNoPracticalLimit) {
    // These used to overflow when converted to the clock and killed the child at once.
    for (double limit : {1e10, 1e300, std::numeric_limits<double>::infinity()})
        EXPECT_EQ(sh("sleep 0.3; echo done", limit), (ProcResult{0, "done\n"})) << limit;
}

TEST(Proc, DetachedDescendantHoldingThePipeDoesNotHangTheRun) {
    auto start = Clock::now();
    // setsid moves the sleep into its own session, out of reach of a signal to the group, while it
    // still holds the output open for 3 s. The run has to end with the shell, not with the end of
    // the output.
    auto r = sh("/usr/bin/setsid /bin/sleep 3 & echo hi");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.output, "hi\n");
    EXPECT_LT(secondsSince(start), 2.0);
}

TEST(Proc, ChildGetsExactlyTheThreeStandardDescriptors) {
    int leaked = ::open("/dev/null", O_RDONLY); // deliberately without O_CLOEXEC
    ASSERT_GE(leaked, 0);
    // The descriptor stays open in this process during the run and would be listed as a fourth
    // line if the child inherited it.
    auto r = Proc::run(FD_LISTER, {});
    ::close(leaked);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.output, "0\n1\n2\n");
}

TEST(Proc, ConcurrentRunDoesNotInheritAnotherRunsPipe) {
    auto slow = std::async(std::launch::async, [] { return sh("sleep 2"); });
    // The head start gets the slow command going first. It then has about 1.9 s left, so a quick
    // run that waited for it would break the 1.5 s bound.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto start = Clock::now();
    auto fast = sh("echo quick");
    EXPECT_EQ(fast.output, "quick\n");
    EXPECT_LT(secondsSince(start), 1.5);
    slow.get();
}

TEST(CommandLimiter, FiveCommandsRunFourAtATime) {
    // The peak is kept for the whole process, so runs of earlier tests have to be cleared first.
    CommandLimiter::shared().resetPeak();
    auto start = Clock::now();
    std::vector<std::future<ProcResult>> runs;
    for (int i = 0; i < 5; ++i)
        runs.push_back(std::async(std::launch::async, [] { return sh("sleep 0.5"); }));
    for (auto &r : runs)
        EXPECT_EQ(r.get().code, 0);
    EXPECT_EQ(CommandLimiter::shared().peak(), CommandLimiter::kLimit);
    EXPECT_GE(secondsSince(start), 0.95); // the fifth had to wait for a slot
    EXPECT_EQ(CommandLimiter::shared().running(), 0);
}

// The end of a run: running children and their groups get SIGTERM, one that ignores it SIGKILL a second
// later, the pool is waited for, and nothing starts afterwards. It is for the whole process, so it runs
// in a process of its own; "ready" appears in its folder once the stubborn child ignores SIGTERM.
int endRunWithChildren() {
    TestSupport::TempDir dir{"cv-end-"};
    const std::string ready = dir.str("ready");
    auto plain = Proc::start("/bin/sh", {"-c", "sleep 30 & wait"});
    auto stubborn =
        Proc::start("/bin/sh", {"-c", "trap '' TERM; : > '" + ready + "'; sleep 30 & wait; sleep 30"});
    // Both conditions are needed: a SIGTERM that came before the trap was set would end the
    // stubborn shell with 15 instead of 9.
    while (ChildProcess::running() < 2 || !std::filesystem::exists(ready))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    bool drained = IoPool::shutDown(std::chrono::seconds(10));
    int plainCode = plain.result().code;
    int stubbornCode = stubborn.result().code;
    int after = Proc::run("/bin/true", {}).code;
    std::fprintf(stderr, "drained=%d plain=%d stubborn=%d after=%d running=%d\n", drained, plainCode,
                 stubbornCode, after, ChildProcess::running());
    bool ok = drained && plainCode == SIGTERM && stubbornCode == SIGKILL && after == -1 &&
              ChildProcess::running() == 0;
    return ok ? 0 : 1; // the folder goes with `dir` before the process ends
}

TEST(EndOfRun, RunningChildrenEndAndNoneStartsAfterwards) {
    // In this style the test program is started afresh for the child, which avoids forking with
    // the threads of earlier tests around.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // _Exit passes the result on without running the destructors of static objects.
    EXPECT_EXIT(std::_Exit(endRunWithChildren()), ::testing::ExitedWithCode(0), "");
}
