// Pings many addresses with one process: fping sends one echo request to each (1 s wait) and reports
// every answer as it comes. Where fping is missing or cannot start (it is not on every desktop), one
// ICMP echo socket of this process does the same where net.ipv4.ping_group_range allows it, else ping
// runs once per address, a bounded number at a time. Pings are probes: they run outside the command
// limiter, so a round of hundreds of silent devices never keeps the network reading, a scan or SSH
// waiting.
#pragma once

#include "platform/SystemTools.h"

#include <QFuture>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct PingAnswer {
    std::string ip;
    bool answered = false;
    bool operator==(const PingAnswer &) const = default;
};

namespace Ping {

// How long each address is waited for.
inline constexpr int kWaitMs = 1000;

// fping's arguments for one round: one request per address, none repeated, sent 1 ms apart. The
// addresses go to its standard input, one a line (input()): a command line has a bounded length, a list
// of devices has none.
std::vector<std::string> arguments();
std::string input(const std::vector<std::string> &ips);

// Seconds one fping round of `count` addresses may take before it is ended: room for every request at
// the pace fping really keeps, then the wait for the last answer, with a margin.
double roundDeadline(std::size_t count);

// "<address> is alive" / "<address> is unreachable"; any other line (ICMP errors, summaries) is none.
std::optional<PingAnswer> parseLine(std::string_view line);

// ping's arguments for one address: one request, 1 s wait, no name lookup.
std::vector<std::string> pingArguments(const std::string &ip);
// ping runs that may run at once across the program when fping cannot start (a bound of their own, not
// the command limiter's), and the time limit of each.
inline constexpr int kPingBound = 16;
inline constexpr double kPingTimeout = 2.0;

// Whether a round that fping could not take may ping from an ICMP echo socket of this process.
enum class EchoSocket {
    IfAllowed, // where net.ipv4.ping_group_range holds this process's group
    Never      // tests of stand-ins: nothing is sent to the addresses they name
};

// The programs a round may start; tests hand stand-ins.
struct Programs {
    std::string fping = SystemTools::kFping;
    std::string ping = SystemTools::kPing;
    EchoSocket echoSocket = EchoSocket::IfAllowed;
};

// How a round that fping could not take pings instead.
enum class Fallback {
    EchoSocket, // one ICMP echo socket of this process
    PingProgram // ping once per address
};
// Echo sockets when allowed and this process may open one (its group lies in
// net.ipv4.ping_group_range), else ping.
Fallback fallback(const Programs &programs = {});

// Pings every address once, blocking: `each` gets one answer per distinct address, on this thread, in
// the order they come (addresses never reported, also when nothing could ping them, come last as not
// answered). When fping cannot start (or ends with an error before it reported anything), the round
// falls back as `fallback()` says; the first fallback of each kind is logged.
void run(const std::vector<std::string> &ips, const Programs &programs,
         const std::function<void(const PingAnswer &)> &each);

// The same on the I/O pool: the future gets the answers as they come, then finishes.
QFuture<PingAnswer> start(std::vector<std::string> ips, Programs programs = {});

} // namespace Ping
