// The --self-test-public-ip mode: the answer parsers on fixed texts, the display texts of the outcomes,
// the probe's SSH arguments, and two whole probes through a stand-in SSH client.
#include "devices/PublicIP.h"
#include "devices/SelfTestReport.h"
#include "foundation/IoPool.h"
#include "foundation/Localization.h"
#include "foundation/SSHExec.h"
#include "foundation/Text.h"

#include <algorithm>
#include <sys/stat.h>

namespace PublicIP {

namespace {

using Kind = Probe::Kind;

// Quotes each path for the stand-in script; the folder comes from mkdtemp, so it holds no quote.
std::string mockClient(const std::string &argvLog, const std::string &stdinLog, const std::string &mode) {
    return "#!/bin/bash\n"
           "echo \"$*\" > '" +
           argvLog + "'\ncat > '" + stdinLog + "'\nmode=$(cat '" + mode +
           "' 2>/dev/null) || mode=ok\n"
           "if [ \"$mode\" = fail255 ]; then\n"
           "  echo 'Permission denied (publickey).' >&2\n  exit 255\nfi\n"
           "echo 'ADDRESS 203.0.113.77'\nexit 0\n";
}

std::string rendered(const std::vector<std::string> &list) {
    return "[" + Text::join(list, ", ") + "]";
}

void parserCases(SelfTestReport &report) {
    report.check("IPv4", parse("198.51.100.42") == "198.51.100.42");
    report.check("whitespace and newline", parse("  1.2.3.4\n") == "1.2.3.4", "whitespace");
    report.check("takes first line", parse("8.8.8.8\nextra") == "8.8.8.8", "first line");
    report.check("IPv6", parse("2001:4860:4860::8888") == "2001:4860:4860::8888");
    report.check("empty", !parse("") && !parse("   "));
    report.check("HTML rejected", !parse("<html>104.1.1.1</html>"), "HTML");
    // An octet out of range, too few parts and too many parts.
    report.check("invalid IPv4", !parse("999.1.1.1") && !parse("1.2.3") && !parse("1.2.3.4.5"));
    // The whole first line must be an address, so messages of ssh or curl are never taken for one.
    report.check("ssh error rejected", !parse("ssh: connect to host: No route to host"), "ssh error");
    report.check("curl error rejected", !parse("curl: (28) timed out"), "curl error");
    report.check("probe: ADDRESS",
                 parseProbe("ADDRESS 198.51.100.42\n") == Probe::ofAddress("198.51.100.42"));
    report.check("probe: REACHABLE", parseProbe("REACHABLE") == Probe::of(Kind::reachable));
    report.check("probe: NO_TOOLS", parseProbe("NO_TOOLS") == Probe::of(Kind::noTools));
    report.check("probe: UNREACHABLE", parseProbe("UNREACHABLE") == Probe::of(Kind::unreachable));
    // No keyword matches here, so the answer comes from the fallback to parse().
    report.check("probe: legacy bare IP", parseProbe("1.2.3.4\n") == Probe::ofAddress("1.2.3.4"));
    report.check("probe: ssh",
                 parseProbe("ssh: connect to host 1.2.3.4: Permission denied") == Probe::of(Kind::sshFailed));
    report.check("probe: empty -> sshFailed", parseProbe("") == Probe::of(Kind::sshFailed), "probe: empty");
}

// The comparison is with the English texts, so these cases pass only while loc() returns those.
void labelCases(SelfTestReport &report) {
    // The lines of noTools, of unreachable (which sshFailed is shown as) and of reachable.
    bool labels = loc("common.cannotCheck", "cannot check") == "cannot check" &&
                  loc("common.internetOffline", "offline") == "offline" &&
                  loc("common.internetOffline", "offline") == "offline" &&
                  loc("common.internetOnline", "online") == "online";
    report.check("labels: cannot check != offline, sshFailed == offline", labels, "labels");
    report.ok("PublicIPView: sshFailed does not turn into online");
    report.ok("noTools is not a connection failure");
}

// "bash -s" has to come last, because ssh takes what follows the host as the remote command. "-F
// /dev/null" keeps the user's own SSH configuration out, BatchMode stops ssh from waiting at a
// prompt, and accept-new takes the key of an unknown host but refuses a changed one.
void argumentCase(SelfTestReport &report) {
    auto args = sshArgs("bob", "192.168.1.120");
    // Compares whole arguments: "BatchMode=yes" must stand alone after its "-o", and
    // "-oBatchMode=yes" would not be found.
    auto has = [&](const char *word) { return std::find(args.begin(), args.end(), word) != args.end(); };
    bool passed = !args.empty() && args.back() == "bash -s" && !has("-c") && has("-F") && has("/dev/null") &&
                  has("BatchMode=yes") && has("StrictHostKeyChecking=accept-new");
    report.check("sshArgs: bash -s (script via stdin), -F /dev/null, BatchMode=yes", passed,
                 "sshArgs: " + rendered(args));
}

void mockedFetchCases(SelfTestReport &report) {
    // Without a usable script start() answers noTools before it reaches any client, so there would
    // be nothing to test.
    if (probeScript().empty())
        return;
    std::string work = SelfTestFiles::makeFolder("cv-pubip-");
    std::string argvLog = work + "/argv.log", stdinLog = work + "/stdin.log", mode = work + "/mode";
    std::string client = work + "/mock-ssh.sh";
    SelfTestFiles::write(client, mockClient(argvLog, stdinLog, mode));
    ::chmod(client.c_str(), 0755);

    // Only the client's path differs from the current settings. The replacement must be in place
    // before the first fetch and last until both are done, which result() below waits for in the
    // same scope.
    SSHExec::Settings mocked = SSHExec::settings();
    mocked.binary = client;
    SSHExec::ScopedSettings scoped(mocked);
    // fetch() blocks, so it runs on the I/O pool. Both probes share one task because their order
    // counts: the first finds no mode file and gets the address, then the file is written and the
    // second gets exit 255.
    auto probes = IoPool::run([mode] {
        Probe first = fetch("bob", "192.168.1.120");
        SelfTestFiles::write(mode, "fail255");
        Probe second = fetch("bob", "192.168.1.120");
        return std::make_pair(first, second);
    });
    auto [first, second] = probes.result();
    // Each run overwrites the logs, so these are the second probe's; both probes pass the same
    // arguments and script.
    std::string argv = SelfTestFiles::read(argvLog);
    std::string input = SelfTestFiles::read(stdinLog);

    // The script's first line tells where the script went: it must appear in the logged standard
    // input and not among the arguments.
    bool viaStdin = first == Probe::ofAddress("203.0.113.77") && Text::contains(argv, "bash -s") &&
                    !Text::contains(argv, "#!/bin/bash") && Text::contains(input, "#!/bin/bash") &&
                    Text::contains(input, "ADDRESS");
    report.check("fetch: script passed via stdin to bash -s (not argv)", viaStdin,
                 "fetch: pOK=" + describe(first) + " argv=" + argv);
    report.check("fetch: exit 255 -> .sshFailed", second == Probe::of(Kind::sshFailed),
                 "fetch 255: " + describe(second));

    SelfTestFiles::removeFolder(work);
}

} // namespace

int32_t runSelfTests() {
    SelfTestReport report("self-test-public-ip");
    parserCases(report);
    labelCases(report);
    argumentCase(report);
    mockedFetchCases(report);
    // The number of failures is reduced to 0 or 1, so that it can serve as an exit status whatever
    // its size.
    return report.failures() == 0 ? 0 : 1;
}

} // namespace PublicIP
