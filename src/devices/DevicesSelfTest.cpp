// The --self-test-devices mode: the ARP parser and host merging, the input rules, host names, the device
// store with devices.json and the clients file, address order and the process runner's time limit; then
// the network self-test and the login self-test.
#include "devices/Device.h"
#include "devices/DeviceStore.h"
#include "devices/Discovery.h"
#include "devices/LoginCandidates.h"
#include "devices/SelfTestReport.h"
#include "foundation/IoPool.h"
#include "foundation/Proc.h"
#include "foundation/Text.h"
#include "networks/NetworkSelfTest.h"

#include <chrono>
#include <filesystem>
#include <sys/stat.h>

namespace Discovery {

namespace {

using Networks::AllowedNet;
using Networks::EgressPolicy;
using Networks::NetKind;
using Strings = std::vector<std::string>;

// Three of the nine entries are usable: .1, .115 and .9. The rest are an incomplete entry, a
// broadcast, a multicast address, an ordinary address with a multicast MAC, an address outside the
// subnet and one with the octet 300. The last line has no newline, so the parser must also cope
// with text that ends without one.
const char *const kARPListing = "? (192.168.1.1) at 4c:9e:ff:aa:bb:cc on en0 ifscope [ethernet]\n"
                                "? (192.168.1.115) at 0:1a:2b:3c:4d:5e on en0 ifscope [ethernet]\n"
                                "? (192.168.1.50) at (incomplete) on en0 ifscope [ethernet]\n"
                                "? (192.168.1.255) at ff:ff:ff:ff:ff:ff on en0 ifscope [ethernet]\n"
                                "? (224.0.0.251) at 1:0:5e:0:0:fb on en0 ifscope permanent [ethernet]\n"
                                "? (192.168.1.77) at 1:0:5e:0:0:1 on en0 ifscope [ethernet]\n"
                                "? (10.0.0.5) at 0:1:2:3:4:5 on utun3 [ethernet]\n"
                                "mbp.home.local (192.168.1.9) at aa:bb:cc:dd:ee:f on en0 ifscope [ethernet]\n"
                                "? (192.168.1.300) at 0:1:2:3:4:5 on en0 [ethernet]";
const char *const kARPRealLines = "? (192.168.1.115) at 02:11:22:33:44:f3 on en0 ifscope [ethernet]\n"
                                  "? (192.168.1.116) at 02:aa:bb:9:cc:dd on en0 ifscope [ethernet]\n";

Networks::LANSubnet subnet(const std::string &iface, const std::string &address, const char *net,
                           const char *mask) {
    // The results of toInt are dereferenced unchecked, so callers must pass well-formed dotted
    // quads.
    return Networks::LANSubnet{iface, address, *Networks::toInt(net), *Networks::toInt(mask)};
}

Device device(const std::string &ip, const std::string &name, const std::string &user,
              std::optional<std::string> mac = std::nullopt) {
    // The values go by position in the order of Device's fields, so a field inserted or moved
    // there has to be followed here.
    return Device{ip, name, user, std::move(mac), std::nullopt, true, std::nullopt};
}

bool allOf(const Strings &texts, const std::function<bool(const std::string &)> &test) {
    return std::all_of(texts.begin(), texts.end(), test);
}

// The merge case works on the pairs parsed before it, so a parser fault can make later checks fail
// as well.
void discoveryCases(SelfTestReport &report) {
    std::vector<Networks::LANSubnet> lan1 = {subnet("en0", "192.168.1.111", "192.168.1.0", "255.255.255.0")};
    auto pairs = parseARP(kARPListing, lan1);
    Strings addresses;
    for (const ARPPair &pair : pairs)
        addresses.push_back(pair.ip);
    report.check("ARP: expected entries",
                 addresses == Strings{"192.168.1.1", "192.168.1.115", "192.168.1.9"});
    // Looked up by address rather than by index, and compared with end first, so a missing entry
    // fails the check instead of reading past the vector.
    auto first115 =
        std::find_if(pairs.begin(), pairs.end(), [](const ARPPair &p) { return p.ip == "192.168.1.115"; });
    report.check("ARP: MAC without leading zeros normalized",
                 first115 != pairs.end() && first115->mac == "00:1a:2b:3c:4d:5e");
    // The last usable line of the listing is .9, so this also relies on the parser keeping the
    // order of its input.
    report.check("ARP: «aa:bb:cc:dd:ee:f» → …:0f", !pairs.empty() && pairs.back().mac == "aa:bb:cc:dd:ee:0f");
    // allOf passes on an empty list, so this check says something only together with the exact
    // comparison above.
    report.check("ARP: incomplete/broadcast/multicast/foreign subnet dropped",
                 allOf(addresses, [](const std::string &ip) {
                     return ip != "192.168.1.50" && ip != "192.168.1.255" && ip != "192.168.1.77" &&
                            ip != "10.0.0.5" && ip != "224.0.0.251";
                 }));
    auto real = parseARP(kARPRealLines, lan1);
    // The size is tested first because the indexing after it needs both entries.
    report.check("ARP: real line and short MAC octet", real.size() == 2 &&
                                                           real[0].mac == "02:11:22:33:44:f3" &&
                                                           real[1].mac == "02:aa:bb:09:cc:dd");

    // .115 now occurs twice, first with 00:1a:2b:3c:4d:5e and then with 02:11:22:33:44:f3; the
    // check below expects to find the later MAC.
    std::vector<ARPPair> both = pairs;
    both.insert(both.end(), real.begin(), real.end());
    // .50 is only in the second list, as its ARP entry was incomplete, and must come back with an
    // empty MAC. .111 is in both the second and the third list and must be missing from the
    // result, so the third list overrides the second.
    auto hosts = candidates(both, {"192.168.1.115", "192.168.1.50", "192.168.1.111"}, {"192.168.1.111"});
    auto holds = [&](const std::string &ip, const std::string &mac) {
        return std::find(hosts.begin(), hosts.end(), ARPPair{ip, mac}) != hosts.end();
    };
    auto mentions = [&](const std::string &ip) {
        return std::any_of(hosts.begin(), hosts.end(), [&](const ARPPair &p) { return p.ip == ip; });
    };
    report.check("discovery: ping keeps host even if ARP is incomplete and has no MAC",
                 holds("192.168.1.50", "") && holds("192.168.1.115", "02:11:22:33:44:f3") &&
                     !mentions("192.168.1.111") && !mentions("192.168.1.255"));

    // One fault each: digits that are not hexadecimal, too few groups, and a group of three
    // digits.
    report.check("MAC: junk rejected", !Validate::normalizeMAC("zz:1:2:3:4:5") &&
                                           !Validate::normalizeMAC("1:2:3") &&
                                           !Validate::normalizeMAC("001:2:3:4:5:6"));
    report.check("IP: valid (any private subnet)",
                 allOf({"192.168.1.115", "192.168.1.2", "10.20.7.9", "172.16.5.5"}, Validate::isClientIP));
    report.check("IP: invalid (.0, .255, public, leading zeros, junk)",
                 allOf({"192.168.1.0", "192.168.1.255", "8.8.8.8", "172.32.0.9", "192.168.1.05",
                        "192.168.1.5; rm", ""},
                       [](const std::string &ip) { return !Validate::isClientIP(ip); }));
    auto lan24 = sweepTargets(subnet("en0", "192.168.1.111", "192.168.1.0", "255.255.255.0"));
    auto lan16 = sweepTargets(subnet("en0", "10.20.4.5", "10.20.0.0", "255.255.0.0"));
    report.check("discovery: /24 scans full subnet without .0/.255, /16 scans /24 around Mac",
                 lan24.size() == 254 && lan16.size() == 254 && lan24.front() == "192.168.1.1" &&
                     lan24.back() == "192.168.1.254" && lan16.front() == "10.20.4.1" &&
                     lan16.back() == "10.20.4.254");
}

void ruleCases(SelfTestReport &report) {
    report.check("login: valid", Validate::isUser("alice") && Validate::isUser("a.b-c_1"));
    // A login that starts with a dash could be taken for an option on an ssh command line, and a
    // space, quote, semicolon or dollar sign means something to a shell.
    report.check("login: invalid (-o, space, quote, ;, $, empty)",
                 allOf({"-oProxyCommand=x", "a b", "a'b", "a;b", "$x", ""},
                       [](const std::string &u) { return !Validate::isUser(u); }));
    // Addresses are separated by spaces. The empty list and the IPv6 address are refused along
    // with the one that carries a command.
    report.check("DNS list", Validate::isDNSList("1.1.1.1 9.9.9.9") &&
                                 !Validate::isDNSList("1.1.1.1; reboot") && !Validate::isDNSList("") &&
                                 !Validate::isDNSList("::1"));
    // The name tool dig starts its messages with two semicolons, so such a line must not turn into
    // a host name. The accepted example also ends in a newline, which has to go with the suffix.
    report.check("mDNS name: .local and trailing dot stripped", cleanName("nas2024.local.\n") == "nas2024" &&
                                                                    !cleanName(";; connection timed out") &&
                                                                    !cleanName("") && !cleanName("a b"));
}

// The store cases share one store (reloaded where a case says so) and the working folder.
void storeCases(SelfTestReport &report, const std::string &wd) {
    std::string ctl = wd + "/ctl";
    std::error_code ignored;
    std::filesystem::create_directories(ctl, ignored);
    // Builds a new store from the files, so it sees only what was saved or written there, not what
    // another store holds in memory.
    auto reload = [&] { return DeviceStore(wd, ctl); };
    auto clients = [&] { return SelfTestFiles::read(ctl + "/clients"); };

    // The folder holds no devices.json yet, which the constructor takes as a first launch.
    DeviceStore store = reload();
    report.check("store: first launch is empty (no hardcoded devices)", store.devices.empty());
    report.check("store: first add", store.add(device("192.168.1.115", "First", "alice")));
    report.check("store: second add",
                 store.add(device("192.168.1.120", "Second", "bob", "aa:bb:cc:dd:ee:ff")));
    // Each call fails a different condition of add: the address is taken, the address breaks its
    // rule, the login breaks its rule. The last one uses a free, valid address so that only the
    // login can be at fault.
    report.check("store: duplicate/foreign subnet/bad login rejected",
                 !store.add(device("192.168.1.120", "x", "bob")) &&
                     !store.add(device("8.8.8.8", "x", "bob")) &&
                     !store.add(device("192.168.1.121", "x", "-oFoo")));
    report.check("store: device without SSH login (iPhone/PS5) is added and persists",
                 store.add(device("192.168.1.146", "iPhone", "", "11:22:33:44:55:66")));
    report.check("store: save", store.save());
    DeviceStore again = reload();
    // The comparison covers all fields and the order of the devices. The last one is .146, the
    // highest address, which has no login.
    report.check("store: reload yields same devices", again.devices == store.devices &&
                                                          again.devices.size() == 3 &&
                                                          !again.devices.back().hasSSHLogin());
    auto url = device("192.168.1.115", "a", "alice").sshURL();
    report.check("sshURL: built for SSH devices and nil for manual without login",
                 url == "ssh://alice@192.168.1.115" && url->size() == 25 &&
                     !device("192.168.1.146", "iPhone", "").sshURL() &&
                     !device("8.8.8.8", "bad", "alice").sshURL());

    store.remove("192.168.1.146");
    store.save();
    report.check("clients: strict IP per line, ascending", clients() == "192.168.1.115\n192.168.1.120\n");
    store.setEnabled("192.168.1.120", false);
    bool saved = store.save();
    report.check("store: disabled written as IP off, others without suffix",
                 saved && clients() == "192.168.1.115\n192.168.1.120 off\n");
    again = reload();
    // Both pointers lead into again and are good only until it is next assigned or changed.
    const Device *second = again.find("192.168.1.120");
    const Device *first = again.find("192.168.1.115");
    report.check("store: enabled=false persists across reload",
                 second && !second->enabled && first && first->enabled);

    store.setEnabled("192.168.1.120", true);
    store.save();
    // Replaces the file behind the store's back: store still has both devices in memory, and only
    // a reload sees the single legacy one.
    SelfTestFiles::write(wd + "/devices.json", R"([{"ip":"192.168.1.115","name":"Legacy","user":"alice"}])");
    again = reload();
    report.check("store: legacy JSON without enabled/egress defaults to enabled and follow-Mac",
                 again.devices.size() == 1 && again.devices[0].enabled && !again.devices[0].egress);

    // From here on store starts from the legacy file with .115 alone, so adding .120 makes two,
    // and the removals below can empty the list step by step.
    store = reload();
    store.add(device("192.168.1.120", "Second", "bob", "aa:bb:cc:dd:ee:ff"));
    store.save();
    report.check("devices.json has no secrets (no password/key/token)",
                 SelfTestFiles::holdsNoSecrets(SelfTestFiles::read(wd + "/devices.json")));
    // The word struct is needed because a function has the same name.
    struct stat st {};
    // The mask strips the file type and keeps the permission bits with setuid, setgid and sticky,
    // so the mode must be exactly 0600 with nothing extra.
    report.check("devices.json: mode 0600",
                 ::stat((wd + "/devices.json").c_str(), &st) == 0 && (st.st_mode & 07777) == 0600);
    store.remove("192.168.1.115");
    saved = store.save();
    report.check("store: remove -> clients excludes removed", saved && clients() == "192.168.1.120\n");
    store.remove("192.168.1.120");
    saved = store.save();
    // No devices means a file of no bytes, not a file with an empty line.
    report.check("store: empty list -> empty clients", saved && clients().empty());

    store = reload();
    store.add(device("192.168.1.115", "a", "alice"));
    // Of the three extra addresses .189 is added at the end, .115 is already a device and appears
    // once, and "nope" is no address. The text is only built here; nothing is saved.
    report.check("clients: temporary setup IP written to root file before devices.json",
                 store.clientsText({}, {"192.168.1.189", "192.168.1.115", "nope"}) ==
                     "192.168.1.115\n192.168.1.189\n");

    // Text that cannot be decoded leaves the list empty and marks the file, so that the next write
    // keeps a copy.
    SelfTestFiles::write(wd + "/devices.json", "{ broken json");
    again = reload();
    // Noted before writeList, so the check speaks of the state right after loading.
    bool emptied = again.devices.empty();
    again.writeList(); // the first write keeps the unreadable file in a copy, then replaces it
    // No earlier write in this folder needed a copy, so this one gets the plain name without a
    // number.
    report.check("store: broken devices.json -> empty list, backup saved alongside",
                 emptied && again.setAsideCopy &&
                     SelfTestFiles::read(wd + "/devices.json.broken") == "{ broken json");
    // A public address, a good entry, a second entry for the same address and a login with a
    // leading dash. These are dropped one by one, unlike an entry with a missing or mistyped
    // member, which fails the whole list.
    SelfTestFiles::write(wd + "/devices.json", R"([{"ip":"8.8.4.4","name":"x","user":"u"},)"
                                               R"({"ip":"192.168.1.9","name":"ok","user":"u"},)"
                                               R"({"ip":"192.168.1.9","name":"dup","user":"u"},)"
                                               R"({"ip":"192.168.1.8","name":"bad","user":"-x"}])");
    again = reload();
    report.check("store: invalid/duplicate entries filtered out",
                 again.devices.size() == 1 && again.devices[0].ip == "192.168.1.9");
}

void egressCases(SelfTestReport &report, const std::string &wd) {
    EgressPolicy p1{{AllowedNet{"svc:Ethernet", "Ethernet", NetKind::physical},
                     AllowedNet{"vpn:Work", "Work", NetKind::vpn}}};
    EgressPolicy p2{{AllowedNet{"svc:Gone", "Gone", NetKind::physical}}};
    // Names en1 twice so that the allow list has a duplicate to remove, and gives nothing for a
    // policy without svc:Ethernet, as if none of its networks were live.
    DeviceStore::Resolver r1 = [](const EgressPolicy &p) {
        return p.allows("svc:Ethernet") ? Strings{"en1", "utun4", "en1"} : Strings{};
    };
    DeviceStore::Resolver r2 = [](const EgressPolicy &) { return Strings{"en1; rm -rf /", "$(id)"}; };
    DeviceStore::Resolver r3 = [](const EgressPolicy &) { return Strings{"en1; rm"}; };
    // Twelve valid, distinct names, four more than an allow list may carry.
    DeviceStore::Resolver r4 = [](const EgressPolicy &) {
        Strings names;
        for (int i = 0; i < 12; ++i)
            names.push_back("en" + std::to_string(i));
        return names;
    };
    DeviceStore::Resolver r5 = [](const EgressPolicy &) { return Strings{"en1"}; };

    std::string folder = wd + "/egress";
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    // devices.json gets a folder of its own, but the clients file is the one storeCases used;
    // saving here overwrites it, so the two cannot run at once.
    auto reload = [&] { return DeviceStore(folder, wd + "/ctl"); };
    DeviceStore es = reload();
    for (const char *suffix : {"130", "131", "132", "133"}) {
        // Gives the names A to D: 130 yields 'A' + 0 and 133 yields 'A' + 3.
        std::string letter(1, static_cast<char>('A' + (std::stoi(suffix) - 130)));
        es.add(device(std::string("192.168.1.") + suffix, letter, "u"));
    }
    es.setEgress("192.168.1.130", p1);
    es.setEgress("192.168.1.131", p2);
    es.setEnabled("192.168.1.132", false);
    // Disabled and yet with a policy that r1 would resolve, to show that being disabled wins.
    es.setEgress("192.168.1.132", p1);
    // With r1, .130 gets en1, utun4, en1 and keeps the first two, .131 gets no names, .132 is
    // disabled, and .133 has no policy and so stands alone on its line.
    report.check(
        "clients: allow=networks ordered deduplicated, none live -> off, disabled -> off, default -> IP",
        es.clientsText(r1) ==
            "192.168.1.130 allow=en1,utun4\n192.168.1.131 off\n192.168.1.132 off\n192.168.1.133\n");
    // With no valid name left, the device must be off, not listed by its bare address, which would
    // let it through unrestricted.
    report.check("clients: junk interface name never written to root file",
                 Text::contains(es.clientsText(r2), "192.168.1.130 off") &&
                     !Text::contains(es.clientsText(r3), "rm"));
    // The first line belongs to .130, the lowest address, which has a policy. Eight names are
    // joined by seven commas.
    std::string firstLine = es.clientsText(r4).substr(0, es.clientsText(r4).find('\n'));
    report.check("clients: at most 8 interfaces", std::count(firstLine.begin(), firstLine.end(), ',') == 7);

    // The resolver affects the clients file only. devices.json stores the policies themselves, so
    // a network that resolves to nothing must still be there after the reload.
    es.save(r5);
    es = reload();
    const Device *a = es.find("192.168.1.130");
    const Device *b = es.find("192.168.1.131");
    const Device *d = es.find("192.168.1.133");
    report.check("devices.json: network selection persists across reload, including missing on Mac",
                 a && a->egress == p1 && b && b->egress && !b->egress->allowed.empty() &&
                     b->egress->allowed[0].key == "svc:Gone" && d && !d->egress);
    // This egress is a single network rather than a list of allowed ones. It must cost the device
    // its policy only, not its place in the list.
    SelfTestFiles::write(folder + "/devices.json",
                         R"([{"ip":"192.168.1.140","name":"Legacy","user":"u",)"
                         R"("egress":{"key":"if:en0","title":"x","kind":"physical"}}])");
    es = reload();
    report.check("devices.json: legacy single-network format falls back to follow-Mac",
                 es.devices.size() == 1 && !es.devices[0].egress);
}

void orderAndRunnerCases(SelfTestReport &report) {
    auto a = Networks::toInt("10.0.1.2"), b = Networks::toInt("10.0.2.5"), c = Networks::toInt("192.168.1.1");
    report.check("ipKey: full IPv4 sort (not just last octet)",
                 b && c && ipKey("10.0.1.2") < ipKey("10.0.2.5") &&
                     ipKey("10.0.2.5") < ipKey("192.168.1.1") && a);

    auto started = std::chrono::steady_clock::now();
    auto run = IoPool::run([] {
        // The shell waits for a background sleep that inherits its stdout. If only the shell were
        // killed, the sleep would hold the pipe open and a reader waiting for its end could hang
        // for 30 seconds.
        Strings args = {"-c", "sleep 30 & wait"};
        return Proc::run("/bin/bash", args, 0.3);
    });
    int code = run.result().code;
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // The limit is 0.3 seconds; 2.5 leaves slack for a slow machine and is still far below the 30
    // of the sleep. A run that was cut off must not report code 0.
    report.check("Proc.run: timeout kills entire process group (including child holding stdout)",
                 seconds < 2.5 && code != 0);
}

} // namespace

// Runs only when the caller supplies a matcher; without one the case is passed over and counts as
// no failure.
static void policyMatchCase(SelfTestReport &report, const AllowMatcher &allowMatches) {
    if (!allowMatches)
        return;
    const std::set<std::string> en0{"en0"};
    const std::set<std::string> tunnels{"utun5", "utun4"};
    // A named interface has to be in the allowed set itself, whatever the third argument says.
    // "follow" stands for the third argument: utun5 is among the tunnels but not in the set with
    // en0 alone. "none" and a missing value must fail even though en0, the third argument there,
    // is allowed.
    report.check(
        "verifyEgress: old interface does not satisfy new policy",
        !allowMatches(std::string("utun5"), en0, "utun5") && allowMatches(std::string("en0"), en0, "utun5") &&
            allowMatches(std::string("follow"), tunnels, "utun5") &&
            !allowMatches(std::string("follow"), en0, "utun5") &&
            !allowMatches(std::string("none"), en0, "en0") && !allowMatches(std::nullopt, en0, "en0"));
}

// Runs all groups even after failures and adds up their counts. storeCases comes before
// egressCases because it creates the ctl folder that both use.
int32_t runSelfTests(const AllowMatcher &allowMatches) {
    SelfTestReport report("self-test-devices");
    std::string wd = SelfTestFiles::makeFolder("cv-devtest-");
    discoveryCases(report);
    ruleCases(report);
    storeCases(report, wd);
    egressCases(report, wd);
    policyMatchCase(report, allowMatches);
    orderAndRunnerCases(report);
    int failures = report.failures() + Networks::runSelfTests() + LoginCandidates::runSelfTests();
    SelfTestFiles::removeFolder(wd);
    // Reduced to 0 or 1 because a process exit status keeps only eight bits, where a count of 256
    // would read as success.
    return failures == 0 ? 0 : 1;
}

} // namespace Discovery
