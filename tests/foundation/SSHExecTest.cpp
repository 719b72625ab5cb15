/*
 * SSHExec is tested in two layers. The first tests check how settings turn into ssh options and
 * key files, then run small scripts in place of the client to check arguments, environment, input,
 * time limits and the output limit. The RealSshd tests repeat the main cases with the real ssh
 * client against a server on the loopback address. Settings are held for the whole process: the
 * fixture changes its own copy, hands it over with apply() and clears it in TearDown, so a change
 * without apply() has no effect.
 */
#include "support/FixtureFiles.h"
#include "support/TempDir.h"

#include "foundation/SSHExec.h"
#include "platform/Bundle.h"
#include "platform/SystemTools.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <fstream>
#include <iterator>
#include <limits>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using TestSupport::writeFile;

namespace {

using Clock = std::chrono::steady_clock;

// More than any of these clients writes.
constexpr std::size_t kLimit = 64 << 20;

void makeExecutable(const fs::path &path, const std::string &script) {
    writeFile(path, script);
    ::chmod(path.c_str(), 0755);
}

// Resets the runner's settings around each test.
class SSHExecTest : public ::testing::Test {
protected:
    // sshDir points into the temporary folder, so the key search doesn't see the keys of the user
    // who runs the tests.
    void SetUp() override {
        settings.sshDir = (dir / "ssh").string();
        apply();
        fs::create_directories(dir / "ssh");
    }
    void TearDown() override { SSHExec::setSettings({}); }
    void apply() { SSHExec::setSettings(settings); }
    // Just the client changes; apply() hands over the whole copy, so sshDir and the other settings
    // made so far stay in force.
    void useClient(const fs::path &client) {
        settings.binary = client.string();
        apply();
    }
    // The content isn't a real key: the tests that use it look at which files are found, and no
    // client reads them.
    std::string key(const std::string &name) {
        auto p = dir / "ssh" / name;
        writeFile(p, "key");
        return p.string();
    }
    // tmp has to stay above dir, which is initialized from it.
    TestSupport::TempDir tmp{"cv-ssh-"};
    const fs::path dir = tmp.path();
    SSHExec::Settings settings;
};

// The count is held to the size of the list, so asking for 4 of 2 elements gives both instead of
// reaching before the start.
std::vector<std::string> tail(const std::vector<std::string> &v, std::size_t n) {
    return {v.end() - static_cast<std::ptrdiff_t>(std::min(n, v.size())), v.end()};
}

} // namespace

TEST_F(SSHExecTest, PasswordOptionsNameNoKey) {
    auto o = SSHExec::options(SSHExec::Login::Password);
    // The count covers flags and values alike, so adding or dropping an option has to be reflected
    // here.
    EXPECT_EQ(o.size(), 27u);
    EXPECT_EQ(std::count(o.begin(), o.end(), "-i"), 0);
    // With -F /dev/null ssh reads neither the user's nor the system's configuration, so the
    // options given here aren't mixed with local ones.
    EXPECT_EQ(o[0], "-F");
    EXPECT_EQ(o[1], "/dev/null");
    EXPECT_EQ(o.back(), "NumberOfPasswordPrompts=1");
}

TEST_F(SSHExecTest, KeyOptionsListReadableKeysInOrder) {
    // No key exists yet, and the default id_ed25519 path is named all the same.
    EXPECT_EQ(tail(SSHExec::options(SSHExec::Login::Key), 2),
              (std::vector<std::string>{"-i", (dir / "ssh" / "id_ed25519").string()}));
    // The ecdsa key is made first but listed second: the order is a fixed preference, not the
    // order of creation.
    std::string ecdsa = key("id_ecdsa");
    std::string ed = key("id_ed25519");
    EXPECT_EQ(tail(SSHExec::options(SSHExec::Login::Key), 4),
              (std::vector<std::string>{"-i", ed, "-i", ecdsa}));
    EXPECT_EQ(SSHExec::identityFile(), ed);
}

TEST_F(SSHExecTest, IdentitySetting) {
    key("id_rsa");
    settings.identity = "";
    apply();
    EXPECT_EQ(SSHExec::identityFiles().size(), 1u); // empty override ignored: the search finds id_rsa
    // A path that was set explicitly is used as it stands, even when no such file exists, and the
    // search that found id_rsa is skipped.
    settings.identity = "/nonexistent/key";
    apply();
    EXPECT_EQ(SSHExec::identityFiles(), (std::vector<std::string>{"/nonexistent/key"}));
}

TEST_F(SSHExecTest, PublicKeyFileSearchOrder) {
    EXPECT_EQ(SSHExec::publicKeyFile(), std::nullopt);
    std::string rsaPub = key("id_rsa.pub"); // no private id_rsa: found by the default-name search
    EXPECT_EQ(SSHExec::publicKeyFile(), rsaPub);
    key("id_ecdsa");
    std::string ecdsaPub = key("id_ecdsa.pub");
    EXPECT_EQ(SSHExec::publicKeyFile(), ecdsaPub); // the identity's own .pub comes first
}

TEST_F(SSHExecTest, AskpassFromSettingOrBundle) {
    settings.askpass = "/x/askpass";
    apply();
    EXPECT_EQ(SSHExec::askpassPath(), "/x/askpass");
    settings.askpass.reset();
    apply();
    // Two levels up from the resources folder is the bundle itself, where askpass is looked up
    // once the setting is gone.
    Bundle::setMainBundlePathForTesting(fs::path(CORVANE_RESOURCES_DIR).parent_path().parent_path().string());
    auto path = SSHExec::askpassPath();
    // The path is put back before the ASSERT, which leaves the test on failure and would otherwise
    // pass the changed bundle on to later tests.
    Bundle::setMainBundlePathForTesting("");
    ASSERT_TRUE(path);
    EXPECT_EQ(fs::path(*path).filename(), "askpass.sh");
}

TEST_F(SSHExecTest, ScopedSettingsPutTheEarlierOnesBack) {
    EXPECT_EQ(SSHExec::Settings{}.binary, SystemTools::kSsh);
    settings.identity = "/keys/outer";
    apply();
    {
        SSHExec::ScopedSettings inner({.binary = "/stand-in/ssh", .askpass = "/stand-in/askpass"});
        EXPECT_EQ(SSHExec::settings().binary, "/stand-in/ssh");
        EXPECT_EQ(SSHExec::askpassPath(), "/stand-in/askpass");
        EXPECT_EQ(SSHExec::settings().identity, std::nullopt); // replaced whole, not merged
        EXPECT_EQ(SSHExec::settings().sshDir, std::nullopt);
    }
    // Leaving the block brings back the outer settings whole, the identity and sshDir included,
    // which the inner ones had left unset.
    EXPECT_EQ(SSHExec::settings().binary, SystemTools::kSsh);
    EXPECT_EQ(SSHExec::settings().askpass, std::nullopt);
    EXPECT_EQ(SSHExec::identityFiles(), std::vector<std::string>{"/keys/outer"});
    EXPECT_EQ(SSHExec::sshDirectory(), (dir / "ssh").string());
}

TEST_F(SSHExecTest, MockClientGetsArgumentsEnvironmentAndInput) {
    auto mock = dir / "mock-ssh";
    // Each argument is printed on its own line, so "echo hi" split in two would show. Environment
    // goes to stderr and input to stdout, which also checks that the two streams are kept apart.
    makeExecutable(mock, "#!/bin/sh\nfor a in \"$@\"; do echo \"arg:$a\"; done\n"
                         "echo \"LC_ALL=$LC_ALL LANG=$LANG FOO=$FOO\" 1>&2\nprintf 'in:'; cat\n");
    useClient(mock);
    auto r = SSHExec::exec({"-T", "bob@10.0.0.2", "echo hi"}, {{"LC_ALL", "en_US.UTF-8"}, {"FOO", "bar"}},
                           std::string("payload"), 10, kLimit);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "arg:-T\narg:bob@10.0.0.2\narg:echo hi\nin:payload");
    // The call passes LC_ALL and FOO but not LANG; LANG=C is expected all the same, and it doesn't
    // push out the LC_ALL given by the caller.
    EXPECT_EQ(r.err, "LC_ALL=en_US.UTF-8 LANG=C FOO=bar\n");
}

TEST_F(SSHExecTest, LargeOutputBeforeReadingInputDoesNotDeadlock) {
    auto mock = dir / "mock-ssh";
    // The script writes 1.5 MB before it reads a byte, and 2 MB of input waits for it; each is far
    // more than a pipe holds. A runner that finished writing before it began to read would block
    // against the script for good. At the end wc reports the count of input bytes, 2000000, on
    // stderr.
    makeExecutable(mock, "#!/bin/sh\nhead -c 1000000 /dev/zero\nhead -c 500000 /dev/zero 1>&2\nwc -c 1>&2\n");
    useClient(mock);
    auto r = SSHExec::exec({}, {}, std::string(2'000'000, 'x'), 20, kLimit);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out.size(), 1'000'000u);
    EXPECT_NE(r.err.find("2000000"), std::string::npos);
}

TEST_F(SSHExecTest, NoInputMeansEndOfFileAtOnce) {
    // cat without arguments copies its input until the end, so it returns quickly just when
    // nullopt gives it an input that is already at its end.
    useClient("/bin/cat");
    auto start = Clock::now();
    auto r = SSHExec::exec({}, {}, std::nullopt, 10, kLimit);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 2.0);
}

TEST_F(SSHExecTest, TimeLimitTerminatesAndKillsAClientThatIgnoresIt) {
    auto mock = dir / "mock-ssh";
    makeExecutable(mock, "#!/bin/sh\nsleep 30\n");
    useClient(mock);
    // 15 is SIGTERM and the 9 below SIGKILL: as with Proc, the code is the number of the signal
    // that ended the client.
    EXPECT_EQ(SSHExec::exec({}, {}, std::nullopt, 0.3, kLimit).code, 15);

    // A signal ignored by the shell stays ignored in the programs it starts, so the sleep doesn't
    // react to SIGTERM either.
    makeExecutable(mock, "#!/bin/sh\ntrap '' TERM\nsleep 30\n");
    auto start = Clock::now();
    EXPECT_EQ(SSHExec::exec({}, {}, std::nullopt, 0.3, kLimit).code, 9);
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 5.0);
}

TEST_F(SSHExecTest, NoLimitAtZeroOrBelowAndNoOverflowForHugeLimits) {
    auto mock = dir / "mock-ssh";
    makeExecutable(mock, "#!/bin/sh\nsleep 0.4\necho done\n");
    useClient(mock);
    // Zero, negative and NaN limits mean no limit. 1e10 and infinity are positive but too large
    // for a clock's tick count, and must not wrap into a deadline already past, which would end
    // the script within its 0.4 s.
    for (double limit : {0.0, -1.0, 1e10, std::numeric_limits<double>::infinity(),
                         std::numeric_limits<double>::quiet_NaN()}) {
        auto r = SSHExec::exec({}, {}, std::nullopt, limit, kLimit);
        EXPECT_EQ(r.code, 0) << limit;
        EXPECT_EQ(r.out, "done\n") << limit;
    }
}

long peakResidentKiB() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // On Linux this is in KiB, and it is the highest value so far, which doesn't go down when
    // memory is freed. Callers therefore compare two readings to see how far a run raised the
    // peak.
    return usage.ru_maxrss;
}

// A process that is gone or only waits to be reaped.
bool ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The stat line reads "pid (name) state ...", and the name may itself contain brackets or
    // spaces, so the state is looked for after the last closing bracket. Z is a zombie; an empty
    // text means there is no such process.
    auto close = text.rfind(')');
    return text.empty() || (close != std::string::npos && text.compare(close, 4, ") Z ") == 0);
}

TEST_F(SSHExecTest, OutputUpToTheLimitIsKeptAndOneByteMoreEndsTheRun) {
    constexpr std::size_t limit = 1 << 20;
    // %N stands for all the bytes and %R for what is left after the first 600000. With the limit
    // of 1048576, the fourth row writes 600000 + 448576 and just fits, while the fifth writes one
    // more and is cut. Neither stream passes the limit by itself there, so the two must be counted
    // together.
    struct Case {
        const char *script; // writes N bytes (stdout, stderr or both)
        std::size_t bytes;
        bool cut;
    } cases[] = {
        {"head -c %N /dev/zero", limit, false},
        {"head -c %N /dev/zero", limit + 1, true},
        {"head -c %N /dev/zero 1>&2", limit + 1, true},
        {"head -c 600000 /dev/zero; head -c %R /dev/zero 1>&2", limit, false},
        {"head -c 600000 /dev/zero; head -c %R /dev/zero 1>&2", limit + 1, true},
    };
    auto mock = dir / "mock-ssh";
    // Just the path is handed over here, so the client can be set before the script exists, and
    // each case writes a new script to the same place.
    useClient(mock);
    for (const auto &c : cases) {
        std::string script = c.script;
        auto at = script.find("%N");
        if (at != std::string::npos)
            script.replace(at, 2, std::to_string(c.bytes));
        at = script.find("%R");
        if (at != std::string::npos)
            script.replace(at, 2, std::to_string(c.bytes - 600000));
        makeExecutable(mock, "#!/bin/sh\n" + script + "\n");
        auto r = SSHExec::exec({}, {}, std::nullopt, 60, limit);
        if (c.cut) {
            // A cut run gives no partial output: the code is -1, out is empty and err holds the
            // reason.
            EXPECT_EQ(r.code, -1) << script;
            EXPECT_EQ(r.out, "") << script;
            EXPECT_NE(r.err.find("more than 1 MiB of output"), std::string::npos) << script << ": " << r.err;
        } else {
            EXPECT_EQ(r.code, 0) << script;
            EXPECT_EQ(r.out.size() + r.err.size(), c.bytes) << script;
        }
    }
}

// The forced command of a hostile computer: output without end. The run ends at the limit with a clear
// error, memory stays near the limit, and nothing of the client's process group is left.
TEST_F(SSHExecTest, ClientThatWritesWithoutEndIsEndedWithItsGroup) {
    auto mock = dir / "mock-ssh";
    auto pidFile = dir / "descendant";
    // The sleep starts before the trap and notes its pid for the check below. cat then takes the
    // shell's place by exec and keeps ignoring SIGTERM, so a polite request alone doesn't stop it.
    makeExecutable(mock, "#!/bin/sh\nsleep 300 & echo $! >" + pidFile.string() +
                             "\ntrap '' TERM\nexec cat /dev/zero\n");
    useClient(mock);
    long before = peakResidentKiB();
    auto r = SSHExec::exec({}, {}, std::nullopt, 120, 4 << 20);
    EXPECT_EQ(r.code, -1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("more than 4 MiB of output, so the command was stopped"), std::string::npos)
        << r.err;
    // The limit is 4 MiB and the peak may grow by less than 64 MiB, which leaves room for buffers
    // but not for output piling up unread.
    EXPECT_LT(peakResidentKiB() - before, 64 * 1024);
    pid_t descendant = std::stoi(TestSupport::readFile(pidFile));
    // The sleep isn't a child of this process and can't be waited for, so its state is polled, for
    // up to 200 times 50 ms, about 10 s.
    for (int i = 0; i < 200 && !ended(descendant); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(ended(descendant));
}

TEST_F(SSHExecTest, MissingBinary) {
    useClient(dir / "no-such-ssh");
    auto r = SSHExec::exec({"x"}, {}, std::nullopt, 5, kLimit);
    // A client that can't be started is told apart from one that failed by the code -1, with the
    // reason in err.
    EXPECT_EQ(r.code, -1);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(r.err.empty());
}

// A real sshd on a loopback port, with keys made for this test only.
class RealSshd : public SSHExecTest {
protected:
    void SetUp() override {
        // The base part comes first, since it creates the ssh folder that the client key is
        // written into.
        SSHExecTest::SetUp();
        // Skipping in SetUp leaves out the test body, but TearDown still runs, with sshd at -1.
        if (::geteuid() != 0 || ::access("/usr/sbin/sshd", X_OK) != 0)
            GTEST_SKIP() << "needs root and /usr/sbin/sshd";
        port = freePort();
        ASSERT_EQ(run("/usr/bin/ssh-keygen -q -t ed25519 -N '' -f " + (dir / "host_key").string()), 0);
        ASSERT_EQ(run("/usr/bin/ssh-keygen -q -t ed25519 -N '' -f " + (dir / "ssh" / "id_ed25519").string()),
                  0);
        // The server accepts this one public key, so the client logs in with the id_ed25519 that
        // the key search finds in sshDir.
        fs::copy_file(dir / "ssh" / "id_ed25519.pub", dir / "authorized_keys");
        // Password logins are off, so a login that works has used the key. StrictModes is off
        // because sshd would otherwise check the owner and permissions of the folders above
        // authorized_keys, which lies in a temporary folder.
        writeFile(dir / "sshd_config", "ListenAddress 127.0.0.1\nPort " + std::to_string(port) +
                                           "\nHostKey " + (dir / "host_key").string() +
                                           "\nAuthorizedKeysFile " + (dir / "authorized_keys").string() +
                                           "\nPermitRootLogin prohibit-password\nPasswordAuthentication "
                                           "no\nKbdInteractiveAuthentication no\n"
                                           "UsePAM no\nStrictModes no\nPidFile none\nLogLevel ERROR\n");
        // sshd can refuse to start when its run folder is missing, as on a machine where the
        // service was never started.
        fs::create_directories("/run/sshd");
        sshd = ::fork();
        if (sshd == 0) {
            ::execl("/usr/sbin/sshd", "/usr/sbin/sshd", "-D", "-e", "-f", (dir / "sshd_config").c_str(),
                    static_cast<char *>(nullptr));
            ::_exit(127);
        }
        // The fork returns before the server listens, so a login tried at once could be refused.
        ASSERT_TRUE(waitForPort());
        // ssh keeps the first value it gets for an option, so the wrapper puts its known_hosts
        // file and port ahead of the arguments from the runner. Host keys of this test then don't
        // end up in the user's own file.
        makeExecutable(dir / "ssh-wrapper", "#!/bin/sh\nexec /usr/bin/ssh -o UserKnownHostsFile=" +
                                                (dir / "known_hosts").string() + " -p " +
                                                std::to_string(port) + " \"$@\"\n");
        useClient(dir / "ssh-wrapper");
    }
    void TearDown() override {
        // The check matters after a skip: kill() with -1 would signal every process that root may
        // reach.
        if (sshd > 0) {
            ::kill(sshd, SIGTERM);
            ::waitpid(sshd, nullptr, 0);
        }
        SSHExecTest::TearDown();
    }
    static int run(const std::string &command) { return std::system(command.c_str()); }
    // The port in the zeroed address is 0, which makes the kernel choose a free one on bind;
    // getsockname then reads it back.
    static int freePort() {
        int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
        ::close(s);
        return ntohs(a.sin_port);
    }
    // Tries for about 5 s, 100 times 50 ms, with a new socket each time, because one whose connect
    // failed can't be relied on for another try.
    bool waitForPort() const {
        for (int i = 0; i < 100; ++i) {
            int s = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<uint16_t>(port));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            bool ok = ::connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
            ::close(s);
            if (ok)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    int port = 0;
    pid_t sshd = -1;
};

TEST_F(RealSshd, KeyLoginRunsTheCommandWithItsInput) {
    auto args = SSHExec::options(SSHExec::Login::Key);
    // The remote command uses every channel once: cat returns the input on stdout, "oops" goes to
    // stderr, and ssh hands on the remote exit status 7 as its own.
    args.insert(args.end(), {"root@127.0.0.1", "echo hello; cat; echo oops 1>&2; exit 7"});
    auto r = SSHExec::exec(args, {}, std::string("data\n"), 20, kLimit);
    EXPECT_EQ(r.code, 7) << r.err;
    EXPECT_EQ(r.out, "hello\ndata\n");
    EXPECT_EQ(r.err, "oops\n");
}

TEST_F(RealSshd, ForcedCommandWritingWithoutEndIsCutOff) {
    // With command= in front of the key, sshd runs that command instead of the requested "echo
    // hello". The file is read at each login, so the server needs no restart.
    writeFile(dir / "authorized_keys",
              "command=\"cat /dev/zero\" " + TestSupport::readFile(dir / "ssh" / "id_ed25519.pub"));
    auto args = SSHExec::options(SSHExec::Login::Key);
    args.insert(args.end(), {"root@127.0.0.1", "echo hello"});
    long before = peakResidentKiB();
    auto r = SSHExec::exec(args, {}, std::string("input\n"), 120, 1 << 20);
    // The result is the same as for a local script: the code is -1 rather than a status from ssh,
    // and the output gathered so far is dropped.
    EXPECT_EQ(r.code, -1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("more than 1 MiB of output"), std::string::npos) << r.err;
    EXPECT_LT(peakResidentKiB() - before, 64 * 1024);
}

TEST_F(RealSshd, RejectedKeyEndsWith255) {
    ASSERT_EQ(run("/usr/bin/ssh-keygen -q -t ed25519 -N '' -f " + (dir / "other").string()), 0);
    // This key is well formed but not in authorized_keys. Setting it as the identity replaces the
    // search, so the accepted id_ed25519 isn't offered in its place.
    settings.identity = (dir / "other").string();
    apply();
    auto args = SSHExec::options(SSHExec::Login::Key);
    args.insert(args.end(), {"root@127.0.0.1", "true"});
    auto r = SSHExec::exec(args, {}, std::nullopt, 20, kLimit);
    // ssh itself returns 255 when the connection or login fails, before a remote command has run.
    EXPECT_EQ(r.code, 255);
}
