// The Linux command source: recorded `ip -j` outputs rendered into the shapes the route parsers read,
// the command lines it builds, the tools it never starts, and one live reading of this machine.
#include "networks/LinuxRoutes.h"
#include "networks/CommandSource.h"
#include "networks/Snapshot.h"
#include "networks/ToolParsers.h"
#include "platform/SystemTools.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <mutex>
#include <sstream>

using namespace Networks;
using namespace Networks::LinuxRoutes;

namespace {

// `ip -j -4 route show default` on a machine with one uplink.
constexpr std::string_view kOneDefault =
    R"([{"dst":"default","gateway":"192.0.2.1","dev":"eth0","flags":[]}])";

// `ip -j -4 route show default` with wired and Wi-Fi uplinks (NetworkManager metrics).
constexpr std::string_view kTwoDefaults =
    R"([{"dst":"default","gateway":"192.168.50.1","dev":"wlp2s0","protocol":"dhcp","metric":600,"flags":[]},)"
    R"({"dst":"default","gateway":"192.168.1.1","dev":"enp3s0","protocol":"dhcp","metric":100,"flags":[]}])";

// `ip -j -4 route get 1.1.1.1`.
constexpr std::string_view kRouteGet =
    R"([{"dst":"1.1.1.1","gateway":"192.168.1.1","dev":"enp3s0","prefsrc":"192.168.1.23","flags":[],"uid":0,"cache":[]}])";

// `ip -j -4 route show table all` with a WireGuard policy-routing default (wg-quick's table 51820),
// two uplinks, a static route, an unreachable route and the local table.
constexpr std::string_view kTableAll =
    R"([{"dst":"default","dev":"wg0","table":"51820","scope":"link","flags":[]},)"
    R"({"dst":"default","gateway":"192.168.1.1","dev":"enp3s0","protocol":"dhcp","metric":100,"flags":[]},)"
    R"({"dst":"default","gateway":"192.168.50.1","dev":"wlp2s0","protocol":"dhcp","metric":600,"flags":[]},)"
    R"({"dst":"10.20.0.0/24","gateway":"192.168.1.254","dev":"enp3s0","protocol":"static","flags":[]},)"
    R"({"type":"unreachable","dst":"10.99.0.0/16","flags":[]},)"
    R"({"dst":"192.168.1.0/24","dev":"enp3s0","protocol":"kernel","scope":"link","prefsrc":"192.168.1.23","flags":[]},)"
    R"({"dst":"192.168.50.0/24","dev":"wlp2s0","protocol":"kernel","scope":"link","prefsrc":"192.168.50.7","flags":[]},)"
    R"({"type":"local","dst":"10.7.0.2","dev":"wg0","table":"local","protocol":"kernel","scope":"host","prefsrc":"10.7.0.2","flags":[]},)"
    R"({"type":"local","dst":"127.0.0.0/8","dev":"lo","table":"local","protocol":"kernel","scope":"host","prefsrc":"127.0.0.1","flags":[]},)"
    R"({"type":"broadcast","dst":"192.168.1.255","dev":"enp3s0","table":"local","protocol":"kernel","scope":"link","prefsrc":"192.168.1.23","flags":[]}])";

// `ip -j -4 route show table all default dev wg0`: ip leaves "dev" out when it filtered by it.
constexpr std::string_view kWgDefault = R"([{"dst":"default","table":"51820","scope":"link","flags":[]}])";

// /proc/net/route of the same machine (main table only; "*" is the unreachable route).
constexpr std::string_view kProcRoute =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
    "enp3s0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
    "wlp2s0\t00000000\t0132A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
    "enp3s0\t0000140A\tFE01A8C0\t0003\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
    "*\t0000630A\t00000000\t0201\t0\t0\t0\t0000FFFF\t0\t0\t0\n"
    "enp3s0\t0001A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n";

TEST(LinuxRoutes, DefaultRouteRendersAsRouteGet) {
    // The route is rendered as text and read back by the same parser that reads real `route get`
    // output, so the Linux side needs no parser of its own for this answer.
    std::string text = renderDefaultRoute(parseIpRoutes(kOneDefault));
    EXPECT_EQ(text, "interface: eth0\ngateway: 192.0.2.1\n");
    RouteGet parsed = parseRouteGet(text);
    EXPECT_EQ(parsed.iface, "eth0");
    EXPECT_EQ(parsed.gateway, "192.0.2.1");
}

// The Wi-Fi default with metric 600 is listed before the wired one with 100, so taking the first
// entry would give the wrong interface.
TEST(LinuxRoutes, LowestMetricDefaultWinsWhateverTheListOrder) {
    RouteGet parsed = parseRouteGet(renderDefaultRoute(parseIpRoutes(kTwoDefaults)));
    EXPECT_EQ(parsed.iface, "enp3s0");
    EXPECT_EQ(parsed.gateway, "192.168.1.1");
}

// The wg0 default stands first in the list, but it belongs to table 51820. Entries without a
// "table" member are in the main table and go first; metric 100 then beats 600 between the two
// left.
TEST(LinuxRoutes, MainTableDefaultIsPreferredOverPolicyTables) {
    RouteGet parsed = parseRouteGet(renderDefaultRoute(parseIpRoutes(kTableAll)));
    EXPECT_EQ(parsed.iface, "enp3s0");
}

TEST(LinuxRoutes, PolicyRoutingDefaultOfADeviceCounts) {
    // The JSON has no "dev" because ip was asked for one device, so the name is passed in as the
    // second argument. A default outside the main table still counts when it is the only one.
    RouteGet parsed = parseRouteGet(renderDefaultRoute(parseIpRoutes(kWgDefault, "wg0")));
    EXPECT_EQ(parsed.iface, "wg0");
    EXPECT_FALSE(parsed.gateway); // a point-to-point default has no router
}

TEST(LinuxRoutes, RouteGetGivesInterfaceAndGateway) {
    // Unlike renderDefaultRoute, this renderer takes the raw JSON and not a parsed route list.
    RouteGet parsed = parseRouteGet(renderRouteGet(kRouteGet));
    EXPECT_EQ(parsed.iface, "enp3s0");
    EXPECT_EQ(parsed.gateway, "192.168.1.1");
}

TEST(LinuxRoutes, TableAllRendersAsNetstatForTheParser) {
    std::string table = renderNetstat(parseIpRoutes(kTableAll));
    // Indexing a map adds missing keys. The three interfaces indexed below are the ones expected,
    // and "lo" is looked up with count, so the final size check still means that no other
    // interface was there.
    RouteTable routes = parseNetstat(table);
    EXPECT_EQ(routes["wg0"], (std::vector<std::string>{"default"}));
    EXPECT_EQ(routes["enp3s0"], (std::vector<std::string>{"default", "10.20.0/24", "192.168.1/24"}));
    EXPECT_EQ(routes["wlp2s0"], (std::vector<std::string>{"default", "192.168.50/24"}));
    // Local, broadcast and unreachable routes are not part of the table.
    EXPECT_EQ(routes.count("lo"), 0u);
    // The rendered text is searched, not the parsed table, to show that the renderer itself leaves
    // these routes out and the parser does not merely skip them.
    EXPECT_EQ(table.find("10.99"), std::string::npos);
    EXPECT_EQ(table.find("192.168.1.255"), std::string::npos);
    EXPECT_EQ(routes.size(), 3u);
}

TEST(LinuxRoutes, NetstatRowsHaveEveryColumn) {
    // The second argument maps an interface name to its index. A fixed 7 makes "link#7"
    // independent of the machine running the test.
    std::string table = renderNetstat(parseIpRoutes(kTableAll), [](const std::string &) { return 7u; });
    // A route through a router shows its address and UGS; one without shows link# and U.
    // Destination and gateway are each padded to 19 characters, and the leading line break pins
    // the match to the start of a row.
    EXPECT_NE(table.find("\n10.20.0/24         192.168.1.254      UGS "), std::string::npos) << table;
    EXPECT_NE(table.find("\n192.168.1/24       link#7             U "), std::string::npos) << table;
    EXPECT_NE(table.find("\ndefault            link#7             U                   wg0"),
              std::string::npos)
        << table;
}

TEST(LinuxRoutes, NetstatDestinationsAreAbbreviatedLikeNetstat) {
    struct Case {
        const char *dst;
        const char *text;
    };
    const Case cases[] = {
        {"default", "default"},
        {"0.0.0.0/1", "0/1"},
        {"128.0.0.0/1", "128.0/1"},
        {"10.20.0.0/24", "10.20.0/24"},
        {"172.20.0.0/16", "172.20/16"},
        {"192.168.5.0/24", "192.168.5/24"},
        {"203.0.113.9", "203.0.113.9/32"},
        {"10.0.0.0/8", "10/8"},
        {"10.1.2.128/25", "10.1.2.128/25"},
        {"192.168.1.77/24", "192.168.1/24"},
    };
    for (const Case &c : cases) {
        // Each case goes through the JSON parser, so the split of "dst" into address and prefix is
        // tested together with the abbreviation.
        std::string json = std::string(R"([{"dst":")") + c.dst + R"(","dev":"eth0","flags":[]}])";
        auto routes = parseIpRoutes(json);
        ASSERT_EQ(routes.size(), 1u) << c.dst;
        EXPECT_EQ(netstatDestination(routes[0].destination, routes[0].prefix), c.text) << c.dst;
    }
}

// Two /1 routes together cover the whole address space without being called default. They must
// stay "0/1" and "128.0/1", since turning either into "default" would change what the table says.
TEST(LinuxRoutes, RenderedDefaultDestinationsKeepTheirMeaning) {
    std::string json =
        R"([{"dst":"0.0.0.0/1","dev":"tun0","flags":[]},{"dst":"128.0.0.0/1","dev":"tun0","flags":[]},)"
        R"({"dst":"10.20.0.0/24","dev":"tun0","flags":[]}])";
    RouteTable routes = parseNetstat(renderNetstat(parseIpRoutes(json)));
    EXPECT_EQ(routes["tun0"], (std::vector<std::string>{"0/1", "128.0/1", "10.20.0/24"}));
    // The abbreviated form made by the renderer must also be one that routeIsPrivate can read.
    EXPECT_TRUE(routeIsPrivate(routes["tun0"][2]));
}

TEST(LinuxRoutes, BadJsonIsAnEmptyAnswer) {
    // In turn: no output, an error message from ip, JSON cut short, an object where an array is
    // expected, and an array whose elements are not objects.
    for (std::string_view bad : {std::string_view(""), std::string_view("Cannot find device \"x\"\n"),
                                 std::string_view("[{\"dst\":"), std::string_view("{\"dst\":\"default\"}"),
                                 std::string_view("[1, null]")}) {
        EXPECT_TRUE(parseIpRoutes(bad).empty()) << bad;
        EXPECT_EQ(renderRouteGet(bad), "") << bad;
        EXPECT_EQ(renderDefaultRoute(parseIpRoutes(bad)), "") << bad;
        // The check is on parsed rows, not on empty text, so a rendered header line would be no
        // failure.
        EXPECT_EQ(parseNetstat(renderNetstat(parseIpRoutes(bad))).size(), 0u) << bad;
    }
}

TEST(LinuxRoutes, EntriesWithoutAUsableDestinationAreDropped) {
    // A number as destination, an octet above 255, a prefix above 32 and no destination at all.
    // Each entry is dropped and not turned into a default route.
    for (std::string_view bad : {std::string_view(R"([{"dst": 5, "dev":"eth0"}])"),
                                 std::string_view(R"([{"dst":"300.1.1.1/8","dev":"eth0"}])"),
                                 std::string_view(R"([{"dst":"10.0.0.0/40","dev":"eth0"}])"),
                                 std::string_view(R"([{"dev":"eth0"}])")})
        EXPECT_TRUE(parseIpRoutes(bad).empty()) << bad;
}

TEST(LinuxRoutes, ProcNetRouteGivesTheSameAnswers) {
    auto routes = parseProcNetRoute(kProcRoute);
    RouteGet def = parseRouteGet(renderDefaultRoute(routes));
    EXPECT_EQ(def.iface, "enp3s0");
    EXPECT_EQ(def.gateway, "192.168.1.1");
    RouteGet viaStatic = parseRouteGet(renderLookup(routes, *toInt("10.20.0.9")));
    EXPECT_EQ(viaStatic.iface, "enp3s0");
    EXPECT_EQ(viaStatic.gateway, "192.168.1.254");
    EXPECT_EQ(renderLookup(routes, *toInt("10.99.1.1")), ""); // unreachable
    RouteTable table = parseNetstat(renderNetstat(routes));
    EXPECT_EQ(table["enp3s0"], (std::vector<std::string>{"default", "10.20.0/24", "192.168.1/24"}));
    EXPECT_EQ(table.count("*"), 0u);
}

// ---- The source's command lines ----

struct Recorder {
    // Held while a run is recorded. The tests set the answer without it, which works because they
    // do so between calls.
    std::mutex lock;
    // One element for each started process: the program path first, then its arguments.
    std::vector<std::vector<std::string>> runs;
    std::string answer;

    // The returned function keeps a pointer to this object, so the recorder must outlive the
    // source and stay where it is. The tests declare it before the source, which destroys it last.
    // The time limit is ignored, and the exit code is 0.
    ProcessRunner runner() {
        return [this](const std::string &path, const std::vector<std::string> &args, std::optional<double>) {
            std::lock_guard guard(lock);
            std::vector<std::string> line{path};
            line.insert(line.end(), args.begin(), args.end());
            runs.push_back(line);
            return ProcResult{0, answer};
        };
    }
};

TEST(LinuxCommandSource, RouteQueriesBecomeIpQueries) {
    Recorder rec;
    LinuxCommandSource source(rec.runner());
    // The answer has to be set before the matching call, because the recorder returns whatever it
    // holds at that moment.
    rec.answer = std::string(kOneDefault);
    EXPECT_EQ(parseRouteGet(source.output(Commands::defaultRoute())).iface, "eth0");
    rec.answer = std::string(kWgDefault);
    EXPECT_EQ(parseRouteGet(source.output(Commands::deviceDefaultRoute("wg0"))).iface, "wg0");
    rec.answer = std::string(kRouteGet);
    EXPECT_EQ(parseRouteGet(source.output(Commands::routeToInternet())).iface, "enp3s0");
    rec.answer = std::string(kTableAll);
    EXPECT_EQ(parseNetstat(source.output(Commands::routingTable())).count("wg0"), 1u);

    const std::string ip = SystemTools::kIp;
    // In the order of the calls above. The device query asks for all tables, since a
    // policy-routing default such as the one of wg0 is not in the main table.
    std::vector<std::vector<std::string>> expected = {
        {ip, "-j", "-4", "route", "show", "default"},
        {ip, "-j", "-4", "route", "show", "table", "all", "default", "dev", "wg0"},
        {ip, "-j", "-4", "route", "get", "1.1.1.1"},
        {ip, "-j", "-4", "route", "show", "table", "all"},
    };
    // The exact command lines are compared only where ip is executable at this path. The count of
    // started processes below is checked on any machine.
    if (::access(SystemTools::kIp, X_OK) == 0) {
        EXPECT_EQ(rec.runs, expected);
    }
    EXPECT_EQ(source.processesStarted(), static_cast<int>(rec.runs.size()));
}

TEST(LinuxCommandSource, ToolsLinuxLacksAnswerEmptyWithoutStartingAnything) {
    Recorder rec;
    // A text that is not empty, so a tool started by mistake would show in the output as well as
    // in the recorded runs.
    rec.answer = "should never be seen";
    LinuxCommandSource source(rec.runner());
    const Command absent[] = {Commands::wifiSummary("wlp2s0"), Commands::kernelControlSockets(),
                              Commands::allSockets(), Commands::openFiles(),
                              Command{SystemTools::kMdfind, {"kMDItemFSName == 'x'"}, 5}};
    for (const Command &command : absent) {
        EXPECT_EQ(source.output(command), "") << command.program;
        EXPECT_FALSE(source.provides(command)) << command.program;
    }
    EXPECT_TRUE(rec.runs.empty());
    EXPECT_TRUE(source.provides(Commands::processes()));
    EXPECT_TRUE(source.provides(Commands::routingTable()));
}

TEST(LinuxCommandSource, UncheckedNamesAndAddressesNeverReachACommandLine) {
    Recorder rec;
    // The recorder would answer with a valid default route, so an empty result below can only come
    // from the name or address being refused.
    rec.answer = std::string(kOneDefault);
    LinuxCommandSource source(rec.runner());
    // A leading dash would be read as an option, and a blank or semicolon could change the
    // command. A leading dot, a colon and a slash are refused too, as is the empty name.
    for (std::string device : {"-help", "eth0;reboot", "wg0 table", "", ".eth0", "a:b", "x/../y"})
        EXPECT_EQ(source.output(Commands::deviceDefaultRoute(device)), "") << device;
    // The command is built by hand because routeToInternet has a fixed target. Host names and
    // addresses with a leading zero are refused, not just text with shell characters.
    for (std::string target : {"-j", "1.1.1.1; id", "01.1.1.1", "example.org"})
        EXPECT_EQ(source.output(Command{SystemTools::kRoute, {"-n", "get", target}, 3}), "") << target;
    EXPECT_TRUE(rec.runs.empty());
}

TEST(LinuxCommandSource, ServiceIdsMustBeCanonicalUUIDs) {
    EXPECT_TRUE(isServiceUUID("11111111-2222-3333-4444-555555555555"));
    EXPECT_TRUE(isServiceUUID("aaaaaaaa-BBBB-cccc-DDDD-eeeeeeeeeeee"));
    // The accepted form is 8-4-4-4-12 hex digits in either case. The list has a last group one
    // digit short and one too long, no hyphens, a letter outside hex, a hyphen in place of the
    // first digit, and a trailing blank.
    for (std::string_view bad :
         {"", "-oProxyCommand=x", "11111111-2222-3333-4444-55555555555",
          "11111111-2222-3333-4444-5555555555555", "11111111222233334444555555555555",
          "g1111111-2222-3333-4444-555555555555", "-1111111-2222-3333-4444-555555555555",
          "11111111-2222-3333-4444-555555555555 "})
        EXPECT_FALSE(isServiceUUID(bad)) << bad;
}

TEST(LinuxCommandSource, ProcessListingPidsStayInTheLiveRange) {
    // The result is sorted, has no repeats and stays within 2 to 2147483647, so 0, 1 and negative
    // numbers drop out.
    EXPECT_EQ(plausiblePids({812, 95, 812, 0, 1, -5, 2147483647, 2147483648LL}),
              (std::vector<int64_t>{95, 812, 2147483647}));
    // 4294967296 is 2^32 and would become 0 if cut to 32 bits. It is dropped instead, and the rest
    // is joined with commas into one argument.
    Command listing = Commands::processesOf({812, 95, 812, -1, 4294967296LL});
    EXPECT_EQ(listing.args, (std::vector<std::string>{"-p", "95,812", "-o", "pid=,user=,comm="}));
}

// ---- This machine ----

std::optional<std::string> procDefaultInterface() {
    std::ifstream in("/proc/net/route");
    std::stringstream text;
    text << in.rdbuf();
    auto routes = parseProcNetRoute(text.str());
    return parseRouteGet(renderDefaultRoute(routes)).iface;
}

TEST(LinuxCommandSource, LiveReadingFindsTheDefaultRouteInterface) {
    // Read straight from /proc without starting a tool, so the expected interface does not come
    // from the command source under test.
    auto expected = procDefaultInterface();
    if (!expected)
        GTEST_SKIP() << "this machine has no default route";
    // Made without a recorder, so this source runs the real tools of the machine.
    LinuxCommandSource source;
    RouteGet parsed = parseRouteGet(source.output(Commands::defaultRoute()));
    EXPECT_EQ(parsed.iface, expected);
    // The default route's interface must also appear in the full table, which ties the two live
    // answers together.
    EXPECT_TRUE(parseNetstat(source.output(Commands::routingTable())).count(*expected));
}

} // namespace
