// The login self-test, run by --self-test-devices: the SSH configuration and dump parsers, the rule that
// never proposes this computer's own login as a mere client default, remembered logins and resolution.
#include "devices/LoginCandidates.h"
#include "devices/SelfTestReport.h"
#include "foundation/Text.h"

namespace LoginCandidates {

namespace {

// Must stay above kConfig, which is built from it: objects in one source file are initialised in
// the order of their definitions.
const std::string kAlias = "lab-server";
// Three blocks for three outcomes: an address with a User, an alias with another User, and an
// address without any.
const std::string kConfig = "Host 192.168.1.115\n  HostName 192.168.1.115\n  User alice\nHost " + kAlias +
                            "\n  User other\nHost 192.168.1.200\n  HostName 192.168.1.200";

// Only the first address has a configured login; under /dev/null even that one reports localuser,
// so the two dumps differ for it.
std::string clientD1(const std::string &host, const std::string &path) {
    if (path != "/dev/null" && host == "192.168.1.115")
        return "user alice\nhostname 192.168.1.115\n";
    return "user localuser\nhostname " + host + "\n";
}

// Gives the same login with and without a configuration, as a client does when nothing sets one.
std::string clientD2(const std::string &, const std::string &) {
    return "user localuser\nhostname x\n";
}

std::string clientD3(const std::string &, const std::string &) {
    return "user localuser\n";
}

// Reports alice for both the address and the alias, but only with a configuration.
std::string clientD4(const std::string &host, const std::string &path) {
    if (path == "/dev/null")
        return "user localuser\n";
    if (host == "192.168.1.115" || host == kAlias)
        return "user alice\n";
    return "user localuser\n";
}

using Logins = std::vector<std::string>;

void parserCases(SelfTestReport &report) {
    report.check("ssh -G: parse user", parseSSHG("user alice\nhostname 192.168.1.115\nport 22\n") == "alice");
    report.check("ssh -G: no user -> nil", !parseSSHG("hostname 192.168.1.115\n"));
    // The line has the right form, so it is the login rule that has to refuse the leading dash.
    report.check("ssh -G: bad login rejected", !parseSSHG("user -oProxy\n"));
    report.check("ssh config: User for IP", parseConfigUser(kConfig, {"192.168.1.115"}) == "alice");
    report.check("ssh config: User by hostname", parseConfigUser(kConfig, {kAlias}) == "other");
    // The block matches but has no User, and the logins of the blocks before it must not carry
    // over.
    report.check("ssh config: no User -> nil", !parseConfigUser(kConfig, {"192.168.1.200"}));
    report.check("ssh config: unrelated Host ignored", !parseConfigUser(kConfig, {"192.168.1.150"}));
}

// A client that answers from `sshG` and the configuration `configText`, on a computer whose login is
// "localuser".
Settings client(Settings::SSHG sshG, std::string configText) {
    // With all three set, no process starts, no configuration file is read and the account running
    // the test has no influence.
    Settings settings;
    settings.sshG = std::move(sshG);
    settings.configText = std::move(configText);
    settings.localUser = "localuser";
    return settings;
}

void clientDefaultCases(SelfTestReport &report) {
    report.check("ssh -G: explicit User alice, not localuser",
                 userFromSSHConfig({"192.168.1.115"}, client(clientD1, kConfig)) == "alice");
    // The empty text gives the parser nothing, so the answer must come from the client: alice
    // differs from localuser and is taken.
    report.check("ssh -G: no explicit User in config, -G reports alice",
                 userFromSSHConfig({"192.168.1.115"}, client(clientD1, "")) == "alice");
    // Both dumps say localuser, which is also the local login, so neither test in
    // userFromSSHConfig() lets it through.
    report.check("never use Mac username just because it is ssh default",
                 !userFromSSHConfig({"192.168.1.200"}, client(clientD2, "")));
}

// Needs a newly opened, empty list and leaves two entries in it; resolveCases() relies on alice at
// 192.168.1.115.
void rememberedCases(SelfTestReport &report, KnownUsers &known) {
    report.check("known-users: empty on first launch (no hardcoded devices)", known.entries().empty());
    known.remember("192.168.1.115", "alice", std::nullopt, "lab");
    // The shared name "lab" must not merge the two devices: entries are matched by address and MAC
    // alone.
    bool remembered = known.remember("192.168.1.120", "bob", "aa:bb:cc:dd:ee:ff", "lab");
    auto bob = std::find_if(known.entries().begin(), known.entries().end(),
                            [](const KnownUser &e) { return e.ip == "192.168.1.120"; });
    report.check("known-users: remember and find by IP and MAC",
                 remembered && bob != known.entries().end() && bob->user == "bob" &&
                     known.user("192.168.1.199", "aa:bb:cc:dd:ee:ff") == "bob");
    auto alice = std::find_if(known.entries().begin(), known.entries().end(),
                              [](const KnownUser &e) { return e.ip == "192.168.1.115"; });
    report.check("known-users: login remembered after removal from managed",
                 alice != known.entries().end() && alice->user == "alice");
    // The file exists by now because remember() saves at once by default.
    report.check("known-users.json contains no secrets",
                 SelfTestFiles::holdsNoSecrets(SelfTestFiles::read(known.file)));
}

void resolveCases(SelfTestReport &report, const KnownUsers &known) {
    const Settings plain = client(clientD3, "");
    Device box{"192.168.1.130", "box", "carol", "11:22:33:44:55:66", std::nullopt, true, std::nullopt};
    // The box matches by address and again by MAC, yet carol is listed once; localuser from the
    // client is dropped as a default.
    report.check("resolve: from managed, not Mac login",
                 resolve("192.168.1.130", "11:22:33:44:55:66", std::nullopt, {box}, known, plain) ==
                     Logins{"carol"});
    // Nothing is managed and the client reports only its default for both address and alias, which
    // leaves the remembered entry.
    report.check("resolve: from known-users if device no longer in list",
                 resolve("192.168.1.115", std::nullopt, kAlias, {}, known, plain) == Logins{"alice"});
    // No source knows this address, so the list must be empty rather than hold localuser.
    report.check("resolve: never fall back to Mac login",
                 resolve("192.168.1.200", std::nullopt, std::nullopt, {}, known, plain).empty());
    // The configuration text and the remembered entry both name alice; the second one is dropped
    // as a repeat.
    report.check("resolve: ssh config and memory yield alice once",
                 resolve("192.168.1.115", std::nullopt, kAlias, {}, known,
                         client(clientD4, "Host 192.168.1.115\n  User alice\n")) == Logins{"alice"});
}

} // namespace

int runSelfTests() {
    SelfTestReport report("self-test-devices");
    parserCases(report);
    clientDefaultCases(report);

    std::string folder = SelfTestFiles::makeFolder("cv-known-");
    // The file does not exist yet in the new folder, so the list starts empty and the first save
    // has nothing to set aside.
    KnownUsers known = KnownUsers::open(folder + "/" + KnownUsers::kFileName);
    // Comes before resolveCases(), which looks up the logins remembered here, and before the
    // folder is removed, since it saves and reads the file.
    rememberedCases(report, known);
    resolveCases(report, known);
    SelfTestFiles::removeFolder(folder);
    return report.failures();
}

} // namespace LoginCandidates
