// LAN discovery: the parsers on tables of lines, pings of many addresses by one program, the port probe
// on loopback, and whole scans against stand-in tools that record what ran and on how many threads.
#include "devices/Discovery.h"
#include "devices/Ping.h"
#include "devices/PortProbe.h"
#include "foundation/CommandLimiter.h"
#include "foundation/IoPool.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QThread>

#include "support/FixtureFiles.h"
#include "support/TempDir.h"
#include "support/TestApp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace fs = std::filesystem;
using Networks::LANSubnet;
using Strings = std::vector<std::string>;

namespace {

// The network and the mask must be valid dotted addresses, because the parsed results are
// dereferenced at once. The computer's own address stays text, so a test can put a bad one in its
// place.
LANSubnet subnet(const std::string &address, const char *net, const char *mask) {
    return LANSubnet{"eth0", address, *Networks::toInt(net), *Networks::toInt(mask)};
}

const LANSubnet kLan1 = subnet("192.168.1.111", "192.168.1.0", "255.255.255.0");

// One line of arp output; nullopt means that the line must give no pair.
struct ARPCase {
    const char *line;
    std::optional<ARPPair> pair;
};

TEST(ParseARP, OneLineAtATime) {
    // The accepted rows show the macOS and Linux forms, with each MAC lower-cased and its parts
    // padded to two digits. Refused are incomplete entries, the network and broadcast addresses,
    // zero, broadcast and multicast MACs, addresses outside the subnet, malformed ones such as 300
    // or 08, IPv6, and lines whose words or parentheses are out of place.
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
            // Stops here when there is no pair, since the next check reads the first one.
            ASSERT_EQ(pairs.size(), 1u) << c.line;
            EXPECT_EQ(pairs[0], *c.pair) << c.line;
        } else {
            EXPECT_TRUE(pairs.empty()) << c.line;
        }
    }
}

TEST(ParseARP, EverySubnetCountsAndLineBreaksOfAllKinds) {
    LANSubnet second = subnet("10.1.0.2", "10.1.0.0", "255.255.0.0");
    // Lines are parted by CR LF, by an empty line and by U+2028, the Unicode line separator, given
    // here as its three UTF-8 bytes.
    std::string text =
        "? (192.168.1.2) at 02:00:00:00:00:02 on en0\r\n\n? (10.1.4.4) at 02:00:00:00:00:04 on en1"
        "\xE2\x80\xA8? (192.168.1.2) at 02:00:00:00:00:03 on en0";
    auto pairs = Discovery::parseARP(text, {kLan1, second});
    ASSERT_EQ(pairs.size(), 3u);
    EXPECT_EQ(pairs[1], (ARPPair{"10.1.4.4", "02:00:00:00:00:04"}));
    EXPECT_EQ(pairs[2].mac, "02:00:00:00:00:03"); // the same address may come twice
    // An address counts only inside one of the given subnets, so with none of them nothing is
    // left.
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
    // One or two addresses leave no host between the network and the broadcast address, so there
    // is nothing to sweep.
    EXPECT_TRUE(Discovery::sweepTargets(subnet("10.0.0.4", "10.0.0.4", "255.255.255.254")).empty());
    EXPECT_TRUE(Discovery::sweepTargets(subnet("10.0.0.4", "10.0.0.4", "255.255.255.255")).empty());
    // The network and mask are still good; an address of this computer that cannot be read is
    // enough to give no targets.
    LANSubnet unparsed = kLan1;
    unparsed.address = "x";
    EXPECT_TRUE(Discovery::sweepTargets(unparsed).empty());
}

TEST(ParseNeighbours, CompleteEntriesOfTheKernelsTable) {
    // Bit 0x2 of the flags decides: 0x6 contains it, while 0x0 is refused even beside a plausible
    // MAC. The last rows have flags that are not hexadecimal, flags without the 0x prefix, and too
    // few columns; each is skipped without ending the reading of the table.
    const char *table =
        "IP address       HW type     Flags       HW address            Mask     Device\n"
        "192.168.1.5      0x1         0x2         02:42:ac:11:00:02     *        eth0\n"
        "192.168.1.6      0x1         0x6         02:AA:BB:CC:DD:EE     *        eth0\n" // complete,
                                                                                         // published
        "192.168.1.50     0x1         0x0         00:00:00:00:00:00     *        eth0\n" // incomplete or
                                                                                         // failed
        "192.168.1.51     0x1         0x0         02:00:00:00:00:51     *        eth0\n" // not complete
        "192.168.1.255    0x1         0x2         ff:ff:ff:ff:ff:ff     *        eth0\n"
        "192.168.1.77     0x1         0x2         01:00:5e:00:00:01     *        eth0\n"
        "10.0.0.5         0x1         0x2         02:00:00:00:00:05     *        wg0\n"
        "192.168.1.8      0x1         0xz2        02:00:00:00:00:08     *        eth0\n"
        "192.168.1.9      0x1         2           02:00:00:00:00:09     *        eth0\n"
        "192.168.1.10     0x1         0x2\n"
        "\n";
    EXPECT_EQ(
        Discovery::parseNeighbours(table, {kLan1}),
        (std::vector<ARPPair>{{"192.168.1.5", "02:42:ac:11:00:02"}, {"192.168.1.6", "02:aa:bb:cc:dd:ee"}}));
    EXPECT_TRUE(Discovery::parseNeighbours(table, {}).empty());
    // Neither a byte that is not UTF-8 nor a row with a flags value in every column may pass for a
    // host.
    EXPECT_TRUE(Discovery::parseNeighbours("garbage \xff\n0x2 0x2 0x2 0x2\n", {kLan1}).empty());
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
    // Empty lines before the answer are skipped, but a line of blanks counts as the first line and
    // ends the search with no name. What is left after the dot and suffixes are cut must be a
    // plain host name: a space, quote, semicolon or accented letter refuses the whole answer, it
    // is not just removed.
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
    // 63 characters is the longest label DNS allows.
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

// One fping line a case: an address and its answer, anything else is no answer.
TEST(Ping, LinesOfTheProgram) {
    struct Case {
        const char *line;
        std::optional<PingAnswer> answer;
    };
    // The line must be exactly an address, "is", and "alive" or "unreachable"; repeated spaces do
    // not matter. Anything after that, such as a time, makes it no answer, and so do fping's error
    // lines and host names.
    const Case cases[] = {
        {"192.168.1.5 is alive", PingAnswer{"192.168.1.5", true}},
        {"192.168.1.6 is unreachable", PingAnswer{"192.168.1.6", false}},
        {"192.168.1.5  is   alive  ", PingAnswer{"192.168.1.5", true}},
        {"192.168.1.5 is alive (120 ms)", std::nullopt},
        {"192.168.1.5: error while sending ping: Network is unreachable", std::nullopt},
        {"ICMP Host Unreachable from 192.168.1.1 for ICMP Echo sent to 192.168.1.7", std::nullopt},
        {"192.168.1.300 is alive", std::nullopt},
        {"host.lan is alive", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Ping::parseLine(c.line), c.answer) << c.line;
    // Wait 1000 ms for an answer, never retry, and leave 1 ms between two packets.
    EXPECT_EQ(Ping::arguments(), (Strings{"-t", "1000", "-r", "0", "-i", "1"}));
    // One address a line with a newline after the last one too, so a program that reads line by
    // line gets them all.
    EXPECT_EQ(Ping::input({"10.0.0.1", "10.0.0.2"}), "10.0.0.1\n10.0.0.2\n");
}

// Stand-ins only: no ping program and no echo socket when the fping stand-in fails, so nothing is ever
// sent to the addresses the tests name.
Ping::Programs standInPings(const std::string &fping) {
    return Ping::Programs{fping, "/nonexistent/ping", Ping::EchoSocket::Never};
}

// The body is shell code behind the interpreter line, and the mode is set because the tool is
// started as a program. Callers put the paths inside it in single quotes.
void writeTool(const fs::path &path, const std::string &body) {
    TestSupport::writeFile(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
}

// Blocks until the round has ended; the answers keep the order in which the round reported them.
std::vector<PingAnswer> answersOf(QFuture<PingAnswer> round) {
    round.waitForFinished();
    auto results = round.results();
    return std::vector<PingAnswer>(results.begin(), results.end());
}

// One program for the whole list: answers in the order they come, each address once, the silent and
// the malformed ones last as not answered.
TEST(Ping, OneProgramForAllAddressesAnswersInArrivalOrder) {
    TestSupport::TempDir dir{"cv-ping-"};
    fs::path fping = dir / "fping";
    writeTool(fping, "echo \"$@\" > '" + dir.str("args") + "'\ncat > '" + dir.str("targets") +
                         "'\n"
                         "echo '10.0.0.3 is alive'; echo '10.0.0.3: error while sending ping'\n"
                         "printf '10.0.0.1 is unre'; sleep 0.05; echo 'achable'\n"
                         "echo '10.0.0.9 is alive'; echo '10.0.0.3 is unreachable'\nexit 1\n");
    auto answers = answersOf(Ping::start({"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.1", "not-an-ip"},
                                         standInPings(fping.string())));
    EXPECT_EQ(answers,
              (std::vector<PingAnswer>{
                  {"10.0.0.3", true}, {"10.0.0.1", false}, {"10.0.0.2", false}, {"not-an-ip", false}}));
    EXPECT_EQ(TestSupport::readFile(dir / "args"), "-t 1000 -r 0 -i 1\n");
    // The repeated address and the malformed one do not reach the program.
    EXPECT_EQ(TestSupport::readFile(dir / "targets"), "10.0.0.1\n10.0.0.2\n10.0.0.3\n");

    // With every way of pinging missing, the round still ends and still reports each address once.
    EXPECT_EQ(answersOf(Ping::start({"10.0.0.1"}, standInPings("/nonexistent/fping"))),
              (std::vector<PingAnswer>{{"10.0.0.1", false}}));
    EXPECT_TRUE(answersOf(Ping::start({}, standInPings(fping.string()))).empty());
}

// The addresses go to fping's standard input: 100,000 of them are far beyond what a command line may
// hold. A program that ends without reading them all (a broken pipe) ends the round, not this process.
TEST(Ping, HundredThousandAddressesGoToStandardInput) {
    TestSupport::TempDir dir{"cv-ping-"};
    // The first tool reads its input to the end and counts it; the second exits without reading a
    // byte, which breaks the pipe while the list is still being written.
    writeTool(dir / "fping", "wc -l > '" + dir.str("count") + "'\nexit 1\n");
    writeTool(dir / "gone", "exit 1\n");
    Strings ips;
    // Spreads i over the last three parts, so each address is different: 99,999 becomes
    // 10.1.134.159. A repeat would be merged and make the number of answers too small.
    for (int i = 0; i < 100'000; ++i)
        ips.push_back("10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) + "." +
                      std::to_string(i % 256));
    for (const char *program : {"fping", "gone"}) {
        SCOPED_TRACE(program);
        auto answers = answersOf(Ping::start(ips, standInPings(dir.str(program))));
        // Neither tool prints an answer, so all 100,000 results are the ones filled in at the end
        // of the round.
        ASSERT_EQ(answers.size(), ips.size());
        EXPECT_TRUE(std::none_of(answers.begin(), answers.end(), [](const auto &a) { return a.answered; }));
    }
    // Only the first tool writes this file, so the count shows that the whole list went through
    // one run.
    EXPECT_EQ(TestSupport::readFile(dir / "count"), "100000\n");
}

TEST(Ping, LoopbackAnswersTheRealProgram) {
    if (::access("/usr/bin/fping", X_OK) != 0)
        GTEST_SKIP() << "fping is not installed (run scripts/bootstrap)";
    EXPECT_EQ(answersOf(Ping::start({"127.0.0.1", "127.0.0.2"})),
              (std::vector<PingAnswer>{{"127.0.0.1", true}, {"127.0.0.2", true}}));
}

// Without fping (missing here) the round still pings: from an echo socket or with ping, whichever this
// machine allows; loopback answers either way.
TEST(Ping, WithoutFpingLoopbackStillAnswers) {
    // Skips only when ping would be needed and is missing; with an echo socket the test needs no
    // program at all.
    if (Ping::fallback() == Ping::Fallback::PingProgram && ::access("/usr/bin/ping", X_OK) != 0)
        GTEST_SKIP() << "no echo socket allowed and ping is not installed (run scripts/bootstrap)";
    auto answers = answersOf(Ping::start({"127.0.0.1", "127.0.0.2"}, Ping::Programs{"/nonexistent/fping"}));
    // The answers may arrive in either order here, so they are sorted before the comparison.
    std::sort(answers.begin(), answers.end(), [](const auto &a, const auto &b) { return a.ip < b.ip; });
    EXPECT_EQ(answers, (std::vector<PingAnswer>{{"127.0.0.1", true}, {"127.0.0.2", true}}));
}

// fping that cannot work (here it cannot open its socket) and no echo socket: ping runs once per address,
// at most kPingBound at once and outside the command limiter, and each answer comes as it ends.
TEST(Ping, PingProgramStandsInOneAddressARunBoundedAndWithoutCommandSlots) {
    TestSupport::TempDir dir{"cv-ping-"};
    const std::string d = dir.str();
    writeTool(dir / "fping", "echo 'fping: cannot create socket (must run as root?)' >&2\nexit 4\n");
    // Each run marks itself with a file named after its process id, counts the marks present and
    // adds the count to "peaks". The sleep of 0.2 s makes runs overlap. The last grep sets the
    // exit code, 0 only when the address is listed in "answers"; the address is the sixth
    // argument, after -n -c 1 -W 1.
    writeTool(dir / "ping", "touch '" + d + "'/run.$$\nls '" + d + "' | grep -c '^run\\.' >> '" + d +
                                "/peaks'\nprintf '%s\\n' \"$*\" >> '" + d + "/args'\nsleep 0.2\nrm -f '" + d +
                                "'/run.$$\ngrep -qx \"$6\" '" + d + "/answers'\n");
    Strings ips;
    std::string answering;
    for (int i = 1; i <= 40; ++i) {
        ips.push_back("10.0.0." + std::to_string(i));
        // Every third address answers, 13 of the 40, so that a mixed-up result shows.
        if (i % 3 == 0)
            answering += ips.back() + "\n";
    }
    TestSupport::writeFile(dir / "answers", answering);
    // A running total of admitted commands, so an unchanged value afterwards proves that no run
    // passed through the limiter, not just that none is left in it.
    const long long slotsBefore = CommandLimiter::shared().admitted();

    auto answers = answersOf(
        Ping::start(ips, Ping::Programs{dir.str("fping"), dir.str("ping"), Ping::EchoSocket::Never}));

    EXPECT_EQ(CommandLimiter::shared().admitted(), slotsBefore);
    ASSERT_EQ(answers.size(), ips.size());
    // Answers come in the order the runs end, which is not fixed, so they are looked up by
    // address.
    std::map<std::string, bool> byAddress;
    for (const PingAnswer &a : answers)
        byAddress[a.ip] = a.answered;
    for (int i = 1; i <= 40; ++i)
        EXPECT_EQ(byAddress["10.0.0." + std::to_string(i)], i % 3 == 0) << i;
    auto args = linesOf(TestSupport::readFile(dir / "args"));
    ASSERT_EQ(args.size(), ips.size());
    // Numeric output, one packet, and one second to wait.
    EXPECT_NE(std::find(args.begin(), args.end(), "-n -c 1 -W 1 10.0.0.7"), args.end());
    int peak = 0;
    for (const std::string &line : linesOf(TestSupport::readFile(dir / "peaks")))
        peak = std::max(peak, std::stoi(line));
    // A count may miss a run that ends or starts at that moment, but it cannot exceed the number
    // of marks present. The check below is needed as well, because runs one after another would
    // satisfy this bound without testing it.
    EXPECT_LE(peak, Ping::kPingBound);
    EXPECT_GT(peak, 1) << "the runs did not overlap";
}

// A socket of this test: listening on a free loopback port, or bound and closed again (nothing listens).
uint16_t loopbackPort(bool listening, int &fd) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0 from the initialisation, which lets the kernel pick a free one; getsockname
    // then reads back which it was. A failure gives port 0, and the test checks for that.
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&at), &length) != 0)
        return 0;
    // A listening socket stays open and the caller has to close it. No accept is needed, because
    // the kernel completes connections up to the backlog by itself. In the other case the socket
    // is already closed here and fd must not be used again.
    if (listening)
        ::listen(fd, 8);
    else
        ::close(fd);
    return ntohs(at.sin_port);
}

TEST(PortProbe, ListeningPortOnlyAndNothingButAddresses) {
    int listener = -1, closed = -1;
    uint16_t open = loopbackPort(true, listener);
    uint16_t refused = loopbackPort(false, closed);
    ASSERT_NE(open, 0);
    ASSERT_NE(refused, 0);
    // "localhost" leads to the listener too but is a name, so it is not probed; the repeated
    // address gives one entry in the set.
    EXPECT_EQ(
        PortProbe::open({"127.0.0.1", "127.0.0.2", "localhost", "127.0.0.1"}, open, std::chrono::seconds(1)),
        (std::set<std::string>{"127.0.0.1"})); // the listener is bound to 127.0.0.1 alone
    // A refused connection means not open, the same as an address that never answers.
    EXPECT_TRUE(PortProbe::open({"127.0.0.1"}, refused, std::chrono::seconds(1)).empty());
    EXPECT_TRUE(PortProbe::open({}, open, std::chrono::seconds(1)).empty());
    ::close(listener);
}

// Stand-ins for the neighbour table, fping, dig and the port probe that answer from files and log what
// they were asked. The fping stand-in also does what the kernel does during a sweep: the neighbour table
// it leaves behind has learnt new hosts (one of them ignores ping), lost one and seen another MAC.
class ScanTest : public ::testing::Test {
protected:
    // The tables, answers and logs together make the five hosts in "expected"; changing one
    // address here means changing its row there.
    void SetUp() override {
        std::string d = dir.string();
        TestSupport::writeFile(dir / "neighbours", header + entry("10.9.8.2", "02:00:00:00:00:02") +
                                                       entry("10.9.8.3", "2:0:0:0:0:3"));
        TestSupport::writeFile(
            dir / "neighbours.after",
            header + entry("10.9.8.4", "02:00:00:00:00:04") + entry("10.9.8.7", "02:00:00:00:00:07") +
                "10.9.8.9        0x1         0x0         00:00:00:00:00:00     *        eth0\n" +
                entry("10.9.8.3", "02:00:00:00:00:33"));
        // Logs its arguments and then each address it reads, answers from the "answers" file, and
        // last puts the second table in place of the first. The swap comes after the final answer,
        // so a table read before the sweep has ended would still be the old one.
        writeTool(dir / "fping", "echo \"$@\" >> '" + d +
                                     "/fping.log'\nwhile read -r ip; do\n  echo \"$ip\" >> '" + d +
                                     "/fping.log'\n"
                                     "  if grep -qx \"$ip\" '" +
                                     d +
                                     "/answers'; then echo \"$ip is alive\"; "
                                     "else echo \"$ip is unreachable\"; fi\ndone\n"
                                     "cp '" +
                                     d + "/neighbours.after' '" + d + "/neighbours'\nexit 1\n");
        writeTool(
            dir / "dig",
            "echo \"$5 $6\" >> '" + d +
                "/dig.log'\n"
                "if [ \"$6\" = @224.0.0.251 ] && [ \"$5\" = 10.9.8.3 ]; then echo mdnsname.local.; exit 0; "
                "fi\n"
                "if [ \"$6\" = @10.9.8.254 ] && [ \"$5\" = 10.9.8.4 ]; then echo routername.lan.; exit 0; "
                "fi\n"
                "if [ \"$6\" = @224.0.0.251 ]; then echo ';; connection timed out'; exit 9; fi\nexit 0\n");
        TestSupport::writeFile(dir / "answers", "10.9.8.4\n10.9.8.5\n");
        tools = Discovery::Tools{(dir / "neighbours").string(), standInPings((dir / "fping").string()),
                                 (dir / "dig").string(), [this](const Strings &ips) {
                                     std::lock_guard guard(lock);
                                     portProbes.push_back(ips);
                                     return std::set<std::string>{"10.9.8.2", "10.9.8.5"};
                                 }};
        // The stand-in answers at once; on a loaded machine starting it may still take seconds.
        tools.lookupTimeout = 60;
        net.lans = {subnet("10.9.8.1", "10.9.8.0", "255.255.255.224")};
        net.primary = net.lans[0];
        net.router = "10.9.8.254";
        net.loaded = true;
    }
    // A complete entry in the layout of the kernel's table; the MAC goes in as given, so a test
    // can pass an unpadded one.
    static std::string entry(const std::string &ip, const std::string &mac) {
        return ip + "        0x1         0x2         " + mac + "     *        eth0\n";
    }
    const std::string header =
        "IP address       HW type     Flags       HW address            Mask     Device\n";
    TestSupport::TempDir tmp{"cv-scan-"};
    const fs::path dir = tmp.path();
    Discovery::Tools tools;
    std::mutex lock;
    std::vector<Strings> portProbes;
    Networks::NetworkSnapshot net;
    const std::map<std::string, std::string> known = {{"10.9.8.2", "Managed box"}, {"10.9.8.3", "Ignored"}};
    const std::vector<DiscoveredHost> expected = {{"10.9.8.2", "02:00:00:00:00:02", "Managed box", true},
                                                  {"10.9.8.3", "02:00:00:00:00:33", "mdnsname", false},
                                                  {"10.9.8.4", "02:00:00:00:00:04", "routername", false},
                                                  {"10.9.8.5", "", std::nullopt, true},
                                                  {"10.9.8.7", "02:00:00:00:00:07", std::nullopt, false}};
};

TEST_F(ScanTest, FindsHostsNamesAndSSHWithoutCommandSlotsOnFewThreads) {
    long long slotsBefore = CommandLimiter::shared().admitted();
    auto future = Discovery::startScan(known, net, tools);
    int busiest = 0;
    // Samples the shared pool every 2 ms while the scan runs; a scan that held a thread for each
    // host would go over the bound checked below.
    while (!future.isFinished()) {
        busiest = std::max(busiest, IoPool::pool().activeThreadCount());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(future.result(), expected);
    EXPECT_EQ(CommandLimiter::shared().admitted(), slotsBefore); // probes never take the limiter's slots
    EXPECT_LE(busiest, Discovery::kLookupBound + 2);

    // One sweep of every address the first reading did not hold, by one program.
    Strings targets;
    // 30 hosts less the two already in the table leaves 28 targets.
    for (const std::string &ip : Discovery::sweepTargets(net.lans[0]))
        if (ip != "10.9.8.2" && ip != "10.9.8.3")
            targets.push_back(ip);
    std::string line;
    for (const std::string &word : Ping::arguments())
        line += (line.empty() ? "" : " ") + word;
    // The arguments stand once at the top of the log, so one run took all the targets, in the
    // order of sweepTargets.
    EXPECT_EQ(TestSupport::readFile(dir / "fping.log"), line + "\n" + Ping::input(targets));

    // Port probes as the hosts turn up, each host once; lookups: multicast DNS first, the router only when
    // it gave nothing.
    Strings probed;
    for (const Strings &turn : portProbes)
        probed.insert(probed.end(), turn.begin(), turn.end());
    // How the later hosts are grouped into turns depends on timing, so only the total is compared;
    // a host probed twice would appear twice.
    std::sort(probed.begin(), probed.end());
    EXPECT_EQ(probed, (Strings{"10.9.8.2", "10.9.8.3", "10.9.8.4", "10.9.8.5", "10.9.8.7"}));
    EXPECT_EQ(portProbes.front(), (Strings{"10.9.8.2", "10.9.8.3"}))
        << "the hosts of the first reading at once";
    Strings digs = linesOf(TestSupport::readFile(dir / "dig.log"));
    std::sort(digs.begin(), digs.end());
    EXPECT_EQ(digs, (Strings{"10.9.8.2 @10.9.8.254", "10.9.8.2 @224.0.0.251", "10.9.8.3 @224.0.0.251",
                             "10.9.8.4 @10.9.8.254", "10.9.8.4 @224.0.0.251", "10.9.8.5 @10.9.8.254",
                             "10.9.8.5 @224.0.0.251", "10.9.8.7 @10.9.8.254", "10.9.8.7 @224.0.0.251"}));
}

TEST_F(ScanTest, TableThatHoldsEveryAddressNeedsNoSweep) {
    net.lans = {subnet("10.9.8.1", "10.9.8.0", "255.255.255.252")}; // hosts .1 and .2
    net.primary = net.lans[0];
    TestSupport::writeFile(dir / "neighbours", header + entry("10.9.8.1", "02:00:00:00:00:01") +
                                                   entry("10.9.8.2", "02:00:00:00:00:02"));
    auto hosts = Discovery::scan(known, net, tools);
    EXPECT_FALSE(fs::exists(dir / "fping.log"));
    EXPECT_EQ(hosts, (std::vector<DiscoveredHost>{{"10.9.8.1", "02:00:00:00:00:01", std::nullopt, false},
                                                  {"10.9.8.2", "02:00:00:00:00:02", "Managed box", true}}));
}

TEST_F(ScanTest, NoPrimaryLANRunsNothing) {
    // The list of subnets is still filled; a scan goes by the primary one alone.
    net.primary.reset();
    EXPECT_TRUE(Discovery::scan(known, net, tools).empty());
    EXPECT_FALSE(fs::exists(dir / "fping.log"));
    EXPECT_TRUE(portProbes.empty());
}

// SetUp already leaves the rounds without ping and echo socket, so with these three gone no source
// can name a host. The scan must still end, with an empty list.
TEST_F(ScanTest, FailingToolsGiveAnEmptyScan) {
    tools.neighbours = "/nonexistent/arp";
    tools.pings.fping = "/nonexistent/fping";
    tools.dig = "/nonexistent/dig";
    EXPECT_TRUE(Discovery::scan(known, net, tools).empty());
}

// The coroutine keeps references and pointers, not copies, so the caller's objects must live until
// it has finished. onMain is written last: once it is true, got is complete.
Flow scanFlow(QObject *context, const std::map<std::string, std::string> &known,
              const Networks::NetworkSnapshot &net, const Discovery::Tools &tools,
              std::vector<DiscoveredHost> *got, bool *onMain) {
    *got = co_await Flow::Pending<std::vector<DiscoveredHost>>(Discovery::startScan(known, net, tools));
    *onMain = QThread::currentThread() == context->thread();
}

TEST_F(ScanTest, MainThreadFlowResumesOnTheMainThread) {
    // The application object has to exist first, because the flow comes back to this thread
    // through its event loop.
    TestSupport::app();
    QObject context;
    std::vector<DiscoveredHost> got;
    bool onMain = false;
    // Returns at the first wait, while the scan is still running; the rest of the flow runs during
    // waitUntil. A resume on another thread would leave onMain false and fail the wait.
    scanFlow(&context, known, net, tools, &got, &onMain);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return onMain; }));
    EXPECT_EQ(got, expected);
}

} // namespace
