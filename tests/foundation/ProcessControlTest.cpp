/*
 * ProcessControl is tried on real processes: this one, forked copies of it and a child that turns
 * into another program. Liveness and quitting go by pid, and a quit request is delivered just when
 * the target runs this program's executable. The last test compares paths alone, with no process
 * involved.
 */
#include "platform/ProcessControl.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using ProcessControl::SendQuitResult;

namespace {

// This is the type a signal handler may write, and volatile makes the child's waiting loop read it
// again each time.
volatile sig_atomic_t gotTerm = 0;
extern "C" void onTerm(int) {
    gotTerm = 1;
}

} // namespace

TEST(ProcessControl, LivenessRejectsPidsOutsideTheValidRange) {
    EXPECT_TRUE(ProcessControl::pidAlive(getpid()));
    // Pid 1 exists, yet it is turned down: usable pids start above it.
    EXPECT_TRUE(ProcessControl::pidAlive(1) == false);
    // Cut to 32 bits, 1 << 33 would become 0 and INT32_MAX + 1 negative, and kill() takes such
    // numbers as process groups. The range has to be checked before narrowing.
    for (int64_t pid :
         {int64_t(0), int64_t(-1), int64_t(-getpid()), int64_t(1) << 33, int64_t(INT32_MAX) + 1})
        EXPECT_FALSE(ProcessControl::pidAlive(pid)) << pid;
}

TEST(ProcessControl, SendQuitReachesAnotherInstanceOfThisProgram) {
    // A forked child runs the same executable as this test, as the same user.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The handler is in place before the ready byte goes out, so the parent can't signal too
        // early.
        std::signal(SIGTERM, onTerm);
        char ready = 'r';
        (void)!write(fds[1], &ready, 1);
        // 500 waits of 10 ms: the child gives up after about 5 s and exits with 1.
        for (int i = 0; i < 500 && !gotTerm; ++i)
            usleep(10'000);
        _exit(gotTerm ? 42 : 1);
    }
    char buf;
    ASSERT_EQ(read(fds[0], &buf, 1), 1);
    EXPECT_EQ(ProcessControl::sendQuit(child), SendQuitResult::Delivered);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 42);
    close(fds[0]);
    close(fds[1]);
}

TEST(ProcessControl, SendQuitRefusesOtherProgramsAndMissingPids) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        execl("/bin/sleep", "sleep", "5", static_cast<char *>(nullptr));
        _exit(127);
    }
    // Until execl has run, the child is still this program and would be sent the signal.
    usleep(100'000);
    EXPECT_EQ(ProcessControl::sendQuit(child), SendQuitResult::NotThisProgram);
    EXPECT_TRUE(ProcessControl::pidAlive(child));
    kill(child, SIGKILL);
    // Reaping frees the pid; an unreaped child would still exist.
    waitpid(child, nullptr, 0);
    EXPECT_EQ(ProcessControl::sendQuit(child), SendQuitResult::NoSuchProcess);
    EXPECT_EQ(ProcessControl::sendQuit(1), SendQuitResult::NoSuchProcess);
    EXPECT_EQ(ProcessControl::sendQuit(-5), SendQuitResult::NoSuchProcess);
}

TEST(ProcessControl, ProgramReplacedSinceItStartedStillCounts) {
    const std::string ours = "/opt/Corvane.app/Contents/MacOS/Corvane";
    // Linux adds " (deleted)" to the path of a running file that was removed. Such a path counts
    // when its bundle tail, Corvane.app/Contents/MacOS/Corvane, matches ours, wherever the bundle
    // was.
    struct Case {
        std::string theirs;
        bool same;
    } cases[] = {
        {ours, true},
        {ours + " (deleted)", true},
        {"/home/u/Apps/Corvane.app/Contents/MacOS/Corvane (deleted)", true},
        {"/home/u/Apps/Corvane.app/Contents/MacOS/Corvane", false}, // another live copy elsewhere
        {"/usr/bin/Corvane (deleted)", false},
        {"/opt/Corvane.app/Contents/MacOS/Other (deleted)", false},
        {"/opt/Corvane.app/Contents/MacOS/Corvane (deleted) (deleted)", false},
        {"/Contents/MacOS/Corvane (deleted)", false}, // no bundle around it
        {" (deleted)", false},
        {"", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ProcessControl::isThisProgram(c.theirs, ours), c.same) << c.theirs;
    EXPECT_FALSE(ProcessControl::isThisProgram(ours, ""));
}
