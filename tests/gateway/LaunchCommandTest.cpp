// The root launch command, run for real by /bin/sh against a temporary run directory with a stand-in
// core script and event reader: the hash gates, the planted links, sources that are not a regular file,
// two launches at once against a source a user keeps rewriting, quoting. Needs root (as in CI).
#include "foundation/Dispatch.h"
#include "foundation/Proc.h"
#include "gateway/GatewayModel.h"

#include "foundation/Sha256.h"
#include "support/FakeClock.h"
#include "support/FixtureFiles.h"
#include "support/TempDir.h"
#include "support/TestApp.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <iostream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace TestSupport;
namespace fs = std::filesystem;

namespace {

// The stand-in core writes its arguments and its working state next to the run directory.
std::string standInScript(const std::string &record) {
    // `printf` puts each argument on a line of its own, so a launch with three arguments leaves
    // exactly three lines in the record. The record's path holds an apostrophe, hence the quoting.
    // The `echo` goes to standard output, which the launch is expected to send to launch.log.
    return "#!/bin/bash\nprintf '%s\\n' \"$@\" > " + GatewayModel::singleQuoted(record) +
           "\necho core-launched\n";
}

struct ShellRun {
    int code;
    std::string output;
};

// A launch that hangs is ended after 60 s and shows as code -1 (killed), never as a refusal.
ShellRun runAsRoot(const std::string &command) {
    // The whole command is one argument after `-c`, so the quoting inside it is left for /bin/sh
    // to read.
    ProcResult r = Proc::run("/bin/sh", {"-c", command}, 60.0);
    return {r.code, r.output};
}

// A process of an unprivileged user (nobody) running a shell loop until the test ends it.
class UserLoop {
public:
    explicit UserLoop(const std::string &loop) {
        pid_ = ::fork();
        // The child leads a process group of its own, so the destructor can reach the shell and
        // the cat or sleep it has started with one signal. `_exit` is reached only when the exec
        // fails; it ends the child without running the exit handlers or flushing the buffers it
        // got from the test process.
        if (pid_ == 0) {
            ::setpgid(0, 0);
            ::execl("/usr/bin/setpriv", "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                    "/bin/sh", "-c", loop.c_str(), static_cast<char *>(nullptr));
            ::_exit(127);
        }
    }
    // The negative pid signals the whole group; the second call covers a child that has not yet
    // made its group. Waiting afterwards reaps the child, so the shell is gone before the test
    // goes on.
    ~UserLoop() {
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    // A copy would signal and reap the same process a second time.
    UserLoop(const UserLoop &) = delete;
    UserLoop &operator=(const UserLoop &) = delete;

private:
    // In the test process this is the child's pid and also the id of the group the child makes.
    pid_t pid_ = -1;
};

// Files in the run directory that another user could read, besides the log and the checked copies.
std::vector<std::string> readableByOthers(const fs::path &runDir) {
    std::vector<std::string> found;
    // The walk goes into subfolders, so a file left in a working folder of a launch is found too.
    // Folders are skipped as entries but their contents are still visited. Links are skipped
    // because `fs::status` below would judge their target instead.
    for (const auto &entry : fs::recursive_directory_iterator(runDir)) {
        const std::string name = entry.path().filename().string();
        if (name == "launch.log" || name == "gateway-core.sh" || name == LaunchCommand::kReaderName ||
            entry.is_symlink() || entry.is_directory())
            continue;
        // Only the read bit for others counts: a file with mode 0644 is reported, one with 0640 is
        // not.
        if ((fs::status(entry.path()).permissions() & fs::perms::others_read) != fs::perms::none)
            found.push_back(name);
    }
    return found;
}

mode_t modeOf(const fs::path &p) {
    // Zeroed first, so a path that does not exist gives mode 0, which no test here expects.
    // `lstat` gives the mode of a link itself. The mask keeps the setuid, setgid and sticky bits,
    // so a match with 0755 also shows that none of them is set.
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
}

// Each test gets a new fixture and so a new temporary folder. Call `prepareScript` before
// `launch`: it writes both source files and sets `readerHash`, which `launch` passes on.
class LaunchCommandRun : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running.
        if (::geteuid() != 0)
            GTEST_SKIP() << "the launch command runs as root";
    }

    // Folders whose names hold a blank and a single quote, as real paths may.
    fs::path top() const { return dir.path() / "it's a dir"; }
    // The fixture never makes this folder. The launch has to, and some tests plant something at
    // this path first.
    fs::path runDir() const { return top() / "run dir"; }
    fs::path script() const { return top() / "app's bundle" / "gateway-core.sh"; }
    fs::path reader() const { return top() / "app's bundle" / LaunchCommand::kReaderName; }
    fs::path ctl() const { return top() / "Application Support" / "ctl"; }
    fs::path record() const { return top() / "record"; }

    // The stand-in core and reader; the core's hash (the reader's is readerHash).
    std::string prepareScript() {
        // The hash is taken from the same string that is written, so it stands for the file as the
        // app would have checked it. Calling this again restores both files and `readerHash`,
        // which a test may have overwritten.
        std::string content = standInScript(record().string());
        writeFile(script(), content);
        writeFile(reader(), kReaderContent);
        readerHash = Sha256::hex(kReaderContent);
        fs::create_directories(ctl());
        return Sha256::hex(content);
    }

    // Only the script's hash and the pid vary; the reader's hash comes from the fixture, so a test
    // changes `readerHash` to make the reader fail.
    ShellRun launch(const std::string &hash, int32_t pid = 4242) {
        return runAsRoot(GatewayModel::launchCommand({script().string(), hash},
                                                     {reader().string(), readerHash}, pid, ctl().string(),
                                                     runDir().string()));
    }

    // The literal is split because a hex escape takes every hex digit that follows: joined, the E
    // of ELF would become part of the escape.
    static constexpr const char *kReaderContent = "\x7f"
                                                  "ELF a stand-in reader\n";
    TempDir dir;
    std::string readerHash;
};

} // namespace

TEST_F(LaunchCommandRun, MatchingHashRunsTheCoreWithItsArguments) {
    std::string hash = prepareScript();
    ShellRun r = launch(hash);
    ASSERT_EQ(r.code, 0) << r.output;
    // The output is this one line only; what the core prints must go to the log instead.
    EXPECT_EQ(r.output, std::string(LaunchCommand::kLogStarted) + "\n") << "the prompt's output says it ran";
    // The control folder's path holds a blank, so finding it on one line shows that it arrived as
    // a single argument.
    EXPECT_EQ(readFile(record()), "launch\n4242\n" + ctl().string() + "\n");
    EXPECT_EQ(readFile(runDir() / "launch.log"), "core-launched\n");
    // The command sets umask 077 at its start, so these wider modes have to be given explicitly.
    // The lock stays with root alone.
    EXPECT_EQ(modeOf(runDir()), 0755u);
    EXPECT_EQ(modeOf(runDir() / "gateway-core.sh"), 0755u);
    EXPECT_EQ(readFile(runDir() / LaunchCommand::kReaderName), kReaderContent);
    EXPECT_EQ(modeOf(runDir() / LaunchCommand::kReaderName), 0755u);
    EXPECT_EQ(modeOf(runDir() / "launch.log"), 0644u);
    EXPECT_EQ(modeOf(runDir() / "launch.lock"), 0600u);
    // `rfind(..., 0) == 0` means "starts with". The files launch.log and launch.lock may stay, but
    // no folder whose name starts with "launch." may.
    for (const auto &entry : fs::directory_iterator(runDir()))
        EXPECT_NE(entry.path().filename().string().rfind("launch.", 0) == 0 && entry.is_directory(), true)
            << "left behind: " << entry.path();
}

// Either file that differs from what the app checked (changed by its user meanwhile) ends the launch before
// anything runs, and its copy goes.
TEST_F(LaunchCommandRun, MismatchAbortsBeforeRunning) {
    // It has the length and the alphabet of a real SHA-256 in hex, so it is the comparison that
    // has to refuse it, not a check of its form.
    const std::string other(64, 'a');
    struct Case {
        const char *name;
        bool scriptDiffers;
        std::string log;
    } cases[] = {
        {"the core script", true, "gateway-core.sh copy failed SHA-256 verification — launch aborted\n"},
        {"the event reader", false, "gateway-events copy failed SHA-256 verification — launch aborted\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Starts without the previous case's log, so the log and the file count below belong to
        // this launch.
        fs::remove_all(runDir());
        std::string hash = prepareScript();
        ASSERT_NE(hash, other);
        ASSERT_NE(readerHash, other);
        // `launch` reads this member. The next call of `prepareScript` would set it back.
        if (!c.scriptDiffers)
            readerHash = other;
        ShellRun r = launch(c.scriptDiffers ? other : hash);
        EXPECT_NE(r.code, 0);
        // The launch was refused and yet `ran` is true: it tells that this launch got as far as
        // writing its own log, not that the core started.
        EXPECT_TRUE(LaunchCommand::readOutput(r.output).ran) << r.output;
        EXPECT_FALSE(existsNoFollow(record()));
        EXPECT_FALSE(existsNoFollow(runDir() / "gateway-core.sh"));
        EXPECT_FALSE(existsNoFollow(runDir() / LaunchCommand::kReaderName));
        EXPECT_EQ(readFile(runDir() / "launch.log"), c.log);
        EXPECT_EQ(modeOf(runDir() / "launch.log"), 0644u);
        // The distance between the two iterators is the number of entries in the folder.
        EXPECT_EQ(std::distance(fs::directory_iterator(runDir()), fs::directory_iterator()), 2)
            << "only the log and the lock stay";
    }
}

// A launch that stops before it removed the log an earlier launch left (here: its run folder cannot be
// made) never says that it ran, so that log is not taken for its own.
TEST_F(LaunchCommandRun, ALaunchStoppedBeforeItsLogSaysNothingOfIt) {
    std::string hash = prepareScript();
    // A regular file stands where a parent folder is needed, so "a file/run" cannot be made, not
    // even by root.
    writeFile(top() / "a file", "");
    ShellRun r =
        runAsRoot(GatewayModel::launchCommand({script().string(), hash}, {reader().string(), readerHash},
                                              4242, ctl().string(), (top() / "a file" / "run").string()));
    EXPECT_EQ(r.code, 1) << r.output;
    EXPECT_FALSE(LaunchCommand::readOutput(r.output).ran) << r.output;
    EXPECT_FALSE(existsNoFollow(record()));
}

TEST_F(LaunchCommandRun, LinkAtTheRunDirectoryIsReplacedByADirectory) {
    std::string hash = prepareScript();
    fs::path elsewhere = top() / "elsewhere";
    fs::create_directories(elsewhere);
    fs::create_directory_symlink(elsewhere, runDir());
    ShellRun r = launch(hash);
    ASSERT_EQ(r.code, 0) << r.output;
    // `symlink_status` looks at the path itself. `status` would follow a link that was still there
    // and report a directory as well.
    EXPECT_EQ(fs::symlink_status(runDir()).type(), fs::file_type::directory);
    // Anything written through the planted link would have landed here.
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST_F(LaunchCommandRun, ALinkAtTheLogIsRemovedFirst) {
    std::string hash = prepareScript();
    fs::create_directories(runDir());
    // Stands for a file outside the run directory that root could overwrite through the link. Its
    // unchanged text shows that the link was removed, not written through.
    fs::path victim = top() / "victim";
    writeFile(victim, "precious\n");
    fs::create_symlink(victim, runDir() / "launch.log");
    ShellRun r = launch(hash);
    ASSERT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(readFile(victim), "precious\n");
    EXPECT_EQ(fs::symlink_status(runDir() / "launch.log").type(), fs::file_type::regular);
    EXPECT_EQ(readFile(record()), "launch\n4242\n" + ctl().string() + "\n");
}

// The source must be a regular file, read without following a link: anything else ends the launch with
// the verification error (no hang, no copy of what a link points to), and nothing runs.
TEST_F(LaunchCommandRun, ASourceThatIsNotARegularFileIsRefused) {
    std::string hash = prepareScript();
    fs::path secret = top() / "root-only";
    writeFile(secret, "root's secret\n");
    fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
    const fs::path source = top() / "source";
    // Each `plant` makes `source` in a different form. The link to the real script leads to
    // content with the right hash, so only the refusal of links can stop it. A FIFO without a
    // writer would block a plain open, and /dev/zero never ends, so a launch that read them as
    // usual would run into the time limit.
    struct Case {
        const char *name;
        std::function<void()> plant;
    } cases[] = {
        {"a link to a root-only file", [&] { fs::create_symlink(secret, source); }},
        {"a link to the real script", [&] { fs::create_symlink(script(), source); }},
        {"a FIFO nobody writes", [&] { ASSERT_EQ(::mkfifo(source.c_str(), 0644), 0); }},
        {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", source); }},
        {"a directory", [&] { fs::create_directories(source); }},
    };
    for (const Case &c : cases) {
        // Each form is tried in both roles, while the other file stays good, so the error must
        // come from the planted one.
        for (const bool asReader : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (asReader ? " as the reader" : " as the script"));
            // This removes a link itself and not its target, so the secret and the real script
            // last through all rounds.
            fs::remove_all(source);
            fs::remove_all(runDir());
            c.plant();
            // The two locals hide the fixture's methods of the same names, hence `this->` inside
            // them.
            const LaunchCommand::CheckedFile script{asReader ? this->script().string() : source.string(),
                                                    hash};
            const LaunchCommand::CheckedFile reader{asReader ? source.string() : this->reader().string(),
                                                    readerHash};
            ShellRun r = runAsRoot(
                GatewayModel::launchCommand(script, reader, 4242, ctl().string(), runDir().string()));
            // Exactly 1 is a refusal; a launch that hung and was killed would give -1.
            EXPECT_EQ(r.code, 1) << r.output;
            EXPECT_FALSE(existsNoFollow(record()));
            // The message names the copy in the run directory, not the source, whose file name is
            // "source" in both roles.
            EXPECT_EQ(readFile(runDir() / "launch.log"),
                      std::string(asReader ? "gateway-events" : "gateway-core.sh") +
                          " copy failed SHA-256 verification — launch aborted\n");
            // A copy of the root-only file that others could read would show up here.
            EXPECT_EQ(readableByOthers(runDir()), std::vector<std::string>{});
            EXPECT_EQ(std::distance(fs::directory_iterator(runDir()), fs::directory_iterator()), 2)
                << "only the log and the lock stay";
        }
    }
}

// Two launches at once while a user rewrites the source (in place, or through a FIFO): only the checked
// file ever runs, so the lines the user appends never do.
TEST_F(LaunchCommandRun, TwoLaunchesAtOnceNeverRunAChangedFile) {
    std::string hash = prepareScript();
    const fs::path marker = top() / "appended code ran";
    const std::string good = readFile(script());
    // The whole good script comes first and the `touch` is a line of its own at the end, so the
    // marker appears only if an appended line ran.
    const std::string evil = good + "touch " + GatewayModel::singleQuoted(marker.string()) + "\n";
    const fs::path user = top() / "user";
    fs::create_directories(user);
    writeFile(user / "good", good);
    writeFile(user / "evil", evil);
    // The unprivileged loop must be able to pass through these two folders to reach its own.
    // Execute permission is enough for that and does not let it list them.
    for (const fs::path &p : {dir.path(), top()})
        fs::permissions(p, fs::perms::others_exec, fs::perm_options::add);
    // The same user id as in UserLoop, so the loop can make and rewrite files in this folder.
    ASSERT_EQ(::chown(user.c_str(), 65534, 65534), 0);
    const std::string source = (user / "gateway-core.sh").string();
    const std::string q = GatewayModel::singleQuoted(source);
    const std::string g = GatewayModel::singleQuoted((user / "good").string());
    const std::string e = GatewayModel::singleQuoted((user / "evil").string());
    const std::string launchOne = GatewayModel::launchCommand({source, hash}, {reader().string(), readerHash},
                                                              4242, ctl().string(), runDir().string());
    // Each launch runs in a subshell, so an `exit` in it ends only that launch. A plain `wait`
    // returns 0 whatever the two returned: the code 0 checked below says only that both came to an
    // end, and the record and the marker tell the rest.
    const std::string both =
        "(" + launchOne + ") >/dev/null 2>&1 & (" + launchOne + ") >/dev/null 2>&1 & wait";

    // With `>` the shell empties the file before cat fills it, so a launch may meet the source
    // empty, half written, good or changed. The FIFO loop feeds both texts in turn through a
    // source that is not a regular file.
    struct Case {
        const char *name;
        std::string loop;
        bool mayStart; // a regular source can pass the check now and then; a FIFO never does
    } cases[] = {
        {"rewritten in place",
         "while :; do /bin/cat " + g + " > " + q + "; /bin/cat " + e + " > " + q + "; done", true},
        {"fed through a FIFO",
         "/usr/bin/mkfifo " + q + "; while :; do /bin/cat " + g + " > " + q + "; /bin/sleep 0.02; /bin/cat " +
             e + " > " + q + "; done",
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The FIFO case needs the name free for its `mkfifo`.
        fs::remove(source);
        // The file exists before the loop starts and belongs to the loop's user, who could not
        // rewrite it otherwise. The FIFO is made by the loop itself.
        if (c.mayStart) {
            writeFile(source, good);
            ASSERT_EQ(::chown(source.c_str(), 65534, 65534), 0);
        }
        // Lives until the end of this case, so the loop is stopped before the next case removes
        // the source.
        UserLoop writer(c.loop);
        int started = 0;
        int rounds = 0;
        for (int round = 0; round < 15; ++round) {
            // Cleared in every round, so it counts the starts of this round. The marker is never
            // cleared: one run of the appended line in any round fails the case.
            fs::remove(record());
            ShellRun r = runAsRoot(both);
            ASSERT_EQ(r.code, 0) << r.output;
            started += existsNoFollow(record());
            ++rounds;
        }
        std::cout << "  " << c.name << ": " << started << " of " << rounds << " rounds started the core\n";
        EXPECT_FALSE(existsNoFollow(marker)) << "code the user appended ran as root";
        // How often a rewritten regular file passes depends on timing, so that number is only
        // printed.
        if (!c.mayStart) {
            EXPECT_EQ(started, 0);
        }
        EXPECT_EQ(readableByOthers(runDir()), std::vector<std::string>{});
    }
}

TEST(LaunchCommandText, QuotesEveryPathAsOneShellWord) {
    std::string cmd = GatewayModel::launchCommand({"/tmp/it's/x.sh", "h'h"}, {"/tmp/it's/r'", "r'r"}, 7,
                                                  "/Users/a b/Library/Application Support/ctl");
    // Within single quotes an apostrophe is written by closing the quote, adding an escaped one
    // and opening again: it's becomes 'it'\''s'.
    EXPECT_NE(cmd.find("; S='/tmp/it'\\''s/x.sh'; "), std::string::npos);
    EXPECT_NE(cmd.find("; R='/tmp/it'\\''s/r'\\'''; "), std::string::npos);
    EXPECT_NE(cmd.find(" gateway-core.sh 1 'h'\\''h'; then"), std::string::npos);
    EXPECT_NE(cmd.find(" gateway-events 16 'r'\\''r'; then"), std::string::npos);
    EXPECT_NE(cmd.find(" launch 7 '/Users/a b/Library/Application Support/ctl'; fi"), std::string::npos);
    // Position 0 makes this a check of the very start: the umask is set before anything is
    // created. No run directory was passed, so this also pins the default one.
    EXPECT_EQ(cmd.rfind("umask 077; D='/run/corvane'; L=\"$D/launch.log\"; ", 0), 0u);
    EXPECT_EQ(cmd.find('\n'), std::string::npos) << "one line a user can read";
    EXPECT_NE(cmd.find("/bin/chown -h root:root \"$D\" || exit 1"), std::string::npos);
}

TEST(PrintLaunchCommand, PrintsTheCommandWithPidZeroForANonNumber) {
    // Runs the built program itself. The expected text comes from the same function, so this
    // checks how the arguments are read and passed on, not the wording of the command.
    ProcResult r = Proc::run(
        CORVANE_EXE, {"--print-launch-command", "/s s/it's.sh", "abc", "/r r/it's", "def", "12x", "/c'tl"},
        30.0);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.output,
              GatewayModel::launchCommand({"/s s/it's.sh", "abc"}, {"/r r/it's", "def"}, 0, "/c'tl") + "\n");
}

// A value that starts with a dash must be taken as the pid and not as an option.
TEST(PrintLaunchCommand, PrintsANegativePidAsGiven) {
    ProcResult r =
        Proc::run(CORVANE_EXE, {"--print-launch-command", "/s.sh", "abc", "/r", "def", "-5", "/ctl"}, 30.0);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.output, GatewayModel::launchCommand({"/s.sh", "abc"}, {"/r", "def"}, -5, "/ctl") + "\n");
}

// The mode needs exactly the six values that the second call gives; with one missing, the program
// starts as usual.
TEST(PrintLaunchCommand, FiveValuesAreNotThisMode) {
    EXPECT_EQ(classify({"Corvane", "--print-launch-command", "/s.sh", "abc", "/r", "def", "1"}).mode,
              Mode::Gui);
    EXPECT_EQ(classify({"Corvane", "--print-launch-command", "/s.sh", "abc", "/r", "def", "1", "/ctl"}).mode,
              Mode::PrintLaunchCommand);
}

// The recorded hash, the script in the source tree, the copy in the resources folder and the
// default settings must all agree. A script edited without a new recorded hash fails here.
TEST(BundledCore, RecordedHashIsTheShippedScripts) {
    std::string recorded = LaunchCommand::bundledScriptHash();
    EXPECT_EQ(recorded,
              Sha256::hex(readFile(fs::path(CORVANE_SOURCE_DIR) / "resources" / "gateway-core.sh")));
    EXPECT_EQ(recorded, Sha256::hex(readFile(fs::path(CORVANE_RESOURCES_DIR) / "gateway-core.sh")));
    EXPECT_EQ(GatewaySettings().recordedScriptHash, recorded);
}

// The same agreement for the event reader, whose hash is taken from the built binary.
TEST(BundledCore, RecordedReaderHashIsTheBuiltReaders) {
    std::string recorded = LaunchCommand::bundledReaderHash();
    EXPECT_EQ(recorded, Sha256::hex(readFile(CORVANE_EVENT_READER)));
    EXPECT_EQ(GatewaySettings().recordedReaderHash, recorded);
}
