// Pings many addresses with one process: fping sends one echo request to each (1 s wait) and reports
// every answer as it comes. Pings are probes: they run outside the command limiter, so a round of
// hundreds of silent devices never keeps the network reading, a scan or SSH waiting.
#pragma once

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

// fping's arguments for one round: one request per address, none repeated, sent 1 ms apart.
std::vector<std::string> arguments(const std::vector<std::string> &ips);

// "<address> is alive" / "<address> is unreachable"; any other line (ICMP errors, summaries) is none.
std::optional<PingAnswer> parseLine(std::string_view line);

// Pings every address once, blocking: `each` gets one answer per distinct address, on this thread, in
// the order they come (addresses the program never reported, also when it could not run, come last as
// not answered). `program` is fping; tests hand a stand-in.
void run(const std::vector<std::string> &ips, const std::string &program,
         const std::function<void(const PingAnswer &)> &each);

// The same on the I/O pool: the future gets the answers as they come, then finishes.
QFuture<PingAnswer> start(std::vector<std::string> ips, std::string program);
QFuture<PingAnswer> start(std::vector<std::string> ips);

} // namespace Ping
