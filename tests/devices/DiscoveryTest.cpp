// LAN discovery: the parsers on tables of lines, and whole scans against stand-in tools that record
// what ran, in which order, and on how many threads.
#include "devices/Discovery.h"
#include "foundation/CommandLimiter.h"
#include "foundation/IoPool.h"

#include <QThread>

#include "support/FixtureFiles.h"
#include "support/TempDir.h"
#include "support/TestApp.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace fs = std::filesystem;
using Networks::LANSubnet;
using Strings = std::vector<std::string>;

namespace {

LANSubnet subnet(const std::string &address, const char *net, const char *mask) {
    return LANSubnet{"eth0", address, *Networks::toInt(net), *Networks::toInt(mask)};
}

const LANSubnet kLan1 = subnet("192.168.1.111", "192.168.1.0", "255.255.255.0");

struct ARPCase {
    const char *line;
    std::optional<ARPPair> pair;
};

TEST(ParseARP, OneLineAtATime) {
    const ARPCase cases[] = {
        {"? (192.168.1.115) at 0:1a:2b:3c:4d:5e on en0 ifscope [ethernet]",
         ARPPair{"192.168.1.115", "00:1a:2b:3c:4d:5e"}},
        {"? (192.168.1.5) at 02:42:ac:11:00:02 [ether] on eth0", ARPPair{"192.168.1.5", "02:42:ac:11:00:02"}},
        {"router.lan (192.168.1.1) at AA:BB:CC:DD:EE:F [ether] on eth0",
         ARPPair{"192.168.1.1", "aa:bb:cc:dd:ee:0f"}},
        {"?   (192.168.1.6)    at    02:aa:bb:9:cc:dd", ARPPair{"192.168.1.6", "02:aa:bb:09:cc:dd"}},
        {"? (192.168.1.50) at <incomplete> on eth0", std::nullopt},
        {"? (192.168.1.50) at (incomplete) on en0 ifscope [ethernet]", std::nullopt},
        {"? (192.168.1.255) at ff:ff:ff:ff:ff:ff on en0", std::nullopt},
        {"? (192.168.1.0) at 02:00:00:00:00:01 on en0", std::nullopt},
        {"? (192.168.1.7) at 00:00:00:00:00:00 on en0", std::nullopt},
        {"? (192.168.1.77) at 1:0:5e:0:0:1 on en0", std::nullopt},
        {"? (224.0.0.251) at 1:0:5e:0:0:fb on en0", std::nullopt},
        {"? (10.0.0.5) at 0:1:2:3:4:5 on utun3", std::nullopt},
        {"? (192.168.1.300) at 0:1:2:3:4:5 on en0", std::nullopt},
        {"? (192.168.1.08) at 0:1:2:3:4:5 on en0", std::nullopt},
        {"? (fe80::1) at 0:1:2:3:4:5 on en0", std::nullopt},
        {"? (192.168.1.9) on en0 at", std::nullopt},
        {"? (192.168.1.9) 02:00:00:00:00:09 on en0", std::nullopt},
        {") (192.168.1.9 at 02:00:00:00:00:09", std::nullopt},
        {"no parentheses at 02:00:00:00:00:09", std::nullopt},
    };
    for (const ARPCase &c : cases) {
        auto pairs = Discovery::parseARP(c.line, {kLan1});
        if (c.pair) {
            ASSERT_EQ(pairs.size(), 1u) << c.line;
            EXPECT_EQ(pairs[0], *c.pair) << c.line;
        } else {
            EXPECT_TRUE(pairs.empty()) << c.line;
        }
    }
}

TEST(ParseARP, EverySubnetCountsAndLineBreaksOfAllKinds) {
    LANSubnet second = subnet("10.1.0.2", "10.1.0.0", "255.255.0.0");
    std::string text =
        "? (192.168.1.2) at 02:00:00:00:00:02 on en0\r\n\n? (10.1.4.4) at 02:00:00:00:00:04 on en1"
        "\xE2\x80\xA8? (192.168.1.2) at 02:00:00:00:00:03 on en0";
    auto pairs = Discovery::parseARP(text, {kLan1, second});
    ASSERT_EQ(pairs.size(), 3u);
    EXPECT_EQ(pairs[1], (ARPPair{"10.1.4.4", "02:00:00:00:00:04"}));
    EXPECT_EQ(pairs[2].mac, "02:00:00:00:00:03"); // the same address may come twice
    EXPECT_TRUE(Discovery::parseARP(text, {}).empty());
}

TEST(SweepTargets, RangesBySubnetSize) {
    struct Case {
        LANSubnet lan;
        std::size_t count;
        const char *first;
        const char *last;
    };
    const Case cases[] = {
        {kLan1, 254, "192.168.1.1", "192.168.1.254"},
        {subnet("10.20.4.5", "10.20.0.0", "255.255.0.0"), 254, "10.20.4.1", "10.20.4.254"},
        {subnet("10.0.0.200", "10.0.0.128", "255.255.255.128"), 126, "10.0.0.129", "10.0.0.254"},
        {subnet("10.0.0.5", "10.0.0.4", "255.255.255.252"), 2, "10.0.0.5", "10.0.0.6"},
    };
    for (const Case &c : cases) {
        auto targets = Discovery::sweepTargets(c.lan);
        ASSERT_EQ(targets.size(), c.count) << c.lan.cidr();
        EXPECT_EQ(targets.front(), c.first);
        EXPECT_EQ(targets.back(), c.last);
    }
    EXPECT_TRUE(Discovery::sweepTargets(subnet("10.0.0.4", "10.0.0.4", "255.255.255.254")).empty());
    EXPECT_TRUE(Discovery::sweepTargets(subnet("10.0.0.4", "10.0.0.4", "255.255.255.255")).empty());
    LANSubnet unparsed = kLan1;
    unparsed.address = "x";
    EXPECT_TRUE(Discovery::sweepTargets(unparsed).empty());
}

TEST(Candidates, LaterMACWinsPingOnlyHostsHaveNoneOwnAddressesNever) {
    std::vector<ARPPair> arp = {{"192.168.1.10", "02:00:00:00:00:01"},
                                {"192.168.1.9", "02:00:00:00:00:09"},
                                {"192.168.1.111", "02:00:00:00:01:11"},
                                {"192.168.1.10", "02:00:00:00:00:0a"}};
    auto hosts = Discovery::candidates(arp, {"192.168.1.50", "192.168.1.9"}, {"192.168.1.111"});
    EXPECT_EQ(hosts, (std::vector<ARPPair>{{"192.168.1.9", "02:00:00:00:00:09"},
                                           {"192.168.1.10", "02:00:00:00:00:0a"},
                                           {"192.168.1.50", ""}}));
}

TEST(CleanName, AnswersAndSuffixOrder) {
    struct Case {
        const char *answer;
        std::optional<std::string> name;
    };
    const Case cases[] = {
        {"nas2024.local.\n", "nas2024"},
        {"box.lan.local", "box"},       // .local goes first, then .lan
        {"box.local.lan", "box.local"}, // .lan is cut after the .local test
        {"box.home.localdomain", "box.home"},
        {"box.localdomain.", "box"},
        {"Box.LOCAL", "Box.LOCAL"}, // suffixes compare with exact case
        {"\n\n  printer-2  \nother", "printer-2"},
        {" \t \nname", std::nullopt}, // the first line decides
        {";; connection timed out; no servers could be reached", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {".local", std::nullopt},
        {"a b", std::nullopt},
        {"o'brien", std::nullopt},
        {"x;reboot", std::nullopt},
        {"caf\xC3\xA9", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Discovery::cleanName(c.answer), c.name) << c.answer;
    EXPECT_EQ(Discovery::cleanName(std::string(63, 'a')), std::string(63, 'a'));
    EXPECT_EQ(Discovery::cleanName(std::string(64, 'a')), std::nullopt);
}

Strings linesOf(const std::string &text) {
    Strings lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Stand-ins for arp, ping, dig and nc that answer from files and log what they were asked.
class ScanTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string d = dir.string();
        tool("arp", "n=$(cat '" + d + "/arp.count' 2>/dev/null || echo 0); n=$((n+1)); echo $n > '" + d +
                        "/arp.count'\ncat '" + d + "/arp.'$n 2>/dev/null\nexit 0\n");
        tool("ping", "ip=$6\necho \"start $ip\" >> '" + d + "/ping.log'\nsleep 0.02\necho \"end $ip\" >> '" +
                         d + "/ping.log'\ngrep -qx \"$ip\" '" + d + "/answers'\n");
        tool("dig",
             "echo \"$5 $6\" >> '" + d +
                 "/dig.log'\n"
                 "if [ \"$6\" = @224.0.0.251 ] && [ \"$5\" = 10.9.8.3 ]; then echo mdnsname.local.; exit 0; "
                 "fi\n"
                 "if [ \"$6\" = @10.9.8.254 ] && [ \"$5\" = 10.9.8.4 ]; then echo routername.lan.; exit 0; "
                 "fi\n"
                 "if [ \"$6\" = @224.0.0.251 ]; then echo ';; connection timed out'; exit 9; fi\nexit 0\n");
        tool("nc", "case $4 in 10.9.8.2|10.9.8.5) exit 0;; esac\nexit 1\n");
        Discovery::tools() = {(dir / "arp").string(), (dir / "ping").string(), (dir / "dig").string(),
                              (dir / "nc").string()};
        TestSupport::writeFile(dir / "arp.1", "? (10.9.8.2) at 02:00:00:00:00:02 [ether] on eth0\n"
                                              "? (10.9.8.3) at 2:0:0:0:0:3 [ether] on eth0\n");
        // Read after the first batch of pings: 10.9.8.7 answered ARP but ignores ping, and the kernel
        // has forgotten it again by the reading after the last batch.
        TestSupport::writeFile(dir / "arp.2", "? (10.9.8.4) at 02:00:00:00:00:04 [ether] on eth0\n"
                                              "? (10.9.8.7) at 02:00:00:00:00:07 [ether] on eth0\n"
                                              "? (10.9.8.9) at <incomplete> on eth0\n");
        TestSupport::writeFile(dir / "arp.3", "? (10.9.8.3) at 02:00:00:00:00:33 [ether] on eth0\n");
        TestSupport::writeFile(dir / "answers", "10.9.8.4\n10.9.8.5\n");
        net.lans = {subnet("10.9.8.1", "10.9.8.0", "255.255.255.224")};
        net.primary = net.lans[0];
        net.router = "10.9.8.254";
        net.loaded = true;
    }
    void TearDown() override { Discovery::resetTools(); }
    void tool(const std::string &name, const std::string &body) {
        TestSupport::writeFile(dir / name, "#!/bin/sh\n" + body);
        ::chmod((dir / name).c_str(), 0755);
    }
    TestSupport::TempDir tmp{"cv-scan-"};
    const fs::path dir = tmp.path();
    Networks::NetworkSnapshot net;
    const std::map<std::string, std::string> known = {{"10.9.8.2", "Managed box"}, {"10.9.8.3", "Ignored"}};
    const std::vector<DiscoveredHost> expected = {{"10.9.8.2", "02:00:00:00:00:02", "Managed box", true},
                                                  {"10.9.8.3", "02:00:00:00:00:33", "mdnsname", false},
                                                  {"10.9.8.4", "02:00:00:00:00:04", "routername", false},
                                                  {"10.9.8.5", "", std::nullopt, true},
                                                  {"10.9.8.7", "02:00:00:00:00:07", std::nullopt, false}};
};

TEST_F(ScanTest, FindsHostsNamesAndSSHOnFewThreads) {
    auto future = Discovery::startScan(known, net);
    int busiest = 0;
    while (!future.isFinished()) {
        busiest = std::max(busiest, IoPool::pool().activeThreadCount());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(future.result(), expected);
    EXPECT_LE(busiest, 2 * CommandLimiter::kLimit);
    EXPECT_EQ(TestSupport::readFile(dir / "arp.count"),
              "3\n"); // before the sweep, after each of its 2 batches

    // Lookups: multicast DNS first, the router only when it gave nothing.
    Strings digs = linesOf(TestSupport::readFile(dir / "dig.log"));
    std::sort(digs.begin(), digs.end());
    EXPECT_EQ(digs, (Strings{"10.9.8.2 @10.9.8.254", "10.9.8.2 @224.0.0.251", "10.9.8.3 @224.0.0.251",
                             "10.9.8.4 @10.9.8.254", "10.9.8.4 @224.0.0.251", "10.9.8.5 @10.9.8.254",
                             "10.9.8.5 @224.0.0.251", "10.9.8.7 @10.9.8.254", "10.9.8.7 @224.0.0.251"}));
}

TEST_F(ScanTest, SweepSkipsKnownAddressesAndRunsBatchesOfSixteenOneAfterTheOther) {
    Discovery::scan(known, net);
    Strings log = linesOf(TestSupport::readFile(dir / "ping.log"));
    Strings targets;
    for (const std::string &ip : Discovery::sweepTargets(net.lans[0]))
        if (ip != "10.9.8.2" && ip != "10.9.8.3")
            targets.push_back(ip);
    ASSERT_EQ(log.size(), 2 * targets.size());
    auto position = [&](const std::string &line) {
        return std::find(log.begin(), log.end(), line) - log.begin();
    };
    for (std::size_t batch = 16; batch < targets.size(); batch += 16) {
        std::ptrdiff_t lastEnd = 0, firstStart = static_cast<std::ptrdiff_t>(log.size());
        for (std::size_t i = batch - 16; i < batch; ++i)
            lastEnd = std::max(lastEnd, position("end " + targets[i]));
        for (std::size_t i = batch; i < std::min(batch + 16, targets.size()); ++i)
            firstStart = std::min(firstStart, position("start " + targets[i]));
        EXPECT_LT(lastEnd, firstStart) << "batch starting at " << targets[batch];
    }
}

TEST_F(ScanTest, NoPrimaryLANRunsNothing) {
    net.primary.reset();
    EXPECT_TRUE(Discovery::scan(known, net).empty());
    EXPECT_FALSE(fs::exists(dir / "arp.count"));
}

TEST_F(ScanTest, FailingToolsGiveAnEmptyScan) {
    Discovery::tools() = {"/nonexistent/arp", "/nonexistent/ping", "/nonexistent/dig", "/nonexistent/nc"};
    EXPECT_TRUE(Discovery::scan(known, net).empty());
}

Flow scanFlow(QObject *context, const std::map<std::string, std::string> &known,
              const Networks::NetworkSnapshot &net, std::vector<DiscoveredHost> *got, bool *onMain) {
    *got = co_await Discovery::scanAsync(known, net);
    *onMain = QThread::currentThread() == context->thread();
}

TEST_F(ScanTest, MainThreadFlowResumesOnTheMainThread) {
    TestSupport::app();
    QObject context;
    std::vector<DiscoveredHost> got;
    bool onMain = false;
    scanFlow(&context, known, net, &got, &onMain);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return onMain; }));
    EXPECT_EQ(got, expected);
}

} // namespace
