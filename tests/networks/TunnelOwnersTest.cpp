// Tunnel owner resolution against the fixture catalogs.
#include "networks/TunnelOwners.h"
#include "networks/TunnelFixtures.h"
#include "networks/TunnelReaders.h"

#include "TunnelTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <unistd.h>

using namespace Networks;
using TunnelTest::TempDir;
namespace F = Networks::Fixtures;

namespace {

// Held as std::string so that the paths below can be built with +.
const std::string kOpenApp(F::kOpenExampleApp);
const std::string kOpenProgram(F::kOpenExampleProgram);
const std::string kHelperApp(F::kOpenExampleHelperApp);
const std::string kStudioApp(F::kStudioVpnApp);

// The expected result in full: display name, bundle id and bundle path. Comparing all three
// catches a right name with a wrong path.
AppRef openExample() {
    return AppRef{"Open Example", "org.example.open", kOpenApp};
}
AppRef studioVpn() {
    return AppRef{"Studio VPN", "org.example.vpn", kStudioApp};
}

// An owner entry has three states: named, hidden, and known but unnamed. Hidden differs from
// unnamed only by the flag, so the helpers keep the two from being mixed up.
TunnelProgram named(const std::string &iface, const std::string &name, std::optional<std::string> id) {
    return TunnelProgram{iface, name, std::move(id), false};
}
TunnelProgram hidden(const std::string &iface) {
    return TunnelProgram{iface, std::nullopt, std::nullopt, true};
}
TunnelProgram unnamed(const std::string &iface) {
    return TunnelProgram{iface, std::nullopt, std::nullopt, false};
}

// The base catalog with the nested helper bundle and the job that runs its agent.
AppCatalog nestedHelperCatalog() {
    // Changes a copy, so the other tests still see the plain base catalog.
    AppCatalog cat = F::baseCatalog();
    cat.byBundleId["org.example.open.helper"] = {"Open Example Helper", kHelperApp};
    cat.launchd.push_back(
        {"org.example.open.helper", "/Library/Frameworks/OpenExample.framework/sbin/openagent"});
    return cat;
}

} // namespace

TEST(StripLaunchSuffix, RemovesOneServiceSuffix) {
    // The suffix is matched in any case and removed once: "org.x.daemon.helper" keeps its
    // ".daemon". The dot belongs to the suffix, so "daemon" stays whole while ".daemon" becomes
    // empty.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"org.example.vpn.daemon", "org.example.vpn"},
        {"org.example.open.helper", "org.example.open"},
        {"Org.Example.AGENT", "Org.Example"},
        {"org.x.service", "org.x"},
        {"org.x.daemon.helper", "org.x.daemon"},
        {"org.x", "org.x"},
        {"daemon", "daemon"},
        {".daemon", ""},
    };
    for (const auto &[label, id] : cases)
        EXPECT_EQ(stripLaunchSuffix(label), id) << label;
}

TEST(OuterAppPath, OutermostElseShortest) {
    struct Case {
        std::vector<std::string> paths;
        std::optional<std::string> chosen;
    };
    // A bundle that contains another wins wherever it stands in the list; among unrelated ones the
    // shortest path wins, and on equal length the first. Paths are normalized before comparing, so
    // "/A/./x.app/../x.app/sub" counts as inside "/A/x.app/", which is returned without its slash.
    // "/A/xy.app" is not inside "/A/x.app", as containment ends at a path separator.
    const std::vector<Case> cases = {
        {{}, std::nullopt},
        {{""}, std::nullopt},
        {{kHelperApp, kOpenApp}, kOpenApp},
        {{kOpenApp, kHelperApp}, kOpenApp},
        {{"/Applications/Long Name.app", "/Applications/B.app"}, "/Applications/B.app"},
        {{"/A/x.app", "/B/y.app"}, "/A/x.app"},
        {{"/A/x.app/", "/A/./x.app/../x.app/sub"}, "/A/x.app"},
        {{"/A/xy.app/Contents/F/in.app", "/A/x.app"}, "/A/x.app"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(outerAppPath(c.paths), c.chosen);
}

TEST(ResolveFromComm, AttemptsInOrder) {
    struct Case {
        const char *name;
        std::string comm;
        AppCatalog catalog;
        std::optional<AppRef> app;
    };
    AppCatalog noPlist = F::baseCatalog();
    // With no Info.plist entries left, the id and name still have to be found through the bundle's
    // path.
    noPlist.plists.clear();
    AppCatalog hitInBundle = F::baseCatalog();
    // The first hit lies in no bundle and must not end the search before the second one is looked
    // at.
    hitInBundle.fileNameHits["studiod"] = {"/opt/studiod", kStudioApp + "/Contents/Resources/studiod"};
    AppCatalog hitUnlisted = F::baseCatalog();
    // The escape ends at "l", which is no hex digit, so one control character sits inside the
    // bundle name. It is removed from the display name but kept in the path, which must still
    // match the disk.
    hitUnlisted.fileNameHits["x"] = {"/Applications/Un\x1blisted.app/Contents/MacOS/x"};

    // The enclosing bundle is tried first and decides even when the catalog does not know it. In
    // Other.app the program is called "vpnhelper", which on its own would lead to Studio VPN, yet
    // the answer is "Other" without an id.
    const std::vector<Case> cases = {
        {"enclosing bundle from its Info.plist", kOpenProgram, F::baseCatalog(), openExample()},
        {"enclosing bundle with surrounding blanks", "  " + kOpenProgram + "\t", F::baseCatalog(),
         openExample()},
        {"enclosing bundle without plist entry", kOpenProgram, noPlist, openExample()},
        {"bundle unknown to the catalog is final", "/Applications/Other.app/Contents/MacOS/vpnhelper",
         F::baseCatalog(), AppRef{"Other", std::nullopt, "/Applications/Other.app"}},
        {"nested helper maps to the outer bundle", kHelperApp + "/Contents/MacOS/Open Example Helper",
         F::baseCatalog(), openExample()},
        {"root helper through file-name hit and launchd job", "vpnhelper", F::baseCatalog(), studioVpn()},
        {"launchd job by full path", std::string(F::kVpnHelperPath), F::baseCatalog(), studioVpn()},
        {"file-name hit inside a bundle", "studiod", hitInBundle, studioVpn()},
        {"hit in an unlisted bundle: its name without controls", "x", hitUnlisted,
         AppRef{"Unlisted", std::nullopt, "/Applications/Un\x1blisted.app"}},
        {"outer application of a related id", "/Library/Frameworks/OpenExample.framework/sbin/openagent",
         nestedHelperCatalog(), openExample()},
        {"unknown program", "/opt/unknown/bin/tool", F::baseCatalog(), std::nullopt},
        {"empty command", "  ", F::baseCatalog(), std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(resolveFromComm(c.comm, c.catalog), c.app);
    }
}

TEST(ResolveFromBundleId, ExactElseOutermostRelative) {
    // The exact id "org.example.open" is left out on purpose, so the lookup has to choose among
    // related ids.
    AppCatalog onlyHelper;
    onlyHelper.byBundleId["org.example.open.helper"] = {"Open Example Helper", kHelperApp};
    onlyHelper.byBundleId["org.example.open.a"] = {"Widget", kHelperApp + "/Contents/PlugIns/W.app"};
    // Shares the leading text with "org.example.open" but not a whole dotted component, so it must
    // not count as related.
    onlyHelper.byBundleId["org.example.opener"] = {"Opener", "/Applications/Opener.app"};

    EXPECT_EQ(resolveFromBundleId("org.example.vpn", F::baseCatalog()), studioVpn());
    EXPECT_EQ(resolveFromBundleId("org.example.open", F::baseCatalog()), openExample());
    // Both ".helper" and ".a" are related. W.app lies inside the helper's bundle, so the outer
    // one, the helper, is chosen.
    EXPECT_EQ(resolveFromBundleId("org.example.open", onlyHelper),
              (AppRef{"Open Example Helper", "org.example.open.helper", kHelperApp}));
    // Relation works in both directions: an id longer than a listed one also finds the application
    // it extends.
    EXPECT_EQ(resolveFromBundleId("org.example.vpn.extension", F::baseCatalog()), studioVpn());
    EXPECT_EQ(resolveFromBundleId("org.example", F::baseCatalog()), studioVpn())
        << "of two unrelated: the shorter";
    EXPECT_EQ(resolveFromBundleId("com.other", F::baseCatalog()), std::nullopt);
}

TEST(ResolveTunnels, NamesHidesAndLeavesUnnamed) {
    auto owners =
        resolveTunnels(parseUtunControl(F::kKernelControlText), F::psRows(), F::utunList(), F::baseCatalog());
    // Once the units can be mapped, every listed interface gets an entry, even when its owner
    // stays unknown. Callers can thus tell "looked at, no name" from "not decided".
    const OwnerTable expected = {
        {"utun0", unnamed("utun0")}, // pid 100 without a ps row
        {"utun1", hidden("utun1")},  // identityservicesd
        {"utun2", unnamed("utun2")},
        {"utun3", unnamed("utun3")},
        {"utun4", named("utun4", "Open Example", "org.example.open")},
        {"utun5", named("utun5", "Studio VPN", "org.example.vpn")},
        {"utun6", unnamed("utun6")}, // socket without pid
        {"utun7", unnamed("utun7")}, // pid 500 without a ps row
    };
    EXPECT_EQ(owners, expected);
}

TEST(ResolveTunnels, LaterSocketsRefineButNeverBlankAnEntry) {
    ProcessTable processes = F::psRows();
    // Sockets are applied in order. For utun4, Open Example is followed by pid 999, which has no
    // row and so may not erase the name. For utun5, Studio VPN is followed by pid 200, a known
    // system process, and that does replace it.
    std::vector<UtunSocket> sockets = {
        {5, 300, std::nullopt}, // Open Example
        {5, 999, std::nullopt}, // no row: keeps the named entry
        {6, 400, std::nullopt}, // Studio VPN
        {6, 200, std::nullopt}, // system daemon replaces it
    };
    auto owners = resolveTunnels(sockets, processes, {"utun4", "utun5"}, F::baseCatalog());
    EXPECT_EQ(owners.at("utun4"), named("utun4", "Open Example", "org.example.open"));
    EXPECT_EQ(owners.at("utun5"), hidden("utun5"));
}

TEST(ResolveTunnels, UndecidableMappingLeavesNoEntries) {
    // The recorded sockets do not fit a list of only two interfaces. No entries at all are
    // returned, since a shifted mapping would put names on the wrong tunnels.
    auto owners = resolveTunnels(parseUtunControl(F::kKernelControlText), F::psRows(), {"utun4", "utun5"},
                                 F::baseCatalog());
    EXPECT_TRUE(owners.empty());
}

TEST(HelperExists, WalksTheProductFolderWithinLimits) {
    TempDir dir;
    // One file per rule: a plain folder is searched, while a hidden folder, an application and a
    // framework are not entered.
    TunnelTest::writeFile(dir / "bin/target", "");
    TunnelTest::writeFile(dir / ".hidden/secret", "");
    TunnelTest::writeFile(dir / "Tool.app/Contents/MacOS/inner", "");
    TunnelTest::writeFile(dir / "Kit.framework/sbin/fw", "");

    EXPECT_TRUE(helperExists("target", dir.path(), kHelperSearchLimit));
    EXPECT_TRUE(helperExists("Tool.app", dir.path(), kHelperSearchLimit)); // the package itself is an entry
    EXPECT_FALSE(helperExists("secret", dir.path(), kHelperSearchLimit));
    EXPECT_FALSE(helperExists("inner", dir.path(), kHelperSearchLimit));
    EXPECT_FALSE(helperExists("fw", dir.path(), kHelperSearchLimit));
    EXPECT_FALSE(helperExists("missing", dir.path(), kHelperSearchLimit));
    // A folder that does not exist gives false and no exception.
    EXPECT_FALSE(helperExists("target", dir / "nowhere", kHelperSearchLimit));
    // The name must be a single path component. Empty names and names with a slash are refused,
    // even "bin/target", which does exist below the folder.
    for (const char *name : {"", "/", "bin/target", "../target"})
        EXPECT_FALSE(helperExists(name, dir.path(), kHelperSearchLimit)) << name;
}

TEST(HelperExists, StopsAtTheEntryLimit) {
    TempDir dir;
    TunnelTest::writeFile(dir / "only", "");
    EXPECT_TRUE(helperExists("only", dir.path(), 1));
    // The limit counts entries looked at, so zero finds nothing even in a folder that holds the
    // file.
    EXPECT_FALSE(helperExists("only", dir.path(), 0));

    TempDir three;
    TunnelTest::writeFile(three / "a/b", "");
    // If hidden entries used up the limit, the search for "b" could stop early, depending on the
    // order in which the system lists the folder.
    TunnelTest::writeFile(three / ".skipped1", "");
    TunnelTest::writeFile(three / ".skipped2", "");
    // a, a/b and nothing hidden: two entries in any order.
    EXPECT_TRUE(helperExists("b", three.path(), 2));
}

TEST(ResolveHelper, HelperOfTheSameProductFolder) {
    EXPECT_EQ(resolveHelper("vpnhelper", F::helperCatalog()), studioVpn());
    // The base catalog is enough for this name; the helper catalog is not needed to reach Studio
    // VPN.
    EXPECT_EQ(resolveHelper("vpnhelper", F::baseCatalog()), studioVpn());
    EXPECT_EQ(resolveHelper("Open Example", F::baseCatalog()), std::nullopt);
    EXPECT_EQ(resolveHelper(kOpenProgram, F::baseCatalog()),
              std::nullopt); // running applications are no helpers
    // No catalog entry is called "other". The path alone places it in the ExampleVPN product
    // folder, and that leads to the application.
    EXPECT_EQ(resolveHelper("/Library/Application Support/ExampleVPN/libexec/other", F::helperCatalog()),
              studioVpn());
}

TEST(ResolveHelper, FindsAHelperOnDiskThroughTheJobsProductFolder) {
    TempDir dir;
    const std::string product = dir / "Library/Application Support/Acme";
    // The helper lies in bin while the job's program lies in sbin, so they have just the Acme
    // folder in common.
    TunnelTest::writeFile(product + "/bin/acmed", "");
    AppCatalog cat;
    cat.byBundleId["com.acme"] = {"Acme", "/Applications/Acme.app"};
    // The label without its ".daemon" suffix is "com.acme", the id listed above. The program path
    // supplies the folder that is walked for "acmed".
    cat.launchd = {{"com.acme.daemon", product + "/sbin/agent"}};
    EXPECT_EQ(resolveHelper("acmed", cat), (AppRef{"Acme", "com.acme", "/Applications/Acme.app"}));
    // The same folder is walked but holds no such file, so sharing a catalog with a matching job
    // is not enough.
    EXPECT_EQ(resolveHelper("otherd", cat), std::nullopt);

    // A Spotlight miss leaves no candidate either, so the walk still runs.
    cat.fileNameHits["acmed"] = {};
    EXPECT_EQ(resolveHelper("acmed", cat), (AppRef{"Acme", "com.acme", "/Applications/Acme.app"}));
}

TEST(HelperAlreadyAssigned, ByIdNameOrNestedPath) {
    AppCatalog cat = nestedHelperCatalog();
    // An application with an empty path. Taken as a prefix, the empty path would contain every
    // other path.
    cat.byBundleId["org.pathless"] = {"Pathless", ""};
    // Its own id and name are in none of the assigned sets that expect true for it, so those cases
    // can only match by its path.
    const AppRef nestedHelper{"Open Example Helper", "org.example.open.helper", kHelperApp};
    struct Case {
        const char *name;
        AppRef app;
        AssignedSet assigned;
        bool result;
    };
    // The assigned set mixes ids and display names, so "Open Example" has to be looked up in the
    // catalog before its path can be compared. Nesting counts in both directions.
    // "/Applications/Studio VPN.app2" merely begins with the same text as the assigned bundle and
    // is a sibling, not a part of it.
    const std::vector<Case> cases = {
        {"by id", studioVpn(), {"org.example.vpn"}, true},
        {"by name", studioVpn(), {"Studio VPN"}, true},
        {"nested in an assigned app", nestedHelper, {"org.example.open"}, true},
        {"assigned by display name only", nestedHelper, {"Open Example"}, true},
        {"containing an assigned app", openExample(), {"org.example.open.helper"}, true},
        {"unrelated", studioVpn(), {"org.example.open", "Open Example"}, false},
        {"no path", AppRef{"X", std::nullopt, std::nullopt}, {"org.example.open"}, false},
        {"an assigned entry without a path contains nothing", studioVpn(), {"org.pathless"}, false},
        {"sibling with a common prefix",
         AppRef{"Y", std::nullopt, "/Applications/Studio VPN.app2"},
         {"org.example.vpn"},
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(helperAlreadyAssigned(c.app, c.assigned, cat), c.result);
    }
}

TEST(LeftoverHelper, SingleHelperNamesTheLeftoverTunnel) {
    ProcessTable rows = {
        {957, {957, "alice", "rapportd"}},
        {986, {986, "alice", "/usr/libexec/identityservicesd"}},
        {300, {300, "alice", kOpenProgram}},
    };
    auto owners = resolveTunnels(parseLsof(F::kLsofFieldText), rows, F::utunList(), F::baseCatalog());
    // utun5 must have no entry at all at this point; this is the gap the leftover helper fills
    // below.
    ASSERT_EQ(owners.count("utun5"), 0u);

    AppCatalog cat = F::helperCatalog();
    // Ties ovpnagent to Open Example by file-name hit and job label, giving a second helper that
    // resolves but belongs to an application already in use.
    cat.fileNameHits["ovpnagent"] = {"/Library/Application Support/OpenExample/bin/ovpnagent"};
    cat.launchd.push_back(
        {"org.example.open.daemon", "/Library/Application Support/OpenExample/sbin/ovpnagent"});
    // Of three processes one remains. Pid 300 is in the set of socket owners, ovpnagent resolves
    // to the assigned Open Example, and vpnhelper is left, so Studio VPN is the single candidate.
    auto helper = uniqueLeftoverHelper(
        {{400, "root", "vpnhelper"}, {300, "alice", kOpenProgram}, {399, "root", "ovpnagent"}},
        {300, 957, 986}, {"org.example.open", "Open Example"}, cat);
    ASSERT_TRUE(helper);
    EXPECT_EQ(helper->displayName, "Studio VPN");

    applyLeftoverProgram(owners, {"utun5"}, helper);
    // The owner found through a socket must be unchanged; the leftover step only adds utun5.
    EXPECT_EQ(owners.at("utun4"), named("utun4", "Open Example", "org.example.open"));
    EXPECT_EQ(owners.at("utun5"), named("utun5", "Studio VPN", "org.example.vpn"));
}

TEST(LeftoverHelper, NeverGuessesBetweenTwoApplications) {
    AppCatalog cat = F::helperCatalog();
    cat.fileNameHits["otherhelper"] = {"/Library/Application Support/OtherVPN/bin/otherhelper"};
    cat.launchd.push_back({"org.other.vpn.daemon", "/Library/Application Support/OtherVPN/sbin/agent"});
    cat.byBundleId["org.other.vpn"] = {"Other VPN", "/Applications/Other VPN.app"};
    // Both helpers resolve to different unassigned applications. Either could own the tunnel, so
    // no name is given.
    EXPECT_EQ(
        uniqueLeftoverHelper({{400, "root", "vpnhelper"}, {401, "root", "otherhelper"}}, {300}, {}, cat),
        std::nullopt);
    // Two processes of one application are one candidate.
    EXPECT_EQ(uniqueLeftoverHelper({{400, "root", "vpnhelper"}, {402, "root", "vpnhelper"}}, {}, {}, cat),
              studioVpn());
}

TEST(LeftoverHelper, NestedHelperOfAnAssignedAppDoesNotSteal) {
    AppCatalog cat = F::helperCatalog();
    // Listed as an application of its own, the nested helper could look like a second candidate
    // beside Studio VPN.
    cat.plists[kHelperApp] = {"Open Example Helper", "org.example.open.helper"};
    cat.byBundleId["org.example.open.helper"] = {"Open Example Helper", kHelperApp};
    OwnerTable owners = {{"utun4", named("utun4", "Open Example", "org.example.open")}};
    // Pid 301 is not among the socket owners, so only its place inside the assigned Open Example
    // rules it out. If it counted, there would be two candidates and utun5 would stay without a
    // name.
    auto helper = uniqueLeftoverHelper(
        {{301, "alice", kHelperApp + "/Contents/MacOS/Open Example Helper"}, {400, "root", "vpnhelper"}},
        {300}, {"org.example.open", "Open Example"}, cat);
    applyLeftoverProgram(owners, {"utun5"}, helper);
    EXPECT_EQ(owners.at("utun5"), named("utun5", "Studio VPN", "org.example.vpn"));
}

TEST(LeftoverHelper, SkipsApplicationsSystemProcessesAndItself) {
    const AppCatalog cat = F::baseCatalog();
    // The program of a running application is no helper, even when no socket or assigned name
    // excludes it.
    EXPECT_EQ(uniqueLeftoverHelper({{9, "alice", kOpenProgram}}, {}, {}, cat), std::nullopt);
    // The name would resolve to Studio VPN, so only the check for the test's own pid can reject
    // this row.
    EXPECT_EQ(uniqueLeftoverHelper({{static_cast<int64_t>(::getpid()), "me", "vpnhelper"}}, {}, {}, cat),
              std::nullopt);
    // The same row is rejected once its pid is in the set of socket owners, as that process
    // already accounts for a tunnel.
    EXPECT_EQ(uniqueLeftoverHelper({{400, "root", "vpnhelper"}}, {400}, {}, cat), std::nullopt);
    // The file name is one that resolves, but the program lies in a system folder, and that
    // decides first.
    EXPECT_EQ(uniqueLeftoverHelper({{12, "root", "/usr/sbin/vpnhelper"}}, {}, {}, cat), std::nullopt);
}

TEST(ApplyLeftoverProgram, FillsOnlyMissingAndUnnamedEntries) {
    OwnerTable owners = {
        {"utun1", hidden("utun1")},
        {"utun2", unnamed("utun2")},
        {"utun4", named("utun4", "Open Example", "org.example.open")},
    };
    // A copy to compare with, as applyLeftoverProgram changes the table it is given.
    OwnerTable untouched = owners;
    // Without a program nothing may change, and in particular no blank entry for the missing utun3
    // may appear.
    applyLeftoverProgram(owners, {"utun1", "utun2", "utun3"}, std::nullopt);
    EXPECT_EQ(owners, untouched);
    applyLeftoverProgram(owners, {}, studioVpn());
    EXPECT_EQ(owners, untouched);

    // All four interfaces are offered, but only the unnamed utun2 and the missing utun3 take the
    // name. The hidden utun1 has no name either, yet its flag is a decision that must stand.
    applyLeftoverProgram(owners, {"utun1", "utun2", "utun3", "utun4"}, studioVpn());
    EXPECT_EQ(owners.at("utun1"), hidden("utun1"));
    EXPECT_EQ(owners.at("utun2"), named("utun2", "Studio VPN", "org.example.vpn"));
    EXPECT_EQ(owners.at("utun3"), named("utun3", "Studio VPN", "org.example.vpn"));
    EXPECT_EQ(owners.at("utun4"), named("utun4", "Open Example", "org.example.open"));
}
