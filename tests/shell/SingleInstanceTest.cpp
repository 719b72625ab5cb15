// One instance per data folder: the lock, the hand-over to the running instance (wherever it listens), a
// killed instance's leftovers, the sender check, and where the socket lives.
#include "shell/SingleInstance.h"

#include "support/TempDir.h"
#include "support/TestApp.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <optional>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestSupport::app();
        ::chmod(dir.path().c_str(), 0700);
    }

    // Asks from another thread (the instance answers on this one's event loop).
    static bool askFromAnotherThread(const std::string &data, const std::string &sockets,
                                     std::chrono::milliseconds limit) {
        // The strings are captured by value because the lambda runs on another thread. The
        // instance made there only asks and never claims, so it does not compete for the lock.
        auto asked = std::async(std::launch::async, [data, sockets, limit] {
            return SingleInstance(data, sockets).askToShow(limit);
        });
        // Keeps this thread's events running while the request is out; calling get() straight away
        // would block the thread that has to answer. The 20 s lie well above the 5 s the callers
        // pass, so the request's own limit should end it first.
        TestSupport::waitUntil([&] { return asked.wait_for(0s) == std::future_status::ready; }, 20s);
        return asked.get();
    }

    TestSupport::TempDir dir{"cv-single-"};
};

// A later start hands over whichever private folder it would listen in itself (a session with a
// runtime folder and one without): the data folder's lock names where the running instance listens.
TEST_F(SingleInstanceTest, ALaterStartHandsOverToTheRunningInstance) {
    // This folder is not created here, unlike the socket folders below, so the mode checked at the
    // end is the one claim() leaves.
    const std::string data = dir.str("data/Corvane");
    for (const char *sockets : {"first", "second"}) {
        std::filesystem::create_directories(dir.str(sockets));
        ::chmod(dir.str(sockets).c_str(), 0700);
    }
    SingleInstance first(data, dir.str("first"));
    ASSERT_EQ(first.claim(), SingleInstance::Claim::First) << first.error();
    QSignalSpy shown(&first, &SingleInstance::showRequested);

    // The first pass asks with the folder the running instance listens in, the second with one
    // where nobody listens, so that one succeeds only if the lock leads to the right socket.
    for (const char *sockets : {"first", "second"}) {
        SCOPED_TRACE(sockets);
        SingleInstance second(data, dir.str(sockets));
        EXPECT_EQ(second.claim(), SingleInstance::Claim::Running);
        // The spy keeps counting across passes: the first must take it from 0 to 1, the second
        // from 1 to 2.
        const qsizetype before = shown.size();
        EXPECT_TRUE(askFromAnotherThread(data, dir.str(sockets), 5s));
        EXPECT_TRUE(TestSupport::waitUntil([&] { return shown.size() == before + 1; }, 5s));
    }
    EXPECT_EQ(std::filesystem::status(data).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
}

// The apps of two data folders in one private folder (a start with another XDG_DATA_HOME): each keeps its
// socket, and a later start of either reaches its own app, not the other.
TEST_F(SingleInstanceTest, TheAppsOfTwoDataFoldersKeepTheirOwnSockets) {
    const std::string sockets = dir.str("sockets");
    std::filesystem::create_directories(sockets);
    ::chmod(sockets.c_str(), 0700);
    const std::string data[] = {dir.str("one/Corvane"), dir.str("two/Corvane")};
    SingleInstance first(data[0], sockets), second(data[1], sockets);
    // Both claims must come out as First although the socket folder is shared, because the lock
    // belongs to the data folder.
    ASSERT_EQ(first.claim(), SingleInstance::Claim::First) << first.error();
    ASSERT_EQ(second.claim(), SingleInstance::Claim::First) << second.error();
    QSignalSpy shownFirst(&first, &SingleInstance::showRequested);
    QSignalSpy shownSecond(&second, &SingleInstance::showRequested);

    EXPECT_TRUE(askFromAnotherThread(data[0], sockets, 5s));
    EXPECT_TRUE(TestSupport::waitUntil([&] { return shownFirst.size() == 1; }, 5s));
    EXPECT_TRUE(askFromAnotherThread(data[1], sockets, 5s));
    EXPECT_TRUE(TestSupport::waitUntil([&] { return shownSecond.size() == 1; }, 5s));
    // The waits above end as soon as a count reaches 1. This extra time lets a signal sent to the
    // wrong app arrive before the counts are checked again.
    TestSupport::runEventsFor(100ms);
    EXPECT_EQ(shownFirst.size(), 1);
    EXPECT_EQ(shownSecond.size(), 1);
}

TEST_F(SingleInstanceTest, AnInstanceThatDoesNotAnswerIsReportedNotWaitedForForever) {
    SingleInstance first(dir.path(), dir.path());
    ASSERT_EQ(first.claim(), SingleInstance::Claim::First);
    // No event loop runs here, so the instance never answers.
    SingleInstance second(dir.path(), dir.path());
    // A connection to a listening Unix socket succeeds before anyone accepts it, so it is the 300
    // ms limit that has to end this call. The error text is checked so that a failure of another
    // kind does not pass.
    EXPECT_FALSE(second.askToShow(300ms));
    EXPECT_NE(second.error().find("no answer"), std::string::npos) << second.error();
}

// The path is cut if it does not fit sun_path (108 bytes on Linux, with the closing zero), so the
// test folders must stay short.
sockaddr_un socketAddress(const std::string &path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    return addr;
}

// A child that takes the lock and leaves a listening socket at the instance's path, then is killed.
pid_t startKilledInstance(const SingleInstance &layout) {
    // The pipe tells the parent when the lock and the socket are both in place; killing the child
    // earlier could leave nothing behind to test.
    int ready[2];
    if (::pipe(ready) != 0)
        return -1;
    pid_t pid = ::fork();
    if (pid == 0) {
        // The kernel drops this lock when the killed child's descriptor closes, but the socket
        // file bound below stays on disk. That is the state a killed instance leaves.
        int fd = ::open(layout.lockPath().c_str(), O_RDWR | O_CREAT, 0600);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0)
            ::_exit(1);
        int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr = socketAddress(layout.socketPath());
        if (sock < 0 || ::bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
            ::listen(sock, 1) != 0)
            ::_exit(1);
        char byte = 1;
        [[maybe_unused]] auto n = ::write(ready[1], &byte, 1);
        // Holds the lock and the socket until SIGKILL, which gives the child no chance to clean
        // up.
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    // A child that failed exits without writing. As the parent has closed its own write end, the
    // read then returns 0 instead of waiting forever.
    bool ok = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // The child has already been reaped, so the returned pid is only a sign of success and must
    // not be signalled or waited for.
    return ok ? pid : -1;
}

TEST_F(SingleInstanceTest, AKilledInstanceNeverBlocksTheNextStart) {
    SingleInstance next(dir.path(), dir.path());
    ASSERT_GT(startKilledInstance(next), 0);
    // Makes sure the leftover socket really exists before the claim; without it the test would
    // pass without meeting the case it is about.
    struct stat st {};
    ASSERT_EQ(::lstat(next.socketPath().c_str(), &st), 0);
    ASSERT_TRUE(S_ISSOCK(st.st_mode));

    // Binding to a path that already exists fails, so the claim has to get past the old socket
    // file. The request below then shows that the new socket answers.
    ASSERT_EQ(next.claim(), SingleInstance::Claim::First) << next.error();
    QSignalSpy shown(&next, &SingleInstance::showRequested);
    EXPECT_TRUE(askFromAnotherThread(dir.path(), dir.path(), 5s));
    EXPECT_TRUE(TestSupport::waitUntil([&] { return shown.size() == 1; }, 5s));
}

TEST_F(SingleInstanceTest, AnotherUsersRequestIsRefused) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    SingleInstance first(dir.path(), dir.path());
    ASSERT_EQ(first.claim(), SingleInstance::Claim::First);
    QSignalSpy shown(&first, &SingleInstance::showRequested);
    // Open the way for the other user, so only the sender check stands between it and the instance.
    ::chmod(dir.path().c_str(), 0711);
    ::chmod(first.socketPath().c_str(), 0777);

    pid_t pid = ::fork();
    if (pid == 0) {
        // The group changes first, since the process may no longer do so once it has given up
        // root. Both changes come before the connect, because the kernel records the peer's
        // credentials at that moment.
        constexpr long kNobody = 65534;
        if (::syscall(SYS_setgid, kNobody) != 0 || ::syscall(SYS_setuid, kNobody) != 0)
            ::_exit(3);
        int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr = socketAddress(first.socketPath());
        if (sock < 0 || ::connect(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
            ::_exit(2);
        // A refusing instance may close first: the write then fails instead of ending the child.
        [[maybe_unused]] auto n = ::send(sock, "show\n", 5, MSG_NOSIGNAL);
        // Any byte received counts as an answer and gives 0; a closed connection or a read error
        // gives 1, the expected result.
        char answer[8] = {};
        ::_exit(::read(sock, answer, sizeof answer) > 0 ? 0 : 1);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    bool ended = false;
    // Polls with WNOHANG so that the instance's events go on running here; a blocking wait would
    // stop the very thread the child waits for. `ended` remembers the success, as a second waitpid
    // on a reaped child fails.
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] { return ended || (ended = ::waitpid(pid, &status, WNOHANG) == pid); }, 10s));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << "0: answered, 2: could not connect, 3: could not change user";
    TestSupport::runEventsFor(200ms);
    EXPECT_EQ(shown.size(), 0);
}

class PrivateFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Copied into a string because a later setenv may invalidate the pointer from getenv. An
        // empty optional records that the variable was unset, so TearDown removes it instead of
        // setting it to nothing.
        saved = std::getenv("XDG_RUNTIME_DIR") ? std::optional<std::string>(std::getenv("XDG_RUNTIME_DIR"))
                                               : std::nullopt;
        savedTmp = std::getenv("TMPDIR") ? std::optional<std::string>(std::getenv("TMPDIR")) : std::nullopt;
        ::setenv("TMPDIR", tmp.path().c_str(), 1);
        // Must match the name privateFolder() builds: for user 1000 and TMPDIR /tmp/x it is
        // /tmp/x/corvane-1000.
        fallback = tmp.path().string() + "/corvane-" + std::to_string(::getuid());
    }
    void TearDown() override {
        restore("XDG_RUNTIME_DIR", saved);
        restore("TMPDIR", savedTmp);
    }
    static void restore(const char *name, const std::optional<std::string> &value) {
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }

    TestSupport::TempDir tmp{"cv-tmp-"};
    TestSupport::TempDir runtime{"cv-runtime-"};
    std::string fallback;
    std::optional<std::string> saved, savedTmp;
};

TEST_F(PrivateFolderTest, TheRuntimeFolderWhenOnlyThisUserMayEnterItElseAPrivateTemporaryOne) {
    struct Case {
        const char *name;
        std::optional<std::string> runtimeDir;
        unsigned runtimeMode;
        bool expectRuntime;
    };
    // Each row after the first spoils one thing about the runtime folder: its mode, its absolute
    // path or its presence.
    const std::vector<Case> cases = {
        {"private runtime folder", runtime.path().string(), 0700, true},
        {"runtime folder others may enter", runtime.path().string(), 0755, false},
        {"relative runtime folder", std::string("run"), 0700, false},
        {"no runtime folder", std::nullopt, 0700, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        restore("XDG_RUNTIME_DIR", c.runtimeDir);
        ::chmod(runtime.path().c_str(), c.runtimeMode);
        std::string error;
        std::optional<std::string> folder = SingleInstance::privateFolder(error);
        ASSERT_TRUE(folder) << error;
        // The second row is the first to need the fallback, which privateFolder() creates; the
        // rows after it find that folder in place and must accept it.
        EXPECT_EQ(*folder, c.expectRuntime ? runtime.path().string() : fallback);
        struct stat st {};
        ASSERT_EQ(::lstat(folder->c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
}

TEST_F(PrivateFolderTest, ATemporaryFolderThatIsALinkOrOpenToOthersIsRefused) {
    ::unsetenv("XDG_RUNTIME_DIR");
    ::chmod(runtime.path().c_str(), 0700);
    // The link's target is itself private, so the link alone is the reason for the refusal.
    ASSERT_EQ(::symlink(runtime.path().c_str(), fallback.c_str()), 0);
    std::string error;
    EXPECT_FALSE(SingleInstance::privateFolder(error));
    EXPECT_NE(error.find("not a private folder"), std::string::npos) << error;

    ::unlink(fallback.c_str());
    // Made anew in place of the link. The open mode is set by chmod afterwards because mkdir's
    // mode is reduced by the umask.
    ASSERT_EQ(::mkdir(fallback.c_str(), 0700), 0);
    ::chmod(fallback.c_str(), 0777);
    EXPECT_FALSE(SingleInstance::privateFolder(error));
}

} // namespace
