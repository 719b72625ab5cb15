// The application catalog: property lists, bundle paths, the disk scan, the caches and the Spotlight
// searches.
#include "networks/AppCatalog.h"
#include "networks/TunnelFixtures.h"

#include "TunnelTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

using namespace Networks;
using TunnelTest::TempDir;
namespace F = Networks::Fixtures;

namespace {

// The body goes in as raw XML, so a case can add integers, arrays or other elements that key()
// cannot make.
std::string plistDict(const std::string &body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + body +
           "</dict></plist>\n";
}

// The value is always a string element and nothing is escaped. Giving it a key that should hold a
// list, such as ProgramArguments, makes a wrong type on purpose.
std::string key(const std::string &k, const std::string &v) {
    return "<key>" + k + "</key><string>" + v + "</string>";
}

} // namespace

TEST(InfoPlist, DisplayNameWinsOverBundleName) {
    auto parsed = parseInfoPlist(F::kStudioInfoPlist, "");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->name, "Studio VPN");
    EXPECT_EQ(parsed->id, "org.example.vpn");
}

TEST(InfoPlist, NameRules) {
    struct Case {
        const char *name;
        std::string text;
        // No value at all means that the text holds no dictionary to read. A value whose name is
        // empty means that the dictionary was read and gives no name.
        std::optional<ParsedInfoPlist> expected;
    };
    // The first key that holds a text decides: display name, then bundle name, then the fallback.
    // An integer display name counts as absent, so "N" is taken. An empty one counts as present
    // and ends the search, so the result has no name although "N" is there.
    const std::vector<Case> cases = {
        {"empty display name wins and reads as none",
         plistDict(key("CFBundleDisplayName", "") + key("CFBundleName", "N") +
                   key("CFBundleIdentifier", "a.b")),
         ParsedInfoPlist{std::nullopt, "a.b"}},
        {"bundle name when no display name", plistDict(key("CFBundleName", "N")),
         ParsedInfoPlist{"N", std::nullopt}},
        {"display name of the wrong type",
         plistDict("<key>CFBundleDisplayName</key><integer>4</integer>" + key("CFBundleName", "N")),
         ParsedInfoPlist{"N", std::nullopt}},
        {"fallback", plistDict(key("Other", "x")), ParsedInfoPlist{"Fallback", std::nullopt}},
        {"empty dictionary gives the fallback", plistDict(""), ParsedInfoPlist{"Fallback", std::nullopt}},
        {"not a dictionary", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>", std::nullopt},
        {"not a property list", "garbage", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parseInfoPlist(c.text, "Fallback"), c.expected);
    }
}

TEST(InfoPlist, ReadAppPlistFromABundle) {
    TempDir dir;
    std::string app = dir / "Foo Bar.app";
    TunnelTest::writeFile(app + "/Contents/Info.plist",
                          plistDict(key("CFBundleDisplayName", "") + key("CFBundleIdentifier", "org.foo")));
    // Here a missing name or id is an empty text, not an empty optional. The empty display name
    // still wins, so the name is "" and not "Foo Bar" from the folder.
    EXPECT_EQ(readAppPlist(app), (PlistName{"", "org.foo"}));

    std::string plain = dir / "Plain.app";
    TunnelTest::writeFile(plain + "/Contents/Info.plist", plistDict(key("X", "y")));
    // With no name key the folder name without ".app" is the fallback.
    EXPECT_EQ(readAppPlist(plain), (PlistName{"Plain", ""}));

    EXPECT_EQ(readAppPlist(dir / "Missing.app"), std::nullopt);
}

TEST(InfoPlist, SpecialFilesAreNotReadAndDoNotHang) {
    TempDir dir;
    std::string fifoApp = dir / "Fifo.app";
    std::filesystem::create_directories(fifoApp + "/Contents");
    // Opening a pipe that has no writer blocks, so the reader has to find out that this is no
    // regular file before it opens it in the ordinary way.
    ASSERT_EQ(mkfifo((fifoApp + "/Contents/Info.plist").c_str(), 0600), 0);
    EXPECT_EQ(readAppPlist(fifoApp), std::nullopt);

    std::string zeroApp = dir / "Zero.app";
    std::filesystem::create_directories(zeroApp + "/Contents");
    // The link's target is what counts. /dev/zero never reaches an end, so reading it whole would
    // not finish.
    std::filesystem::create_symlink("/dev/zero", zeroApp + "/Contents/Info.plist");
    EXPECT_EQ(readAppPlist(zeroApp), std::nullopt);
}

TEST(AppBundle, OutermostEnclosingBundle) {
    const std::string open(F::kOpenExampleApp);
    struct Case {
        std::string path;
        std::optional<std::string> bundle;
    };
    // The bundle is the first folder from the root whose name ends in exactly ".app" with
    // something before it. A helper app inside another app therefore gives the outer one, and the
    // bundle's own path, with or without a final slash, gives itself. Relative paths and paths
    // with ".." give nothing, even when they contain a bundle name.
    const std::vector<Case> cases = {
        {std::string(F::kOpenExampleProgram), open},
        {std::string(F::kOpenExampleHelperApp) + "/Contents/MacOS/Open Example Helper", open},
        {open, open},
        {open + "/", open},
        {"/Library/Application Support/ExampleVPN/bin/vpnhelper", std::nullopt},
        {"/x/Foo.APP/bin", std::nullopt},
        {"/x/.app/bin", std::nullopt},
        {"/x/Foo.app/../bin/tool", std::nullopt},
        {"Foo.app/Contents/MacOS/Foo", std::nullopt},
        {"vpnhelper", std::nullopt},
        {"/", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(appBundle(c.path), c.bundle);
    }
}

TEST(AppBundle, BareNameIsNeverResolvedAgainstTheCurrentDirectory) {
    TempDir dir;
    std::filesystem::create_directories(dir / "Trap.app/Contents/MacOS");
    std::string previous = std::filesystem::current_path().string();
    // From inside Trap.app, a lookup that made "helper" absolute would get a path within a bundle
    // and wrongly report that bundle.
    ASSERT_EQ(chdir((dir / "Trap.app/Contents/MacOS").c_str()), 0);
    auto bundle = appBundle("helper");
    // The old folder is restored before the result is checked. The current directory belongs to
    // the whole process, and this one is about to be deleted with the temporary folder.
    ASSERT_EQ(chdir(previous.c_str()), 0);
    EXPECT_EQ(bundle, std::nullopt);
}

TEST(LaunchDaemonPlist, LabelAndProgram) {
    using Job = AppCatalog::LaunchJob;
    const std::string label = key("Label", "org.example.vpn.daemon");
    struct Case {
        const char *name;
        std::string text;
        std::optional<Job> job;
    };
    // A job needs a label that is not empty and a program. The program is Program if it holds
    // text, otherwise the first argument. The argument list is taken only if all its elements are
    // texts: "/bin/b" followed by an integer gives no job, although the first element alone would
    // do.
    const std::vector<Case> cases = {
        {"first argument only", std::string(F::kVpnDaemonPlist),
         Job{"org.example.vpn.daemon", std::string(F::kVpnHelperPath)}},
        {"Program wins",
         plistDict(label + key("Program", "/bin/a") +
                   "<key>ProgramArguments</key><array><string>/bin/b</string></array>"),
         Job{"org.example.vpn.daemon", "/bin/a"}},
        {"empty Program falls back to the arguments",
         plistDict(label + key("Program", "") +
                   "<key>ProgramArguments</key><array><string>/bin/b</string></array>"),
         Job{"org.example.vpn.daemon", "/bin/b"}},
        {"no label", plistDict(key("Program", "/bin/a")), std::nullopt},
        {"empty label", plistDict(key("Label", "") + key("Program", "/bin/a")), std::nullopt},
        {"arguments not all texts",
         plistDict(label +
                   "<key>ProgramArguments</key><array><string>/bin/b</string><integer>1</integer></array>"),
         std::nullopt},
        {"arguments not a list", plistDict(label + key("ProgramArguments", "/bin/b")), std::nullopt},
        {"empty first argument",
         plistDict(label + "<key>ProgramArguments</key><array><string></string></array>"), std::nullopt},
        {"no program at all", plistDict(label), std::nullopt},
        {"not a property list", "{", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parseLaunchDaemonPlist(c.text), c.job);
    }
}

TEST(SafeMDQueryToken, OnlyPlainTokensReachTheQuery) {
    struct Case {
        std::string text;
        std::optional<std::string> token;
    };
    // The token is placed between double quotes in a Spotlight query, so quotes, backslashes and
    // asterisks, which have a meaning there, are refused rather than escaped. Outer white space is
    // cut first: " \t vpn_helper-2\n" passes, while "two words" does not. Lengths 2 and 128 pass,
    // 1 and 129 fail. Letters outside ASCII and combining marks pass, but the stray byte FF is not
    // valid UTF-8 and fails.
    const std::vector<Case> cases = {
        {"vpnhelperd", "vpnhelperd"},
        {"org.example.vpn", "org.example.vpn"},
        {" \t vpn_helper-2\n", "vpn_helper-2"},
        {"ab", "ab"},
        {"a", std::nullopt},
        {std::string(128, 'x'), std::string(128, 'x')},
        {std::string(129, 'x'), std::nullopt},
        {"Прокси", "Прокси"},
        {"cafe\xCC\x81", "cafe\xCC\x81"},
        {"two words", std::nullopt},
        {"a\"b", std::nullopt},
        {"a\\b", std::nullopt},
        {"a/b", std::nullopt},
        {"a*b", std::nullopt},
        {"a\"||true", std::nullopt},
        {"ab\xFF", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(safeMDQueryToken(c.text), c.token);
    }
}

TEST(CatalogKnows, NamesAndIds) {
    AppCatalog cat = F::baseCatalog();
    // An entry with no paths records a search that found nothing. It must not make the name known.
    cat.fileNameHits["missed"] = {};
    cat.launchd.push_back({"com.acme.agentd", "/opt/acme/runner"});
    struct Case {
        std::string token;
        std::string_view kind;
        bool known;
    };
    // Ids match only as a whole. A name can match the last part of a job's program path
    // ("runner"), the job's full label, or the label's last part after a dot ("agentd"). A tail
    // that does not begin at a dot ("gentd") fails, and so does a different letter case. A bundle
    // id looked up as a name is not found either.
    const std::vector<Case> cases = {
        {"org.example.vpn", kLookupId, true}, {"org.example", kLookupId, false},
        {"vpnhelper", kLookupName, true},     {"missed", kLookupName, false},
        {"runner", kLookupName, true},        {"com.acme.agentd", kLookupName, true},
        {"agentd", kLookupName, true},        {"gentd", kLookupName, false},
        {"VPNHELPER", kLookupName, false},    {"org.example.vpn", kLookupName, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.token);
        EXPECT_EQ(catalogKnows(c.token, c.kind, cat), c.known);
    }
}

TEST(ScanAppDir, FindsBundlesUpToTwoFoldersDown) {
    TempDir dir;
    TunnelTest::makeApp(dir / "Top.app", "Top", "org.top");
    TunnelTest::makeApp(dir / "a/b/Deep.app", "Deep", "org.deep");
    // The scan below starts at depth 0 with a limit of 2: "a" is depth 1 and "a/b" depth 2, so
    // "a/b/c" is no longer opened.
    TunnelTest::makeApp(dir / "a/b/c/TooDeep.app", "TooDeep", "org.toodeep");
    TunnelTest::makeApp(dir / ".hidden/Hidden.app", "Hidden", "org.hidden");
    // A bundle ends the descent, so an app packed inside another one is not listed by the scan.
    TunnelTest::makeApp(dir / "Top.app/Contents/Frameworks/Inner.app", "Inner", "org.inner");
    std::filesystem::create_directories(dir / "Broken.app/Contents/Nested.app");
    TunnelTest::makeApp(dir / "NoId.app", "NoId", "");
    TunnelTest::writeFile(dir / "File.app", "not a folder");
    // This gives Deep.app a second path, "link/b/Deep.app", at the same depth as the first.
    std::filesystem::create_directory_symlink(dir / "a", dir / "link");

    AppCatalog cat;
    scanAppDir(dir.path(), 0, 2, cat);
    std::set<std::string> ids;
    for (const auto &[id, entry] : cat.byBundleId)
        ids.insert(id);
    // The two paths of Deep.app share one id and so make one entry here, while the plists map is
    // keyed by path and holds both.
    EXPECT_EQ(ids, (std::set<std::string>{"org.top", "org.deep"}));
    EXPECT_TRUE(cat.plists.count(dir / "a/b/Deep.app"));
    // A bundle without an id cannot be found by id, but its property list is still kept under its
    // path.
    EXPECT_EQ(cat.plists[dir / "NoId.app"], (AppCatalog::PlistEntry{"NoId", ""}));
    EXPECT_TRUE(cat.plists.count(dir / "link/b/Deep.app")); // folder links are followed
    // The scan of folders fills neither of these two; names and launch jobs get into a catalog by
    // other steps.
    EXPECT_TRUE(cat.fileNameHits.empty());
    EXPECT_TRUE(cat.launchd.empty());
}

// The disk catalog cache and its roots are shared by the whole process. Each test points them at
// its own temporary folders and puts them back afterwards.
class DiskCatalogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Setting the roots is followed by a reset, so that the next load builds from these
        // folders and does not return a catalog kept from an earlier test.
        DiskCatalogCache::setRootsForTesting(CatalogRoots{{apps.path()}, {jobs.path()}});
        DiskCatalogCache::resetForTesting();
    }
    void TearDown() override {
        // The roots go back before the temporary folders, which are members, are deleted.
        DiskCatalogCache::setRootsForTesting(std::nullopt);
        DiskCatalogCache::resetForTesting();
    }
    TempDir apps;
    TempDir jobs;
};

TEST_F(DiskCatalogTest, RebuiltOnlyAfterSixHundredSeconds) {
    TunnelTest::makeApp(apps / "First.app", "First", "org.first");
    // The time is an argument of load(), so ten minutes pass here without any waiting.
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(DiskCatalogCache::load(t0).byBundleId.count("org.first"));

    TunnelTest::makeApp(apps / "Second.app", "Second", "org.second");
    // Second.app is already on the disk, so its absence shows that the kept catalog was returned.
    EXPECT_FALSE(DiskCatalogCache::load(t0 + std::chrono::seconds(599)).byBundleId.count("org.second"));
    // A time before the build gives an age of minus 5 seconds, which counts as fresh and does not
    // cause a rebuild.
    EXPECT_FALSE(DiskCatalogCache::load(t0 - std::chrono::seconds(5)).byBundleId.count("org.second"));
    // The limit is inclusive: at an age of exactly 600 seconds the folders are read again.
    EXPECT_TRUE(DiskCatalogCache::load(t0 + std::chrono::seconds(600)).byBundleId.count("org.second"));
}

TEST_F(DiskCatalogTest, ReadsLaunchdJobFiles) {
    TunnelTest::writeFile(jobs / "a.plist", TunnelTest::launchJobPlist("org.a.daemon", "/opt/a/bin/a"));
    TunnelTest::writeFile(jobs / "b.txt", TunnelTest::launchJobPlist("org.b", "/opt/b"));
    TunnelTest::writeFile(jobs / "c.plist", "not a plist");
    TunnelTest::writeFile(jobs / "d.plist", plistDict(key("Program", "/opt/d")));
    // The pipe and the link to /dev/zero carry the right suffix, so only a check of the file type
    // keeps the load from hanging on them.
    ASSERT_EQ(mkfifo((jobs / "e.plist").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", jobs / "f.plist");

    auto cat = DiskCatalogCache::load(std::chrono::steady_clock::now());
    // Only a.plist is left: b.txt has the wrong suffix, c.plist does not parse and d.plist has no
    // label. One bad file does not spoil the others.
    EXPECT_EQ(cat.launchd, (std::vector<AppCatalog::LaunchJob>{{"org.a.daemon", "/opt/a/bin/a"}}));
}

TEST(AppLookupCache, MissesLastNinetySecondsHitsSixHours) {
    AppLookupCache::clear();
    const auto t0 = std::chrono::steady_clock::now();
    // An empty list is a remembered miss and gets the short lifetime; a list with paths gets the
    // long one.
    AppLookupCache::store("name:miss", {}, t0);
    AppLookupCache::store("id:hit", {"/Applications/X.app"}, t0);

    // An empty list means "searched, nothing found", while no value means "not remembered, search
    // again". Callers have to keep the two apart. The last second of the lifetime still counts.
    EXPECT_EQ(AppLookupCache::get("name:miss", t0 + std::chrono::seconds(90)), std::vector<std::string>{});
    EXPECT_EQ(AppLookupCache::get("name:miss", t0 + std::chrono::seconds(91)), std::nullopt);
    // At t0 the entry would be within its 90 seconds again, so only its removal by the call before
    // explains the missing value.
    EXPECT_EQ(AppLookupCache::get("name:miss", t0), std::nullopt); // the expired entry was removed

    // Six hours are 6 x 3600 = 21600 seconds, again with the last second included.
    EXPECT_EQ(AppLookupCache::get("id:hit", t0 + std::chrono::seconds(21600)),
              std::vector<std::string>{"/Applications/X.app"});
    EXPECT_EQ(AppLookupCache::get("id:hit", t0 + std::chrono::seconds(21601)), std::nullopt);
    EXPECT_EQ(AppLookupCache::get("name:unknown", t0), std::nullopt);
}

// Loads run against an empty disk catalog and a recording Spotlight stand-in.
class SpotlightTest : public ::testing::Test {
protected:
    void SetUp() override {
        DiskCatalogCache::setRootsForTesting(CatalogRoots{{disk.path()}, {disk.path()}});
        DiskCatalogCache::resetForTesting();
        // Without this a lookup remembered by an earlier test could answer a token, and the search
        // that a test expects would not happen.
        resetSpotlightTest();
    }
    void TearDown() override {
        // The installed hook holds a pointer to this fixture, so it has to be removed before the
        // fixture is destroyed.
        resetSpotlightTest();
        DiskCatalogCache::setRootsForTesting(std::nullopt);
        DiskCatalogCache::resetForTesting();
    }

    // Answers from `answers` (query -> output), empty for the rest; records the queries.
    void hook(std::map<std::string, std::string> answers = {}) {
        // The answers are copied into the hook, because it outlives this call.
        setSpotlightSearchForTesting([this, answers](std::string query) {
            // Searches of one load run at the same time, so the shared list needs the lock. Tests
            // read it without the lock once loadCatalog has returned.
            std::lock_guard queryGuard(queriesLock);
            queries.push_back(query);
            auto it = answers.find(query);
            return it == answers.end() ? std::string() : it->second;
        });
    }

    // These are the bare tokens recorded by the catalog code, not the full query texts in queries.
    // They add up over several loads until the next reset.
    std::vector<std::string> tokens() { return spotlightTokensForTesting(); }

    TempDir disk;
    std::mutex queriesLock;
    std::vector<std::string> queries;
};

TEST_F(SpotlightTest, RepeatedLoadsSearchEachTokenOnce) {
    hook();
    // The repeated name within a load is merged. The hook finds nothing, so each token is
    // remembered as a miss, and loads two to five are answered from the lookup cache.
    for (int i = 0; i < 5; ++i)
        loadCatalog({"vpnhelperd", "sampleagent", "vpnhelperd"}, {"org.example.vpnlookup"}, {});
    auto recorded = tokens();
    // Parallel searches have no fixed order, so both lists are sorted before they are compared.
    std::sort(recorded.begin(), recorded.end());
    EXPECT_EQ(recorded, (std::vector<std::string>{"org.example.vpnlookup", "sampleagent", "vpnhelperd"}));
    std::sort(queries.begin(), queries.end());
    // Names and ids are looked up by different Spotlight attributes. The "c" after the closing
    // quote makes the comparison ignore letter case.
    EXPECT_EQ(queries, (std::vector<std::string>{"kMDItemCFBundleIdentifier == \"org.example.vpnlookup\"c",
                                                 "kMDItemFSName == \"sampleagent\"c",
                                                 "kMDItemFSName == \"vpnhelperd\"c"}));
}

TEST_F(SpotlightTest, KnownPathAnswersTheNameWithoutSearching) {
    hook();
    for (int i = 0; i < 2; ++i) {
        // The last part of the given path equals the wanted name, so the path itself is the answer
        // and no search is needed in either round.
        auto cat = loadCatalog({"vpnhelperd"}, {}, {"/tmp/vpnhelperd"});
        EXPECT_EQ(cat.fileNameHits["vpnhelperd"], std::vector<std::string>{"/tmp/vpnhelperd"});
    }
    EXPECT_TRUE(tokens().empty());
}

TEST_F(SpotlightTest, UnsafeOrBundledTokensAreNeverSearched) {
    hook();
    // Only "  spaced\t" is left, and it is recorded in its trimmed form. The length of 129, the
    // inner space, the quotes, the slash and the asterisk each rule a token out, and the path into
    // a bundle causes no search either.
    loadCatalog({"x", std::string(129, 'y'), "a b", "a\"b", "a/b", "a*b", "  spaced\t",
                 "/Applications/Open Example/Open Example.app/Contents/MacOS/OpenExample"},
                {"org.example.x\"c || true"}, {});
    EXPECT_EQ(tokens(), std::vector<std::string>{"spaced"});
}

TEST_F(SpotlightTest, AtMostSixteenSearchesPerLoadOwnersFirst) {
    hook();
    std::vector<std::string> helpers;
    // Twenty names and one id make 21 tokens, five more than one load may search.
    for (int i = 0; i < 20; ++i)
        helpers.push_back("helper" + std::to_string(100 + i));
    loadCatalog(helpers, {"org.example.late"}, {});
    auto recorded = tokens();
    ASSERT_EQ(recorded.size(), kMaxSpotlightSearches);
    std::sort(recorded.begin(), recorded.end());
    // The names take all 16 places in the order given, helper100 to helper115, so the id has to
    // wait even though it is the only one.
    EXPECT_EQ(recorded, std::vector<std::string>(helpers.begin(), helpers.begin() + 16));

    // The next load takes the ones that were cut.
    loadCatalog(helpers, {"org.example.late"}, {});
    // The first 16 are remembered misses now and take up no places. The recorder goes on from the
    // first load, so the five new tokens start at index 16.
    auto second = tokens();
    EXPECT_EQ(
        std::set<std::string>(second.begin() + 16, second.end()),
        (std::set<std::string>{"helper116", "helper117", "helper118", "helper119", "org.example.late"}));
}

TEST_F(SpotlightTest, AnswersFillTheCatalog) {
    // This folder is not one of the disk roots, so these bundles can get into the catalog only
    // through the search answers.
    TempDir found;
    const std::string outer = found / "Outer.app";
    const std::string nested = outer + "/Contents/Frameworks/Nested.app";
    TunnelTest::makeApp(outer, "Outer", "org.outer");
    TunnelTest::makeApp(nested, "Nested", "org.outer.nested");
    // Answers are read line by line. Spaces, tabs and carriage returns around a line are cut, and
    // empty lines and lines that are not absolute paths are dropped, so the four lines of the
    // first answer leave two paths.
    hook({
        {"kMDItemFSName == \"nestedtool\"c",
         "  " + nested + "/Contents/MacOS/nestedtool\t\r\nnot a path\n\n/opt/other/nestedtool\n"},
        {"kMDItemCFBundleIdentifier == \"org.outer.nested\"c", nested + "\n"},
    });
    auto cat = loadCatalog({"nestedtool"}, {"org.outer.nested"}, {});
    // The path under /opt lies in no bundle but is kept as a hit for the name.
    EXPECT_EQ(cat.fileNameHits["nestedtool"],
              (std::vector<std::string>{nested + "/Contents/MacOS/nestedtool", "/opt/other/nestedtool"}));
    // By name a nested path maps to the outer bundle; by id the nested bundle is added under its own path.
    EXPECT_EQ(cat.byBundleId["org.outer"].path, outer);
    EXPECT_EQ(cat.byBundleId["org.outer.nested"].path, nested);

    // A remembered answer fills the next catalog without a search.
    auto again = loadCatalog({"nestedtool"}, {"org.outer.nested"}, {});
    // One name and one id were searched by the first load, and the second added nothing.
    EXPECT_EQ(tokens().size(), 2u);
    EXPECT_EQ(again.byBundleId, cat.byBundleId);
}

TEST_F(SpotlightTest, RememberedMissStillCreatesAnEmptyNameEntry) {
    hook();
    loadCatalog({"ghostd"}, {}, {});
    auto cat = loadCatalog({"ghostd"}, {}, {});
    // The key has to be tested first, and as an assertion: the [] on the next line would itself
    // create a missing entry and hide the failure.
    ASSERT_TRUE(cat.fileNameHits.count("ghostd"));
    EXPECT_TRUE(cat.fileNameHits["ghostd"].empty());
    EXPECT_EQ(tokens().size(), 1u);
}

TEST_F(SpotlightTest, WithoutTheHookNothingIsRecordedAndNoToolRuns) {
    // No search hook: the real tool is used only where it exists, and nothing piles up in the recorder.
    for (int i = 0; i < 3; ++i) {
        // The reset also empties the lookup cache, so each round has to look the tokens up afresh
        // instead of using a remembered answer.
        resetSpotlightTest();
        loadCatalog({"realtoold"}, {"org.example.real"}, {});
    }
    EXPECT_TRUE(tokens().empty());
    // The outcome can be foretold only where the tool is missing: the name is then remembered as a
    // miss. With the tool present it depends on the computer's own files.
    if (::access("/usr/bin/mdfind", X_OK) != 0) {
        EXPECT_EQ(AppLookupCache::get("name:realtoold", std::chrono::steady_clock::now()),
                  std::vector<std::string>{});
    }
}

TEST_F(SpotlightTest, ResetClearsHooksAndLookupCache) {
    hook();
    loadCatalog({"onced"}, {}, {});
    resetSpotlightTest();
    EXPECT_FALSE(hasSpotlightSearchForTesting());
    EXPECT_TRUE(spotlightTokensForTesting().empty());
    // No value, rather than an empty list, shows that even the miss has been forgotten.
    EXPECT_EQ(AppLookupCache::get("name:onced", std::chrono::steady_clock::now()), std::nullopt);
}

TEST_F(SpotlightTest, KnownPathInsideABundleIsIngested) {
    TempDir found;
    const std::string app = found / "Known.app";
    TunnelTest::makeApp(app, "Known", "org.known");
    hook();
    // The path is taken in before the id is looked up: its enclosing bundle is read and brings
    // org.known into the catalog.
    auto cat = loadCatalog({}, {"org.known"}, {app + "/Contents/MacOS/known"});
    EXPECT_EQ(cat.byBundleId["org.known"], (AppCatalog::BundleEntry{"Known", app}));
    // The name is filed under the last part of the path, although this load asked for no names.
    EXPECT_EQ(cat.fileNameHits["known"], std::vector<std::string>{app + "/Contents/MacOS/known"});
    EXPECT_TRUE(tokens().empty()); // the id is known now
}

TEST_F(SpotlightTest, SearchesOfOneLoadRunTogether) {
    // Each search waits until all three have started; run one after another they would each give up.
    std::mutex m;
    std::condition_variable cv;
    int started = 0;
    // The hook uses these locals by reference, so the searches must be over when loadCatalog
    // returns.
    std::atomic<bool> allTogether{true};
    setSpotlightSearchForTesting([&](std::string) {
        std::unique_lock lock(m);
        ++started;
        cv.notify_all();
        // Waiting releases the lock, which lets the other searches enter and count themselves. The
        // ten-second limit turns a load that searches one by one into a failed test instead of a
        // hang.
        if (!cv.wait_for(lock, std::chrono::seconds(10), [&] { return started >= 3; }))
            allTogether = false;
        return std::string();
    });
    loadCatalog({"firstd", "secondd"}, {"org.example.third"}, {});
    EXPECT_EQ(started, 3);
    EXPECT_TRUE(allTogether);
}
