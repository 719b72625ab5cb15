// Readers of netstat, lsof and ps output, the unit mapping and the path tests.
#include "networks/TunnelReaders.h"
#include "networks/TunnelFixtures.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <set>

using namespace Networks;
namespace F = Networks::Fixtures;

namespace {

// Keeps the order and repeats of the input, so comparing the result with a vector also checks row
// order and count, while a test that doesn't care about either turns it into a set first.
std::vector<int64_t> unitsOf(const std::vector<UtunSocket> &sockets) {
    std::vector<int64_t> units;
    for (const auto &s : sockets)
        units.push_back(s.unit);
    return units;
}

// The pointer goes into the caller's vector and holds only while that vector lives unchanged. A
// null result means no socket has the unit.
const UtunSocket *firstWithUnit(const std::vector<UtunSocket> &sockets, int64_t unit) {
    for (const auto &s : sockets) {
        if (s.unit == unit)
            return &s;
    }
    return nullptr;
}

} // namespace

TEST(ParseUtunControl, ReadsUnitPidAndHintOfEveryRow) {
    auto sockets = parseUtunControl(F::kKernelControlText);
    // Must stop the test on a mismatch: the loop below indexes `sockets` by the eight expected
    // rows and would read past the end of a shorter result.
    ASSERT_EQ(unitsOf(sockets), (std::vector<int64_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    struct Row {
        std::optional<int64_t> pid;
        std::optional<std::string> hint;
    };
    const std::vector<Row> expected = {
        {100, std::nullopt}, {200, "identityservices"}, {201, std::nullopt},          {202, std::nullopt},
        {300, "Client"},     {400, "vpnhelper"},        {std::nullopt, std::nullopt}, {500, "leftover"},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // Row 0 holds unit 1, so the trace shows the unit number rather than the index.
        SCOPED_TRACE(i + 1);
        EXPECT_EQ(sockets[i].pid, expected[i].pid);
        EXPECT_EQ(sockets[i].procHint, expected[i].hint);
    }
}

TEST(ParseUtunControl, TakesOnlySocketRowsOfTheUtunControl) {
    struct Case {
        const char *name;
        std::string text;
        std::vector<int64_t> units;
    };
    // The unit is the second word before the control name, whatever the number of columns: "... 0
    // 4 5 com.apple.net.utun_control" gives 4, with 5 as the id. Without the end of the sockets
    // section, the module row would pass by the same count as unit 524288. In the tab case
    // everything before the name is one single word, so no unit can be found.
    const std::vector<Case> cases = {
        {"no sockets section", std::string(F::kNoKernelControlText), {}},
        {"kctl row before any header",
         "kctl 0 0 1 0 0 0 a:9 00182 0 0 0 0 1 0 0 4 5 com.apple.net.utun_control\n",
         {4}},
        {"other control", "Active kernel control sockets\nkctl 0 0 1 0 a:9 3 5 com.apple.net.other\n", {}},
        {"row without kctl only inside the section",
         "x 0 0 a:9 3 5 com.apple.net.utun_control\nActive kernel control sockets\n"
         "x 0 0 a:9 6 5 com.apple.net.utun_control\n",
         {6}},
        {"module section ends the sockets",
         "Active kernel control sockets\nRegistered kernel control modules\n"
         "       5       29        8   524288   524288 com.apple.net.utun_control\n",
         {}},
        {"unit or id not a number",
         "kctl 0 0 a:9 3x 5 com.apple.net.utun_control\nkctl 0 0 a:9 3 y com.apple.net.utun_control\n",
         {}},
        {"tabs do not separate words", "kctl\t0\t0\t3\t5 com.apple.net.utun_control\n", {}},
        {"CR LF and Unicode line breaks",
         "kctl 0 0 a:1 1 5 com.apple.net.utun_control\r\nkctl 0 0 b:2 2 5 "
         "com.apple.net.utun_control\u2028kctl 0 0 c:3 3 5 com.apple.net.utun_control",
         {1, 2, 3}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(unitsOf(parseUtunControl(c.text)), c.units);
    }
}

TEST(ParseUtunControl, OwnerIsTheLastNamePidWord) {
    // The search for an owner runs back from the unit. "c:" has no number and "b:x" has an
    // unreadable one, so both are passed over and "a:1" supplies name and pid. The second row has
    // no such word at all, yet still yields a socket; its "+7" shows that a signed unit is read.
    auto sockets = parseUtunControl("kctl 0 0 a:1 b:x c: 9 5 com.apple.net.utun_control\n"
                                    "kctl 0 0 +7 5 com.apple.net.utun_control\n");
    ASSERT_EQ(sockets.size(), 2u);
    EXPECT_EQ(sockets[0].unit, 9);
    EXPECT_EQ(sockets[0].pid, 1);
    EXPECT_EQ(sockets[0].procHint, "a");
    EXPECT_EQ(sockets[1].unit, 7);
    EXPECT_EQ(sockets[1].pid, std::nullopt);
}

TEST(ParseUtunControl, ProcessHintLosesControlCharacters) {
    // Only the ESC and BEL bytes go; the printable rest of the escape sequence stays in the hint.
    // The pid after the colon is read as usual.
    auto sockets = parseUtunControl("kctl 0 0 \x1b]0;evil\x07name:42 3 5 com.apple.net.utun_control\n");
    ASSERT_EQ(sockets.size(), 1u);
    EXPECT_EQ(sockets[0].pid, 42);
    EXPECT_EQ(sockets[0].procHint, "]0;evilname");
}

TEST(ParseUtunControlUnit, ReadsTheUnitAfterTheControlName) {
    struct Case {
        std::string line;
        std::optional<int64_t> unit;
    };
    // The word must be exactly "unit" in lower case, followed by white space and ASCII digits. A
    // match without digits doesn't end the search: in "unit x unit 9" the second one gives 9. A
    // no-break space counts as white space, but an Arabic digit isn't a digit, and a number beyond
    // 64 bits gives no unit instead of a clamped one.
    const std::vector<Case> cases = {
        {"n[ctl com.apple.net.utun_control id 5 unit 1]", 1},
        {"[ctl com.apple.net.utun_control id 5 unit\t 12]", 12},
        {"n[ctl com.apple.net.other id 5 unit 1]", std::nullopt},
        {"n[ctl com.apple.net.utun_control id 5]", std::nullopt},
        {"n[ctl com.apple.net.utun_control units 3]", std::nullopt},
        {"n[ctl com.apple.net.utun_control unit 99999999999999999999]", std::nullopt},
        {"n[ctl com.apple.net.utun_control Unit 4]", std::nullopt},
        {"n[ctl com.apple.net.utun_control unit x unit 9]", 9},
        {"n[ctl com.apple.net.utun_control unit\u00a07]", 7},
        {"n[ctl com.apple.net.utun_control unit \u0663]", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(parseUtunControlUnit(c.line), c.unit);
    }
}

TEST(ParseLsof, FieldFormKeepsThePidForSeveralUnits) {
    auto sockets = parseLsof(F::kLsofFieldText);
    auto units = unitsOf(sockets);
    // Compared as a set, so this test doesn't depend on the order of the sockets. Unit 6 is absent
    // from the expected units.
    EXPECT_EQ(std::set<int64_t>(units.begin(), units.end()), (std::set<int64_t>{1, 2, 3, 4, 5, 7, 8}));
    // Pid 986 appears for five units: one process line applies to each name line after it until
    // the next process line.
    const std::map<int64_t, int64_t> pids = {{1, 957}, {2, 986}, {3, 986}, {4, 986},
                                             {5, 300}, {7, 986}, {8, 986}};
    for (auto [unit, pid] : pids) {
        SCOPED_TRACE(unit);
        const UtunSocket *s = firstWithUnit(sockets, unit);
        // Ends the test before the null pointer would be dereferenced below.
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->pid, pid);
        EXPECT_EQ(s->procHint, std::nullopt);
    }
}

TEST(ParseLsof, TableFormTakesPidFromTheRow) {
    auto sockets = parseLsof(F::kLsofTableText);
    ASSERT_EQ(sockets.size(), 2u);
    EXPECT_EQ(*firstWithUnit(sockets, 1), (UtunSocket{1, 957, std::nullopt}));
    EXPECT_EQ(*firstWithUnit(sockets, 5), (UtunSocket{5, 300, std::nullopt}));
}

TEST(ParseLsof, FirstOccurrenceOfAUnitWins) {
    // Two processes name unit 3. The entry of pid 10 stays and that of pid 20 is dropped, so a
    // unit never ends up with two owners.
    auto sockets = parseLsof("p10\nn[ctl com.apple.net.utun_control id 5 unit 3]\n"
                             "p20\nn[ctl com.apple.net.utun_control id 5 unit 3]\n");
    ASSERT_EQ(sockets.size(), 1u);
    EXPECT_EQ(sockets[0].pid, 10);
}

TEST(ParseLsof, UnreadableProcessLineDoesNotLendThePreviousPid) {
    // A process line replaces the current pid even when its number can't be read. If 10 were kept,
    // units 2 and 3 would be blamed on a process that doesn't hold them. The first bad pid is too
    // large for 64 bits, the second has no digits.
    auto sockets = parseLsof("p10\nn[ctl com.apple.net.utun_control id 5 unit 1]\n"
                             "p99999999999999999999\nn[ctl com.apple.net.utun_control id 5 unit 2]\n"
                             "pabc\nn[ctl com.apple.net.utun_control id 5 unit 3]\n");
    ASSERT_EQ(sockets.size(), 3u);
    EXPECT_EQ(sockets[0].pid, 10);
    EXPECT_EQ(sockets[1].pid, std::nullopt);
    EXPECT_EQ(sockets[2].pid, std::nullopt);
}

TEST(ParseLsof, NameLineBeforeAnyProcessHasNoPid) {
    // The text has no line break at its end, and its last line still counts.
    auto sockets = parseLsof("n[ctl com.apple.net.utun_control id 5 unit 6]");
    ASSERT_EQ(sockets.size(), 1u);
    EXPECT_EQ(sockets[0], (UtunSocket{6, std::nullopt, std::nullopt}));
    EXPECT_TRUE(parseLsof("").empty());
}

TEST(ParsePS, KeepsPathsWithSpacesAndDropsUnreadableRows) {
    auto rows = parsePS(F::kPsText);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], (ProcessRef{300, "alice", std::string(F::kOpenExampleProgram)}));
    EXPECT_EQ(rows[1], (ProcessRef{400, "root", "vpnhelper"}));
    EXPECT_EQ(rows[2].comm, "/usr/libexec/identityservicesd");

    // The header and "x1" fail as pids, and the row of 12 has no command, which leaves 13 and -4.
    // Runs of spaces inside a command shrink to one, so "/a  b   c" becomes "/a b c"; a negative
    // pid is kept because it is a readable number.
    auto odd = parsePS("  PID USER COMM\n 12 bob\n 13 bob /a  b   c\nx1 bob y\n-4 bob z\n");
    ASSERT_EQ(odd.size(), 2u);
    EXPECT_EQ(odd[0], (ProcessRef{13, "bob", "/a b c"}));
    EXPECT_EQ(odd[1].pid, -4);
}

TEST(ParsePS, CommandLosesControlCharacters) {
    auto rows = parsePS("5 root /opt/\x1b[2Jevil\x7f name\n");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].comm, "/opt/[2Jevil name");
}

TEST(MapUtunUnits, FindsTheSingleFittingOffset) {
    auto all = F::utunList();
    struct Case {
        const char *name;
        std::vector<int64_t> units;
        std::vector<std::string> tunnels;
        std::map<int64_t, std::string> expected;
    };
    // An offset is the unit minus the number in the tunnel's name, and it fits when every unit
    // lands on a listed tunnel. Units 3 and 5 on utun1 and utun3 fit only with 2. Units 5 and 6 on
    // the full list fit with 1 (utun4, utun5) and also with 2 (utun3, utun4), so nothing is
    // mapped: an uncertain answer is given as an empty map, never as a guess.
    const std::vector<Case> cases = {
        {"eight units onto utun0-7",
         {1, 2, 3, 4, 5, 6, 7, 8},
         all,
         {{1, "utun0"},
          {2, "utun1"},
          {3, "utun2"},
          {4, "utun3"},
          {5, "utun4"},
          {6, "utun5"},
          {7, "utun6"},
          {8, "utun7"}}},
        {"offset 0", {4, 5}, {"utun4", "utun5"}, {{4, "utun4"}, {5, "utun5"}}},
        {"offset 2", {3, 5}, {"utun1", "utun3"}, {{3, "utun1"}, {5, "utun3"}}},
        {"ambiguous", {5, 6}, all, {}},
        {"IPv4 tunnels only", {1, 2, 3, 4, 5, 6, 7, 8}, {"utun4", "utun5"}, {}},
        {"missing unit still unique",
         {1, 2, 3, 4, 5, 7, 8},
         all,
         {{1, "utun0"}, {2, "utun1"}, {3, "utun2"}, {4, "utun3"}, {5, "utun4"}, {7, "utun6"}, {8, "utun7"}}},
        {"duplicate units", {5, 5, 6, 6}, {"utun4", "utun5"}, {{5, "utun4"}, {6, "utun5"}}},
        {"non-canonical names ignored",
         {3},
         {"utun01", "utun+1", "utunX", "en0", "utun", "utun1"},
         {{3, "utun1"}}},
        {"no units", {}, all, {}},
        {"no tunnels", {1}, {"en0"}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mapUtunUnits(c.units, c.tunnels), c.expected);
    }
}

TEST(MapUtunUnits, BogusHugeUnitsNeitherOverflowNorLoop) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    auto all = F::utunList();
    // Bounds this wide would take ages to walk one offset at a time.
    EXPECT_TRUE(mapUtunUnits({1, kMax}, all).empty());
    EXPECT_TRUE(mapUtunUnits({kMin, 5}, all).empty());
    EXPECT_TRUE(mapUtunUnits({kMin}, {"utun5"}).empty()); // kMin - 5 does not fit in 64 bits
    // The distance between these units is about twice the largest int64_t, so even subtracting one
    // from the other would overflow.
    EXPECT_TRUE(mapUtunUnits({kMin, kMax}, {"utun0", "utun9223372036854775807"}).empty());
    // A huge unit isn't refused for its size: kMax minus 0 fits in 64 bits and is the single
    // possible offset.
    EXPECT_EQ(mapUtunUnits({kMax}, {"utun0"}), (UnitMap{{kMax, "utun0"}}));
}

TEST(IsAppleSystem, SystemPathsAndDaemonNames) {
    struct Case {
        std::string text;
        bool system;
    };
    // Either the location or the last path component is enough: /opt/tools/rapportd counts by its
    // name alone, with or without a trailing slash. Outer white space is ignored and case matters.
    // Not all of /usr counts, as /usr/lib/foo shows.
    const std::vector<Case> cases = {
        {"/usr/libexec/identityservicesd", true},
        {"identityservicesd", true},
        {"identityservices", true},
        {"rapportd", true},
        {"  /System/Library/x\t", true},
        {"/sbin/launchd", true},
        {"/opt/tools/rapportd", true},
        {"/opt/tools/rapportd/", true},
        {"vpnhelper", false},
        {std::string(F::kOpenExampleProgram), false},
        {"/usr/lib/foo", false},
        {"RAPPORTD", false},
        {"", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(isAppleSystem(c.text), c.system);
    }
}

TEST(AppSupportRoot, ProductFolderOfAPath) {
    struct Case {
        std::string path;
        std::optional<std::string> root;
    };
    const std::string example = "/Library/Application Support/ExampleVPN";
    // The root is the folder directly below "Application Support", so a helper and an agent of one
    // product share it. Dots and double slashes are resolved first; otherwise "x/../ExampleVPN"
    // would give "x". Relative paths, hidden folders and a path that ends at "Application Support"
    // have no root.
    const std::vector<Case> cases = {
        {std::string(F::kVpnHelperPath), example},
        {std::string(F::kVpnAgentPath), example},
        {"/Library/Application Support/ExampleVPN", example},
        {"/Library/Application Support/x/../ExampleVPN/./bin//vpnhelper", example},
        {"/Users/a/Library/Application Support/P/bin", "/Users/a/Library/Application Support/P"},
        {"/Applications/Example.app/Contents/MacOS/x", std::nullopt},
        {"/Library/Application Support", std::nullopt},
        {"/Library/Application Support/.hidden/bin", std::nullopt},
        {"Library/Application Support/ExampleVPN/bin", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(appSupportRoot(c.path), c.root);
    }
}

TEST(PathText, StandardizeAndComponents) {
    EXPECT_EQ(standardizePath("/a/./b/../c/"), "/a/c");
    EXPECT_EQ(standardizePath("/../a"), "/a");
    // The first ".." cancels "a". The second has nothing left to cancel and must stay in a
    // relative path, whereas above the root of an absolute one it disappears.
    EXPECT_EQ(standardizePath("a/../../b"), "../b");
    EXPECT_EQ(lastPathComponent("/a/b.app/"), "b.app");
    EXPECT_EQ(lastPathComponent("/"), "/");
    EXPECT_EQ(lastPathComponent("name"), "name");
    EXPECT_EQ(pathExtension("/x/Foo.app"), "app");
    // A leading dot marks a hidden name, not an extension.
    EXPECT_EQ(pathExtension("/x/.app"), "");
    EXPECT_EQ(fileStem("/x/Foo.Bar.app"), "Foo.Bar");
}

TEST(ReadDecimal, SignDigitsAndRange) {
    EXPECT_EQ(readDecimal("+12"), 12);
    // The lowest value has a magnitude one above the highest, so a reader that collects the digits
    // as a positive int64_t and negates at the end would fail here.
    EXPECT_EQ(readDecimal("-9223372036854775808"), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(readDecimal("9223372036854775808"), std::nullopt);
    // The whole text must be the number: spaces, fractions, a lone sign and non-ASCII digits are
    // refused, not partly read.
    for (const char *bad : {"", "+", "-", "1 ", " 1", "1.0", "0x1", "١"})
        EXPECT_EQ(readDecimal(bad), std::nullopt) << bad;
}
