// The network self-test: every case runs fixed inputs through the real parsers, list builder, owner
// resolution and caches, and prints one line. It runs no system tool and reads nothing of the machine
// beyond what the operations under test look at on their own.
#include "networks/NetworkSelfTest.h"

#include "foundation/IoPool.h"
#include "foundation/Text.h"
#include "networks/AppCatalog.h"
#include "networks/EgressPolicy.h"
#include "networks/Ipv4.h"
#include "networks/NetworkFixtures.h"
#include "networks/NetworkList.h"
#include "networks/ToolParsers.h"
#include "networks/TunnelFixtures.h"
#include "networks/TunnelNameCache.h"
#include "networks/TunnelOwners.h"
#include "networks/TunnelReaders.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace Networks {

namespace {

using namespace Fixtures;

// A row the case needs; none when the list is too short, which fails the case.
template <typename T> const T *item(const std::vector<T> &list, std::size_t index) {
    return index < list.size() ? &list[index] : nullptr;
}

// Looks up without inserting, so it works on const tables. The pointer refers into the map and
// must not outlive it; the cases use it at once or keep the map in scope.
template <typename Map>
const typename Map::mapped_type *entry(const Map &map, const typename Map::key_type &key) {
    auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
}

// A missing row, a row without a name and a different name all fail. The bundle id is compared
// only when the caller gives one.
bool named(const OwnerTable &owners, const std::string &iface, const std::string &name,
           const std::optional<std::string> &bundleId = std::nullopt) {
    const TunnelProgram *program = entry(owners, iface);
    if (!program || program->name != name)
        return false;
    return !bundleId || program->bundleId == bundleId;
}

// Also true when the interface has no row at all, which is what the cache cases need: they start
// from an empty table that may stay empty.
bool unnamed(const OwnerTable &owners, const std::string &iface) {
    const TunnelProgram *program = entry(owners, iface);
    return !program || !program->name;
}

// Stricter than unnamed(): the row must exist. It tells a tunnel that was looked at and left
// without a name from one that was skipped or hidden.
bool presentUnnamedVisible(const OwnerTable &owners, const std::string &iface) {
    const TunnelProgram *program = entry(owners, iface);
    return program && !program->name && !program->hide;
}

bool appIs(const std::optional<AppRef> &app, const std::string &name, const std::string &bundleId) {
    return app && app->displayName == name && app->bundleId == bundleId;
}

// Looks up by unit, so the lsof cases do not depend on the order of the rows. Of several sockets
// with one unit it returns the first.
const UtunSocket *firstWithUnit(const std::vector<UtunSocket> &sockets, int64_t unit) {
    for (const UtunSocket &socket : sockets)
        if (socket.unit == unit)
            return &socket;
    return nullptr;
}

bool mapsTo(const UnitMap &map, int64_t unit, const std::string &iface) {
    const std::string *name = entry(map, unit);
    return name && *name == iface;
}

// The range includes the last unit: 8 gives 1 to 8, the full set that faces utun0 to utun7 in the
// mapping cases.
std::vector<int64_t> unitsOneTo(int64_t last) {
    std::vector<int64_t> units;
    for (int64_t unit = 1; unit <= last; ++unit)
        units.push_back(unit);
    return units;
}

// The map key and the pid inside the row must agree, as they do in a table built from ps.
ProcessTable vpnHelperRow() {
    return {{400, {400, "root", "vpnhelper"}}};
}

// The fields are interface, name, bundle id and the hide flag, so this is a visible, fully named
// owner.
TunnelProgram studioOwner() {
    return {"utun5", "Studio VPN", "org.example.vpn", false};
}

TunnelProgram openExampleOwner(const std::string &iface = "utun4") {
    return {iface, "Open Example", "org.example.open", false};
}

// Runs the loads on the I/O pool with a Spotlight stand-in that finds nothing, and returns the tokens
// searched. The loads must not need the calling thread.
std::vector<std::string> spotlightTokensOf(int loads, std::vector<std::string> helpers,
                                           std::vector<std::string> bundleIds,
                                           std::vector<std::string> known) {
    setSpotlightSearchForTesting([](std::string) { return std::string(); });
    // The lists are captured by value, so the pool thread works on its own copies. The tokens are
    // read in the same task, after the last load.
    QFuture<std::vector<std::string>> done = IoPool::run([loads, helpers, bundleIds, known] {
        for (int i = 0; i < loads; ++i)
            (void)loadCatalog(helpers, bundleIds, known);
        return spotlightTokensForTesting();
    });
    // Blocks until the task is done. A load that waited for this thread would hang here instead of
    // passing.
    return done.result();
}

// Runs the cases in groups and counts the failures. Groups hand data on through members: listCases
// fills main_, which policyCases reads, and socketCases fills sockets_, which catalogAndOwnerCases
// reads, so their order in run() matters. The tunnel name cache and the Spotlight state live
// outside the object and are reset around the groups that use them. Within the cache groups, each
// case builds on what the one before it left behind.
class SelfTest {
public:
    int run() {
        addressAndParserCases();
        listCases();
        socketCases();
        catalogAndOwnerCases();
        // The cache outlives this object, so it is emptied before each cache group and after the
        // last one. Names from an earlier scan cannot help a case pass, and invented names do not
        // stay behind for real tunnels.
        TunnelNameCache::clear();
        cacheCases();
        TunnelNameCache::clear();
        fastCacheCases();
        TunnelNameCache::clear();
        // The exact counts below hold only from a fresh start, hence a reset before each Spotlight
        // case and one after the last.
        resetSpotlightTest();
        check("Spotlight cache: five updates trigger at most one mdfind per unique name", [] {
            std::vector<std::string> tokens =
                spotlightTokensOf(5, {"vpnhelperd", "sampleagent"}, {"org.example.vpnlookup"}, {});
            std::multiset<std::string> counted(tokens.begin(), tokens.end());
            // Two helpers and one bundle id make three searches. Five loads that each searched
            // again would make fifteen tokens. The multiset keeps repeats, so a name searched
            // twice shows up.
            return tokens.size() == 3 && counted.count("vpnhelperd") == 1 &&
                   counted.count("sampleagent") == 1 && counted.count("org.example.vpnlookup") == 1;
        });
        resetSpotlightTest();
        // The known path ends in the helper's own name, so neither of the two loads has a reason
        // to search and the token list stays empty.
        check("process path resolves name without mdfind",
              [] { return spotlightTokensOf(2, {"vpnhelperd"}, {}, {"/tmp/vpnhelperd"}).empty(); });
        resetSpotlightTest();
        policyCases();
        return failures_;
    }

private:
    // Runs one case and prints its line. An exception counts as a failure of that case, so the
    // cases after it still run.
    void check(const char *name, const std::function<bool()> &test) {
        bool passed = false;
        try {
            passed = test();
        } catch (...) {
            passed = false;
        }
        // The results go to standard error, leaving standard output alone.
        std::fputs(passed ? "self-test-networks: ok " : "self-test-networks: FAIL ", stderr);
        std::fputs(name, stderr);
        std::fputs("\n", stderr);
        if (!passed)
            ++failures_;
    }

    void addressAndParserCases() {
        check("subnet: cidr and containment", [] {
            auto net = toInt("192.168.1.0");
            auto mask = toInt("255.255.255.0");
            if (!net || !mask)
                return false;
            LANSubnet s{"en0", "192.168.1.50", *net, *mask};
            // The network address .0 and the broadcast address .255 lie inside the range but are
            // no hosts, so they are refused. The last text starts with a valid address, yet the
            // whole string has to be one.
            return s.cidr() == "192.168.1.0/24" && s.contains("192.168.1.77") && !s.contains("192.168.1.0") &&
                   !s.contains("192.168.1.255") && !s.contains("192.168.2.5") && !s.contains("10.0.0.1") &&
                   !s.contains("192.168.1.5; rm");
        });
        check("subnet /16", [] {
            auto net = toInt("10.20.0.0");
            auto mask = toInt("255.255.0.0");
            if (!net || !mask)
                return false;
            LANSubnet s{"en0", "10.20.0.5", *net, *mask};
            return s.cidr() == "10.20.0.0/16" && s.contains("10.20.7.9") && !s.contains("10.21.0.1");
        });
        check("private addresses", [] {
            return isPrivate("10.1.2.3") && isPrivate("172.16.0.1") && isPrivate("172.31.9.9") &&
                   isPrivate("192.168.0.1") && !isPrivate("172.32.0.1") && !isPrivate("8.8.8.8") &&
                   !isPrivate("100.64.0.1") && !isPrivate("x");
        });
        // On Linux ppp0 is the PPPoE or mobile uplink, not a VPN.
        check("tunnel interfaces (ppp0 is a plain network on Linux)", [] {
            return isTunnel("utun4") && isTunnel("ipsec0") && !isTunnel("ppp0") && !isTunnel("en0") &&
                   !isTunnel("bridge0");
        });
        check("routes: private vs non-private", [] {
            return routeIsPrivate("10.20.0/24") && routeIsPrivate("192.168.5/24") &&
                   routeIsPrivate("172.20/16") && !routeIsPrivate("203.0.113.9/32") &&
                   !routeIsPrivate("default") && !routeIsPrivate("0/1");
        });
        check("LAN subnets: only private non-tunnel live, not /32", [] {
            std::vector<std::string> names;
            for (const LANSubnet &lan : lanList())
                names.push_back(lan.iface);
            // Comparing the whole list checks the order as well, and that nothing else got in.
            return names == std::vector<std::string>{"en0", "en5"};
        });
        check("route get: interface and gateway", [] {
            RouteGet r = parseRouteGet(kRouteGetDefault);
            return r.iface == "en0" && r.gateway == "192.168.1.1";
        });
        // A gateway written as link# names an interface and not a router address, so it must not
        // be taken for one.
        check("route get: link# gateway rejected", [] { return !parseRouteGet(kRouteGetLink).gateway; });
        check("services: order, ports and devices; disabled skipped", [] {
            std::vector<ServiceEntry> services = serviceList();
            std::vector<std::string> names;
            for (const ServiceEntry &s : services)
                names.push_back(s.name);
            const ServiceEntry *second = item(services, 1);
            const ServiceEntry *fourth = item(services, 3);
            // The fourth service has no device, yet the parser keeps it with an empty one. Leaving
            // out services that cannot be used is the list builder's job, checked in listCases.
            return names == std::vector<std::string>{"USB 10/100 LAN", "Wi-Fi", "Thunderbolt Bridge",
                                                     "Office L2TP"} &&
                   second && second->device == "en0" && second->port == "Wi-Fi" && fourth &&
                   fourth->device.empty();
        });
        check("scutil --nc list: names and states", [] {
            std::vector<VPNService> vpns = vpnServices();
            const VPNService *first = item(vpns, 0);
            const VPNService *second = item(vpns, 1);
            // The size is tested first, so both pointers are set when they are read. 36 characters
            // is a whole canonical uuid: 32 hex digits and 4 hyphens.
            return vpns.size() == 2 && first->name == "Office VPN" && second->name == "Home L2TP" &&
                   first->connected && !second->connected && first->uuid.size() == 36;
        });
        check("scutil --nc list: empty output", [] { return parseNCList(kNCListHeaderOnly).empty(); });
        check("scutil --nc status: interface", [] {
            // Only the first text may give an interface. For the other two the parser must answer
            // with nothing rather than pass on an unusable name.
            return parseNCInterface(kNCStatusConnected) == "utun4" &&
                   !parseNCInterface(kNCStatusDisconnected) && !parseNCInterface(kNCStatusInjected);
        });
        check("SSID: networksetup", [] {
            // Output without a usable network name must give nothing; otherwise a status message
            // would end up as the network's name in a title.
            return parseAirport(kAirportHome) == "HomeNet" && !parseAirport(kAirportNotAssociated) &&
                   !parseAirport(kAirportRedacted) && !parseAirport("");
        });
        check("SSID: ipconfig getsummary", [] {
            return parseIPConfigSummary(kIPConfigSummary) == "HomeNet" &&
                   !parseIPConfigSummary(kIPConfigRedacted);
        });
        check("netstat: routes per interface", [] {
            RouteTable t = routeTable();
            const auto *utun5 = entry(t, std::string("utun5"));
            const auto *en0 = entry(t, std::string("en0"));
            const auto *utun4 = entry(t, std::string("utun4"));
            // Whole lists are compared, so a route put under the wrong interface fails the case,
            // as does a lost one or a changed order.
            return utun5 && *utun5 == std::vector<std::string>{"0/1"} && en0 &&
                   *en0 == std::vector<std::string>{"default"} && utun4 &&
                   *utun4 == std::vector<std::string>{"10.20.0/24", "203.0.113.9/32"};
        });
    }

    void listCases() {
        // Kept in a member because policyCases checks titles, status lines and facts on these same
        // rows.
        main_ = mainNetworkList();
        check("list: macOS services in order, then VPN, then unowned tunnel; skips unusable", [this] {
            std::vector<std::string> ids;
            for (const ThisComputerNetwork &row : main_)
                ids.push_back(row.id);
            const ThisComputerNetwork *fifth = item(main_, 4);
            // Of the four parsed services only two are left: Thunderbolt Bridge and Office L2TP
            // get no row. The tunnel's id names its route and not utun5. Equal lists also prove
            // that there are five rows, so fifth is set when it is read.
            return ids == std::vector<std::string>{"svc:USB 10/100 LAN", "svc:Wi-Fi", "vpn:Office VPN",
                                                   "vpn:Home L2TP", "tun:default"} &&
                   fifth->name == "Unknown tunnel utun5" && fifth->iface == "utun5";
        });
        check("scutil --nc list: provider bundle id, not PPP type", [] {
            std::vector<VPNService> vpns = vpnServices();
            const VPNService *first = item(vpns, 0);
            const VPNService *second = item(vpns, 1);
            // The second service has no provider app, so its provider must stay empty instead of
            // taking the connection type from the listing.
            return first && second && first->provider == "com.example.vpn" && !second->provider;
        });
        check("VPN service title with provider app", [] {
            std::vector<ThisComputerNetwork> rows = build(vpnProgramInputs());
            const ThisComputerNetwork *third = item(rows, 2);
            // When the provider's app is known, the title joins the service name and the app name
            // with a dash; without one it is the service name alone, as policyCases checks.
            return third && third->title() == "Office VPN \u2014 Studio VPN";
        });
    }

    void socketCases() {
        // Kept in a member: the owner resolution in catalogAndOwnerCases runs on these same
        // sockets.
        sockets_ = parseUtunControl(kKernelControlText);
        check("netstat -anv: unit, pid, empty name, name with space", [this] {
            std::vector<int64_t> units;
            for (const UtunSocket &s : sockets_)
                units.push_back(s.unit);
            // This also guards the indexing below: equal lists mean exactly eight sockets, in unit
            // order.
            if (units != unitsOneTo(8))
                return false;
            const auto &s = sockets_;
            // Units 1 and 7 show the gaps a row may have: no process name, or no pid. The name is
            // only a hint: unit 5 says Client, while ps lists pid 300 as Open Example.
            return s[0].pid == 100 && !s[0].procHint && s[1].pid == 200 &&
                   s[1].procHint == "identityservices" && s[4].pid == 300 && s[4].procHint == "Client" &&
                   s[5].pid == 400 && s[5].procHint == "vpnhelper" && !s[6].pid && s[7].pid == 500;
        });
        check("unit->utun: offset computed from lists, unit 5 = utun4, unit 6 = utun5", [this] {
            std::vector<int64_t> units;
            for (const UtunSocket &s : sockets_)
                units.push_back(s.unit);
            // Units 1 to 8 fit utun0 to utun7 only at offset 1, so unit 5 is utun4 and unit 8 is
            // utun7.
            UnitMap m = mapUtunUnits(units, utunList());
            return mapsTo(m, 5, "utun4") && mapsTo(m, 6, "utun5") && mapsTo(m, 1, "utun0") &&
                   mapsTo(m, 8, "utun7");
        });
        check("unit->utun: another unique offset (not N-1)", [] {
            // The offset has to come from the data: 4 and 5 fit utun4 and utun5 at offset 0, while
            // 3 and 5 fit utun1 and utun3 at offset 2, where the gap between the numbers has to
            // match too.
            return mapsTo(mapUtunUnits({4, 5}, {"utun4", "utun5"}), 4, "utun4") &&
                   mapsTo(mapUtunUnits({3, 5}, {"utun1", "utun3"}), 3, "utun1");
        });
        check("unit->utun: ambiguous offsets -> do not guess", [] {
            // Two units fit into eight names in several ways: 5 and 6 could be utun4 and utun5 or
            // just as well utun5 and utun6. An empty map is the right answer, as a guess would put
            // a program's name on another's tunnel.
            return mapUtunUnits({5, 6}, utunList()).empty();
        });
        check("unit->utun: IPv4-only tunnels with all units -> ambiguous", [] {
            // The reverse case: two neighbouring names can sit on any two neighbouring units, 1
            // and 2 as well as 5 and 6. This is why callers pass every utun name and not only
            // those with IPv4.
            return mapUtunUnits(unitsOneTo(8), {"utun4", "utun5"}).empty();
        });
        check("unit->utun: full utun0..7 list (including non-IPv4) -> unambiguous offset", [] {
            UnitMap m = mapUtunUnits(unitsOneTo(8), utunList());
            return mapsTo(m, 5, "utun4") && mapsTo(m, 6, "utun5");
        });
        check("unit->utun: partial lsof (missing unit 6) with all utun0..7 still unambiguous", [] {
            // The gap does no harm, because units 1 and 8 still span all eight names. Offset 0
            // would need a utun8 and offset 2 a number below zero, so only offset 1 is left.
            return mapsTo(mapUtunUnits({1, 2, 3, 4, 5, 7, 8}, utunList()), 5, "utun4");
        });
        check("lsof -F: unit and pid, including multiple units per process", [] {
            std::vector<UtunSocket> s = parseLsof(kLsofFieldText);
            const UtunSocket *five = firstWithUnit(s, 5);
            const UtunSocket *one = firstWithUnit(s, 1);
            std::set<int64_t> units;
            for (const UtunSocket &socket : s)
                units.insert(socket.unit);
            // Unit 6 is absent from this listing. The leftover case further down depends on that
            // gap to get a tunnel without an owner.
            return five && five->pid == 300 && one && one->pid == 957 &&
                   units == std::set<int64_t>{1, 2, 3, 4, 5, 7, 8};
        });
        check("lsof table: unit from NAME, pid from row", [] {
            std::vector<UtunSocket> s = parseLsof(kLsofTableText);
            const UtunSocket *five = firstWithUnit(s, 5);
            const UtunSocket *one = firstWithUnit(s, 1);
            // The table form has to give the same pids for units 5 and 1 as the field form above.
            return five && five->pid == 300 && one && one->pid == 957;
        });
        check("netstat without kctl section (ad-hoc build) -> empty parse",
              [] { return parseUtunControl(kNoKernelControlText).empty(); });
    }

    void catalogAndOwnerCases() {
        check("Application Support: shared product root", [] {
            // The path is cut after the first directory below Application Support, so the helper
            // and the agent, two different programs, meet at one product root. A path outside that
            // directory has no root.
            return appSupportRoot(kVpnHelperPath) == "/Library/Application Support/ExampleVPN" &&
                   appSupportRoot(kVpnAgentPath) == "/Library/Application Support/ExampleVPN" &&
                   !appSupportRoot("/Applications/Example.app/Contents/MacOS/x");
        });
        check("ps: path with spaces; root process without path; Apple path", [] {
            std::vector<ProcessRef> rows = parsePS(kPsText);
            const ProcessRef *a = item(rows, 0);
            const ProcessRef *b = item(rows, 1);
            const ProcessRef *c = item(rows, 2);
            // The command is the rest of the line, so spaces in a path survive. A process listed
            // without a path keeps its bare name, and such a row must not be dropped: the root
            // helper is found by that name.
            return a && b && c && a->pid == 300 && Text::endsWith(a->comm, "Open Example") &&
                   Text::contains(a->comm, "/Open Example.app/") && a->user == "alice" && b->pid == 400 &&
                   b->user == "root" && b->comm == "vpnhelper" &&
                   Text::endsWith(c->comm, "identityservicesd");
        });
        check("Apple system process by path and short name", [] {
            // The name without the final d is the form netstat gave for unit 2, so the shortened
            // name has to be recognised as well as the full one.
            return isAppleSystem("/usr/libexec/identityservicesd") && isAppleSystem("identityservicesd") &&
                   isAppleSystem("identityservices") && isAppleSystem("rapportd") &&
                   !isAppleSystem("vpnhelper") && !isAppleSystem(kOpenExampleProgram);
        });
        check("Info.plist: DisplayName and bundle id", [] {
            auto parsed = parseInfoPlist(kStudioInfoPlist, "");
            return parsed && parsed->name == "Studio VPN" && parsed->id == "org.example.vpn";
        });
        check("path inside .app",
              [] { return appBundle(kOpenExampleProgram) == std::string(kOpenExampleApp); });
        check("nested Helper.app maps to outer bundle", [] {
            // This path holds two .app directories. The outer one is the program the user knows,
            // so a helper is reported under its app's name.
            return appBundle(std::string(kOpenExampleHelperApp) + "/Contents/MacOS/Open Example Helper") ==
                   std::string(kOpenExampleApp);
        });
        check("LaunchDaemon: Label and executable path without args", [] {
            auto job = parseLaunchDaemonPlist(kVpnDaemonPlist);
            // The program must end at the executable, without its arguments, or it could not be
            // compared with a process path. Dropping the .daemon ending from the label gives the
            // app's bundle id, which links a daemon to its app.
            return job && job->label == "org.example.vpn.daemon" &&
                   Text::endsWith(job->program, "/vpnhelper") &&
                   !Text::contains(job->program, "helper.conf") &&
                   !Text::contains(job->program, "--config") &&
                   stripLaunchSuffix(job->label) == "org.example.vpn";
        });
        check("app resolved from .app path without hardcoded name", [] {
            return appIs(resolveFromComm(kOpenExampleProgram, baseCatalog()), "Open Example",
                         "org.example.open");
        });
        check("root helper without path: Spotlight filename + LaunchDaemon Label", [] {
            // A bare process name says nothing about where the program lies. The file-name hits
            // and the LaunchDaemon entries of the catalog have to lead from it to the app.
            return appIs(resolveFromComm("vpnhelper", baseCatalog()), "Studio VPN", "org.example.vpn");
        });
        check("provider matched by bundle id including prefix", [] {
            auto vpn = resolveFromBundleId("org.example.vpn", baseCatalog());
            auto open = resolveFromBundleId("org.example.open", baseCatalog());
            return vpn && vpn->displayName == "Studio VPN" && open && open->displayName == "Open Example";
        });
        check("if label matches both main bundle and nested Helper, pick outer .app", [] {
            const std::string agent = "/Library/Frameworks/OpenExample.framework/sbin/openagent";
            AppCatalog cat = baseCatalog();
            // The helper's id equals the label exactly, so a plain lookup would stop at the nested
            // app. The expected result is the outer bundle. The changes go into this case's own
            // copy of the catalog.
            cat.byBundleId["org.example.open.helper"] = {"Open Example Helper",
                                                         std::string(kOpenExampleHelperApp)};
            cat.launchd.push_back({"org.example.open.helper", agent});
            return appIs(resolveFromComm(agent, cat), "Open Example", "org.example.open");
        });
        // Resolved once for this case and the one after the next check; sockets_ must already hold
        // the netstat sockets from socketCases.
        OwnerTable owners = resolveTunnels(sockets_, psRows(), utunList(), baseCatalog());
        check("two tunnels: app names; Apple hidden; unit without process has no name", [&owners] {
            const TunnelProgram *utun1 = entry(owners, std::string("utun1"));
            const TunnelProgram *utun4 = entry(owners, std::string("utun4"));
            // With offset 1, utun4 is unit 5 of pid 300 and utun5 is unit 6 of pid 400. utun1 is
            // unit 2, held by an Apple service, so it is hidden and has no name. utun0 stays
            // visible without one.
            return named(owners, "utun4", "Open Example", "org.example.open") && utun4 && !utun4->hide &&
                   named(owners, "utun5", "Studio VPN", "org.example.vpn") && utun1 && utun1->hide &&
                   !utun1->name && presentUnnamedVisible(owners, "utun0");
        });
        check("unit without process and pid without ps entry get no name", [&owners] {
            // utun6 is unit 7, which has no pid. utun7 is unit 8, whose pid 500 is not in ps. Both
            // keep a visible row, so the list can show them as unknown tunnels.
            return presentUnnamedVisible(owners, "utun6") && presentUnnamedVisible(owners, "utun7");
        });
        check("helper in same Application Support dir as LaunchDaemon even with different binary", [] {
            // The helper and the daemon's program are different files. What ties them together is
            // the product directory they share.
            return appIs(resolveHelper("vpnhelper", helperCatalog()), "Studio VPN", "org.example.vpn");
        });
        check("leftover tunnel: single LaunchDaemon helper (root, no path in lsof)", [] {
            ProcessTable ps = {{957, {957, "alice", "rapportd"}},
                               {986, {986, "alice", "/usr/libexec/identityservicesd"}},
                               {300, {300, "alice", std::string(kOpenExampleProgram)}}};
            // The lsof text has no unit 6, so utun5 starts without an owner, while pid 300 gives
            // utun4 its name.
            OwnerTable found = resolveTunnels(parseLsof(kLsofFieldText), ps, utunList(), baseCatalog());
            AppCatalog cat = helperCatalog();
            cat.fileNameHits["ovpnagent"] = {"/Library/Application Support/OpenExample/bin/ovpnagent"};
            cat.launchd.push_back(
                {"org.example.open.daemon", "/Library/Application Support/OpenExample/sbin/ovpnagent"});
            std::vector<ProcessRef> rows = {{400, "root", "vpnhelper"},
                                            {300, "alice", std::string(kOpenExampleProgram)},
                                            {399, "root", "ovpnagent"}};
            // Pid 300 already holds a socket, and ovpnagent belongs to Open Example, which is
            // among the assigned apps. That leaves vpnhelper as the only candidate, and the next
            // call gives its app to utun5.
            auto helper =
                uniqueLeftoverHelper(rows, {300, 957, 986}, {"org.example.open", "Open Example"}, cat);
            applyLeftoverProgram(found, {"utun5"}, helper);
            return named(found, "utun4", "Open Example") &&
                   named(found, "utun5", "Studio VPN", "org.example.vpn");
        });
        check("two different helpers for leftovers are not assigned", [] {
            AppCatalog cat = helperCatalog();
            cat.fileNameHits["otherhelper"] = {"/Library/Application Support/OtherVPN/bin/otherhelper"};
            cat.launchd.push_back(
                {"org.other.vpn.daemon", "/Library/Application Support/OtherVPN/sbin/agent"});
            cat.byBundleId["org.other.vpn"] = {"Other VPN", "/Applications/Other VPN.app"};
            std::vector<ProcessRef> rows = {{400, "root", "vpnhelper"}, {401, "root", "otherhelper"}};
            // Neither helper is ruled out, and they lead to two apps, Studio VPN and Other VPN.
            // With no way to choose, the result is nothing and the tunnel keeps its unknown label.
            return !uniqueLeftoverHelper(rows, {300}, {}, cat);
        });
        check("nested helper of already-assigned .app does not steal leftover name", [] {
            OwnerTable found = {{"utun4", openExampleOwner()}};
            AppCatalog cat = helperCatalog();
            cat.plists[std::string(kOpenExampleHelperApp)] = {"Open Example Helper",
                                                              "org.example.open.helper"};
            cat.byBundleId["org.example.open.helper"] = {"Open Example Helper",
                                                         std::string(kOpenExampleHelperApp)};
            std::vector<ProcessRef> rows = {
                {301, "alice", std::string(kOpenExampleHelperApp) + "/Contents/MacOS/Open Example Helper"},
                {400, "root", "vpnhelper"}};
            // Pid 301 holds no socket itself, but its outer app already owns utun4, so it is no
            // candidate. Counted as one, it would compete with vpnhelper and utun5 would get no
            // name.
            auto helper = uniqueLeftoverHelper(rows, {300}, {"org.example.open", "Open Example"}, cat);
            applyLeftoverProgram(found, {"utun5"}, helper);
            return named(found, "utun5", "Studio VPN");
        });
        check("running .app without LaunchDaemon is not treated as leftover helper", [] {
            std::vector<ProcessRef> rows = {{9, "alice", std::string(kOpenExampleProgram)}};
            // A running app alone is no evidence that it owns a tunnel. Without a LaunchDaemon
            // entry for it there is no helper, and so nothing to hand to a leftover tunnel.
            return !resolveHelper("Open Example", baseCatalog()) &&
                   !uniqueLeftoverHelper(rows, {}, {}, baseCatalog());
        });
    }

    // These cases share one cache and depend on their order: the first stores utun5, the second
    // keeps using it, the third evicts it, and the fourth needs it gone.
    void cacheCases() {
        check("cache: tunnel name does not flicker after failed probe", [] {
            OwnerTable first = {{"utun5", studioOwner()}};
            // The table goes both ways through apply(): names found by the probe are stored, and
            // names it missed are filled in from the cache.
            TunnelNameCache::apply({"utun4", "utun5"}, vpnHelperRow(), {}, {}, first);
            OwnerTable second;
            // The second probe found nothing, but utun5 is still listed and the helper still runs,
            // so the stored name has to come back.
            TunnelNameCache::apply({"utun4", "utun5"}, vpnHelperRow(), {}, {}, second);
            return named(second, "utun5", "Studio VPN", "org.example.vpn");
        });
        check("cache: alternating good/empty probes do not show Unknown tunnel", [] {
            for (int pass = 0; pass < 6; ++pass) {
                OwnerTable programs;
                // Passes 0, 2 and 4 find the owner; passes 1, 3 and 5 start from an empty table
                // and get the name only from the cache.
                if (pass % 2 == 0)
                    programs["utun5"] = studioOwner();
                TunnelNameCache::apply({"utun5"}, vpnHelperRow(), {}, {}, programs);
                if (!named(programs, "utun5", "Studio VPN"))
                    return false;
            }
            return true;
        });
        check("cache: entry evicted after interface disappears", [] {
            OwnerTable programs;
            // utun5 is missing from the list of live interfaces, and that alone must drop its
            // entry, even though the helper process still runs.
            TunnelNameCache::apply({"utun4"}, vpnHelperRow(), {}, {}, programs);
            return !TunnelNameCache::stored("utun5");
        });
        check("cache: reappearing tunnel without probe does not reuse stale name", [] {
            OwnerTable programs;
            // Interface numbers are reused, so the new utun5 may belong to another program. The
            // running helper is not enough to bring the old name back.
            TunnelNameCache::apply({"utun5"}, vpnHelperRow(), {}, {}, programs);
            return unnamed(programs, "utun5");
        });
        check("cache: drop name if known pid exited and no helper", [] {
            ProcessTable ps = {{300, {300, "alice", std::string(kOpenExampleProgram)}}};
            std::vector<UtunSocket> sockets = {{5, 300, std::nullopt}};
            OwnerTable programs = {{"utun4", openExampleOwner()}};
            // The socket ties the stored name to pid 300, which the process table also lists.
            TunnelNameCache::apply({"utun4"}, ps, sockets, {}, programs);
            OwnerTable later;
            // Now pid 300 is gone and no helper is left to vouch for the name. The entry itself
            // must go too, or a later probe could bring the name back.
            TunnelNameCache::apply({"utun4"}, {}, {}, {}, later);
            return unnamed(later, "utun4") && !TunnelNameCache::stored("utun4");
        });
    }

    void fastCacheCases() {
        check("fast tunnel cache: matching iface, IPv4, and live pid skips lsof", [] {
            // The test's own pid is used because the lookup below gets no process table, and this
            // pid is sure to be running.
            const int64_t me = static_cast<int64_t>(::getpid());
            ProcessTable ps = {{me, {me, "me", std::string(kOpenExampleProgram)}}};
            std::vector<UtunSocket> sockets = {{5, me, std::nullopt}};
            OwnerTable programs = {{"utun4", openExampleOwner()}};
            // The address is stored with the name, and the lookup succeeds only while both the
            // interface and the address still match.
            TunnelNameCache::apply({"utun4"}, ps, sockets, {{"utun4", "10.8.0.2"}}, programs);
            auto cached = TunnelNameCache::cachedProgramsIfComplete({"utun4"}, {{"utun4", "10.8.0.2"}});
            return cached && named(*cached, "utun4", "Open Example");
        });
        check("fast tunnel cache: new utun triggers rescan", [] {
            // utun5 has no entry, and a partly known set is no answer: the lookup gives nothing at
            // all, so the caller scans again. The entry of utun4 stays for the next case.
            return !TunnelNameCache::cachedProgramsIfComplete({"utun4", "utun5"},
                                                              {{"utun4", "10.8.0.2"}, {"utun5", "10.9.0.2"}});
        });
        check("fast tunnel cache: utun IPv4 change triggers rescan", [] {
            // The same interface with another address may be a different connection. Besides
            // refusing the answer, the lookup must drop the entry, which is why stored() is asked
            // after it.
            bool rescan = !TunnelNameCache::cachedProgramsIfComplete({"utun4"}, {{"utun4", "10.8.0.9"}});
            return rescan && !TunnelNameCache::stored("utun4");
        });
    }

    void policyCases() {
        check("list: two tunnels by app name, Apple hidden, no process -> Unknown tunnel", [] {
            std::vector<ThisComputerNetwork> rows = build(ownedTunnelInputs());
            std::vector<std::string> ifaces, names, ids;
            for (const ThisComputerNetwork &row : rows) {
                ifaces.push_back(row.iface);
                names.push_back(row.name);
                ids.push_back(row.id);
            }
            // Named tunnels get an id from the app's bundle id, the unknown one from its routes.
            // Tunnels hidden as Apple's have no row at all.
            return ifaces == std::vector<std::string>{"utun4", "utun5", "utun6"} &&
                   names == std::vector<std::string>{"Open Example", "Studio VPN", "Unknown tunnel utun6"} &&
                   ids == std::vector<std::string>{"app:org.example.open", "app:org.example.vpn",
                                                   "tun:routes:10.40.0/24"};
        });
        check("titles: real service names and SSID", [this] {
            const ThisComputerNetwork *a = item(main_, 0);
            const ThisComputerNetwork *b = item(main_, 1);
            const ThisComputerNetwork *c = item(main_, 2);
            // Only the Wi-Fi row carries a network name, set in angle quotes after the service
            // name. A service without an SSID or a provider app shows its bare name.
            return a && b && c && a->title() == "USB 10/100 LAN" &&
                   b->title() == "Wi-Fi \u2014 \u00ABHomeNet\u00BB" && c->title() == "Office VPN";
        });
        check("status and address", [this] {
            const ThisComputerNetwork *first = item(main_, 0);
            // The status line joins interface, state and address. This row is up but has no
            // gateway, which the first fact must say, since nothing else in the row shows it.
            if (!first || !first->up || first->statusLine() != "en6 \u00B7 connected \u00B7 203.0.113.9")
                return false;
            std::vector<std::string> facts = first->facts();
            if (first->kind != NetKind::physical || first->gateway || facts.empty() ||
                !Text::contains(facts.front(), "no default gateway"))
                return false;
            std::vector<ThisComputerNetwork> two = build(twoInterfaceInputs());
            const ThisComputerNetwork *twoFirst = item(two, 0);
            // A disconnected interface shows no address, and the fourth row below, which has no
            // interface either, is left with the state alone.
            if (!twoFirst || twoFirst->statusLine() != "en6 \u00B7 disconnected")
                return false;
            const ThisComputerNetwork *second = item(main_, 1);
            const ThisComputerNetwork *third = item(main_, 2);
            const ThisComputerNetwork *fourth = item(main_, 3);
            return second && second->statusLine() == "en0 \u00B7 connected \u00B7 192.168.1.50" && third &&
                   third->iface == "utun4" && third->up && fourth && !fourth->up &&
                   fourth->statusLine() == "disconnected";
        });
        check("facts: default route via tunnel; split-route VPN uses neutral wording", [this] {
            const ThisComputerNetwork *fifth = item(main_, 4);
            const ThisComputerNetwork *third = item(main_, 2);
            const ThisComputerNetwork *second = item(main_, 1);
            if (!fifth || !third || !second)
                return false;
            // The whole list is compared: the tunnel that carries the default route has this one
            // fact and no other.
            if (fifth->facts() != std::vector<std::string>{"currently this computer's default route"})
                return false;
            std::vector<std::string> thirdFacts = third->facts();
            if (std::none_of(thirdFacts.begin(), thirdFacts.end(),
                             [](const std::string &f) { return Text::contains(f, "not the default route"); }))
                return false;
            // A VPN with routes of its own may belong to anyone, so no row's wording may call it a
            // company network. The text is lowercased first, so capitals do not hide a match.
            for (const ThisComputerNetwork &row : main_)
                for (const std::string &fact : row.facts())
                    if (Text::contains(Text::asciiLower(fact), "corporat"))
                        return false;
            return second->facts() == std::vector<std::string>{"managed devices connect via this network"};
        });
        check("facts: private routes only", [] {
            for (const ThisComputerNetwork &row : build(privateRouteVPNInputs())) {
                if (row.kind != NetKind::vpn)
                    continue;
                std::vector<std::string> facts = row.facts();
                // The first VPN row decides. If the inputs give no VPN row at all, the loop ends
                // and the case fails instead of passing unchecked.
                return std::find(facts.begin(), facts.end(), "private network routes only") != facts.end();
            }
            return false;
        });
        check("no networksetup: live interfaces under their own names", [] {
            std::vector<ThisComputerNetwork> rows = build(noServiceInputs());
            if (rows.size() < 3)
                return false;
            // Without a service list the interface name also stands in for the service name in the
            // id, giving svc:en0.
            return rows[0].name == "en0" && rows[1].name == "en5" && rows[2].name == "en6" &&
                   rows[0].id == "svc:en0";
        });
        check("keys remain stable when tunnel interface name changes", [] {
            std::vector<ThisComputerNetwork> whole = build(loneDefaultTunnelInputs("utun9"));
            std::vector<ThisComputerNetwork> partial = build(loneRouteTunnelInputs("utun2"));
            // The inputs use utun9 and utun2, yet neither number is in the ids. Policies store
            // these ids as keys, so a saved choice still fits after the system renumbers a tunnel.
            return !whole.empty() && whole.front().id == "tun:default" && !partial.empty() &&
                   partial.front().id == "tun:routes:10.20.0/24";
        });
        check("resolvedInterfaces: ordered, skips down and missing", [] {
            NetworkSnapshot snapshot = mainSnapshot();
            std::vector<AllowedNet> gone = snapshot.missing(fourEntryPolicy());
            // Of the four entries two resolve, in the policy's order, and one is missing. The last
            // is known but down, so it is in neither result: missing() reports only networks that
            // do not exist.
            return snapshot.resolvedInterfaces(fourEntryPolicy()) ==
                       std::vector<std::string>{"en0", "utun4"} &&
                   gone.size() == 1 && gone.front().key == "svc:Gone";
        });
        check("bypassesVPN: detected when physical is allowed while tunnel is default", [] {
            NetworkSnapshot snapshot = mainSnapshot();
            EgressPolicy vpnOnly{{{"vpn:Office VPN", "x", NetKind::vpn}}};
            // A changed copy in which the tunnel is no longer the default and this computer goes
            // out through en0. Allowing a physical network then bypasses nothing, and neither does
            // a policy that allows only the VPN.
            NetworkSnapshot direct = snapshot;
            direct.primary.reset();
            direct.router.reset();
            direct.thisComputerEgressIface = "en0";
            return snapshot.bypassesVPN(fourEntryPolicy()) && !snapshot.bypassesVPN(vpnOnly) &&
                   !direct.bypassesVPN(fourEntryPolicy());
        });
        check("initialPolicy: this computer's network and live tunnels, physical unchecked", [] {
            EgressPolicy policy = mainSnapshot().initialPolicy();
            std::vector<std::string> keys;
            for (const AllowedNet &net : policy.allowed)
                keys.push_back(net.key);
            // The disconnected Home L2TP is left out, and so is the working Wi-Fi: while a tunnel
            // is the default route, physical networks have to be chosen by hand.
            return keys == std::vector<std::string>{"vpn:Office VPN", "tun:default"} &&
                   !policy.allows("svc:Wi-Fi");
        });
        check("policy round-trips through JSON", [] {
            EgressPolicy policy = fourEntryPolicy();
            EgressPolicyDecoding decoded = EgressPolicy::fromJsonText(policy.toJsonText());
            // Decoding can fail, so the policy is tested before it is read. Comparing the entries
            // in order matters, because the order decides which interface comes first.
            return decoded.policy && decoded.policy->allowed == policy.allowed;
        });
    }

    int failures_ = 0;
    // The rows built in listCases; empty until then, so item() finds nothing and the cases that
    // read them fail.
    std::vector<ThisComputerNetwork> main_;
    std::vector<UtunSocket> sockets_;
};

} // namespace

int runSelfTests() {
    // Returns the number of failed cases, so zero means that all passed.
    return SelfTest().run();
}

} // namespace Networks
