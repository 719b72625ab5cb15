#include "devices/Ping.h"

#include "foundation/ChildProcess.h"
#include "foundation/CommandLimiter.h"
#include "foundation/IoPool.h"
#include "foundation/Proc.h"
#include "foundation/Text.h"
#include "networks/Ipv4.h"

#include <QPromise>
#include <QtGlobal>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace Ping {

namespace {

using SteadyClock = std::chrono::steady_clock;

// fping is asked to space its requests this far apart (its smallest step, allowed to every user); so is
// the echo socket.
constexpr int kIntervalMs = 1;
// Requests per address: fping sends no retries.
constexpr int kRequestsPerAddress = 1;
// The step fping really takes is longer: each request goes out one interval after the previous one was
// sent, and its loop adds its own time (1.3 ms a request over 20,000 addresses in a namespace, more on a
// loaded machine). The round's deadline allows this much for each request.
constexpr double kPacedRequestMs = 4.0;
// Beyond fping's own end (the last request goes out after count x the paced step, then is waited for),
// the run is ended after this much more.
constexpr double kSpareSeconds = 2.0;
// fping's exit statuses for a bad command line and for a failed system call (no socket, say): it pinged
// nothing.
constexpr int kFpingUsage = 3;
constexpr int kFpingSystemError = 4;
// The echo socket's request: an ICMP header and ping's usual 56 bytes of data.
constexpr std::size_t kEchoData = 56;
// While it waits, the echo socket looks this often whether the program is ending.
constexpr int kEndingPollMs = 100;

} // namespace

double roundDeadline(std::size_t count) {
    return (static_cast<double>(count) * kRequestsPerAddress * kPacedRequestMs + kWaitMs) / 1000.0 +
           kSpareSeconds;
}

namespace {

bool isAddress(std::string_view text) {
    return Networks::toInt(text).has_value();
}

// One round: the addresses still waiting for their answer, and the output cut into lines.
class Round {
public:
    Round(const std::function<void(const PingAnswer &)> &each, const std::vector<std::string> &ips)
        : each_(each) {
        for (const std::string &ip : ips)
            if (waiting_.insert(ip).second)
                order_.push_back(ip);
    }

    std::vector<std::string> targets() const {
        std::vector<std::string> valid;
        for (const std::string &ip : order_)
            if (isAddress(ip))
                valid.push_back(ip);
        return valid;
    }

    void output(std::string_view piece) {
        pending_.append(piece);
        std::size_t start = 0;
        for (std::size_t end; (end = pending_.find('\n', start)) != std::string::npos; start = end + 1)
            line(std::string_view(pending_).substr(start, end - start));
        pending_.erase(0, start);
    }

    // An answer found without fping.
    void report(const PingAnswer &answer) {
        if (waiting_.erase(answer.ip)) {
            reported_ = true;
            each_(answer);
        }
    }

    bool anyReported() const { return reported_; }

    // Whatever was never reported did not answer.
    void finish() {
        line(pending_);
        pending_.clear();
        for (const std::string &ip : order_)
            if (waiting_.erase(ip))
                each_(PingAnswer{ip, false});
    }

private:
    void line(std::string_view text) {
        auto answer = parseLine(text);
        if (answer)
            report(*answer);
    }

    const std::function<void(const PingAnswer &)> &each_;
    std::vector<std::string> order_; // distinct addresses, first mention first
    std::set<std::string> waiting_;
    std::string pending_; // an incomplete last line
    bool reported_ = false;
};

// Why fping pinged nothing, or none when it did its work (whatever the answers were).
std::optional<std::string> fpingFailed(const ChildProcess::Result &r) {
    if (r.code == -1)
        return r.error;
    if (r.code != kFpingUsage && r.code != kFpingSystemError)
        return std::nullopt;
    auto lines = Text::lines(r.out);
    std::string first = lines.empty() ? std::string() : std::string(Text::trimWhitespace(lines.front()));
    return "exit status " + std::to_string(r.code) + (first.empty() ? "" : ": " + first.substr(0, 160));
}

// An ICMP echo socket where the programs allow one and the system does, else -1.
int openEchoSocket(const Programs &programs) {
    if (programs.echoSocket == EchoSocket::Never)
        return -1;
    return ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
}

// Once per process and kind, so that the log says why every device reads offline when nothing pings.
void logFallback(Fallback way, const std::string &fping, const std::string &why, const std::string &ping) {
    static std::atomic<unsigned> logged{0};
    const unsigned bit = 1u << static_cast<unsigned>(way);
    if (logged.fetch_or(bit) & bit)
        return;
    if (way == Fallback::EchoSocket)
        qWarning("Corvane: %s could not ping (%s); pinging with ICMP echo sockets instead", fping.c_str(),
                 why.c_str());
    else
        qWarning("Corvane: %s could not ping (%s) and net.ipv4.ping_group_range allows no ICMP echo socket; "
                 "pinging with %s, one address a run",
                 fping.c_str(), why.c_str(), ping.c_str());
}

// One echo request to each target, kIntervalMs apart; an answer counts within kWaitMs of its request.
// The kernel fills in the request's identifier and checksum and hands this socket only the answers
// to its own requests.
void pingWithSocket(int fd, const std::vector<std::string> &targets, Round &round) {
    const auto wait = std::chrono::milliseconds(kWaitMs);
    const auto interval = std::chrono::milliseconds(kIntervalMs);
    std::map<uint32_t, std::string> asked;                        // address -> text, until answered or late
    std::deque<std::pair<SteadyClock::time_point, uint32_t>> due; // in the order of the requests
    std::size_t next = 0;
    uint16_t sequence = 0;
    auto nextSend = SteadyClock::now();
    while (!ChildProcess::ending()) {
        auto now = SteadyClock::now();
        bool full = false; // the socket's send buffer is full: wait until it takes more
        if (next < targets.size() && now >= nextSend) {
            uint32_t address = *Networks::toInt(targets[next]);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_addr.s_addr = htonl(address);
            unsigned char request[sizeof(icmphdr) + kEchoData] = {};
            icmphdr header{};
            header.type = ICMP_ECHO;
            header.un.echo.sequence = htons(++sequence);
            std::memcpy(request, &header, sizeof header);
            ssize_t sent =
                ::sendto(fd, request, sizeof request, 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
            if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                full = true;
            } else if (sent >= 0 || errno != EINTR) {
                if (sent >= 0 && asked.emplace(address, targets[next]).second)
                    due.emplace_back(now + wait, address);
                ++next; // a request that cannot go out (no route, say) is not answered
                nextSend = now + interval;
            }
        }
        for (;;) {
            unsigned char answer[2048];
            sockaddr_in from{};
            socklen_t length = sizeof from;
            ssize_t got =
                ::recvfrom(fd, answer, sizeof answer, 0, reinterpret_cast<sockaddr *>(&from), &length);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                break;
            if (got < static_cast<ssize_t>(sizeof(icmphdr)) || answer[0] != ICMP_ECHOREPLY)
                continue;
            auto found = asked.find(ntohl(from.sin_addr.s_addr));
            if (found == asked.end())
                continue;
            round.report(PingAnswer{found->second, true});
            asked.erase(found);
        }
        now = SteadyClock::now();
        while (!due.empty() && (due.front().first < now || !asked.count(due.front().second))) {
            if (due.front().first < now)
                asked.erase(due.front().second); // too late
            due.pop_front();
        }
        if (next == targets.size() && due.empty())
            break;
        auto until = due.empty() ? nextSend : due.front().first;
        if (next < targets.size())
            until = std::min(until, nextSend);
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count() + 1;
        pollfd watch{fd, static_cast<short>(POLLIN | (full ? POLLOUT : 0)), 0};
        ::poll(&watch, 1, static_cast<int>(std::clamp<long long>(left, 0, kEndingPollMs)));
    }
}

// Never destroyed: a ping may still hand its slot on while the program's static objects go.
CommandLimiter &pingSlots() {
    static CommandLimiter *instance = new CommandLimiter(kPingBound);
    return *instance;
}

// ping once per target, at most kPingBound at once across the program; answers as they come.
void pingOneByOne(const std::vector<std::string> &targets, const std::string &program, Round &round) {
    struct Answers {
        std::mutex lock;
        std::condition_variable arrived;
        std::deque<PingAnswer> queue;
    };
    auto answers = std::make_shared<Answers>();
    for (const std::string &ip : targets)
        Proc::start(program, pingArguments(ip), kPingTimeout, pingSlots()).then([answers, ip](ProcResult r) {
            std::lock_guard guard(answers->lock);
            answers->queue.push_back(PingAnswer{ip, r.code == 0});
            answers->arrived.notify_one();
        });
    for (std::size_t got = 0; got < targets.size(); ++got) {
        std::unique_lock guard(answers->lock);
        answers->arrived.wait(guard, [&] { return !answers->queue.empty(); });
        PingAnswer answer = std::move(answers->queue.front());
        answers->queue.pop_front();
        guard.unlock();
        round.report(answer);
    }
}

void pingInstead(const std::vector<std::string> &targets, const Programs &programs, const std::string &why,
                 Round &round) {
    int fd = openEchoSocket(programs);
    if (fd >= 0) {
        logFallback(Fallback::EchoSocket, programs.fping, why, programs.ping);
        pingWithSocket(fd, targets, round);
        ::close(fd);
        return;
    }
    logFallback(Fallback::PingProgram, programs.fping, why, programs.ping);
    pingOneByOne(targets, programs.ping, round);
}

} // namespace

Fallback fallback(const Programs &programs) {
    int fd = openEchoSocket(programs);
    if (fd < 0)
        return Fallback::PingProgram;
    ::close(fd);
    return Fallback::EchoSocket;
}

void run(const std::vector<std::string> &ips, const Programs &programs,
         const std::function<void(const PingAnswer &)> &each) {
    Round round(each, ips);
    std::vector<std::string> targets = round.targets();
    if (!targets.empty()) {
        ChildProcess::Request request;
        request.path = programs.fping;
        request.args = arguments();
        request.input = input(targets);
        request.env = ChildProcess::currentEnvironment();
        request.streams = ChildProcess::Streams::Merged;
        request.timeout = roundDeadline(targets.size());
        request.onOutput = [&round](std::string_view piece) { round.output(piece); };
        ChildProcess::Result result = ChildProcess::run(request);
        // Nothing was pinged: fping is missing (Debian's desktops do not install it) or cannot work here.
        // A program that is ending starts nothing more.
        if (auto why = fpingFailed(result); why && !round.anyReported() && !ChildProcess::ending())
            pingInstead(targets, programs, *why, round);
    }
    round.finish();
}

std::vector<std::string> arguments() {
    return {"-t", std::to_string(kWaitMs),    "-r", std::to_string(kRequestsPerAddress - 1),
            "-i", std::to_string(kIntervalMs)};
}

std::string input(const std::vector<std::string> &ips) {
    std::string lines;
    for (const std::string &ip : ips)
        lines += ip + "\n";
    return lines;
}

std::vector<std::string> pingArguments(const std::string &ip) {
    return {"-n", "-c", "1", "-W", "1", ip}; // Linux: -W is the reply deadline (-t would be the TTL)
}

std::optional<PingAnswer> parseLine(std::string_view line) {
    auto words = Text::words(line, ' ');
    if (words.size() != 3 || words[1] != "is" || !isAddress(words[0]))
        return std::nullopt;
    if (words[2] == "alive")
        return PingAnswer{std::string(words[0]), true};
    if (words[2] == "unreachable")
        return PingAnswer{std::string(words[0]), false};
    return std::nullopt;
}

QFuture<PingAnswer> start(std::vector<std::string> ips, Programs programs) {
    auto promise = std::make_shared<QPromise<PingAnswer>>();
    promise->start();
    QFuture<PingAnswer> future = promise->future();
    IoPool::pool().start([promise, ips = std::move(ips), programs = std::move(programs)] {
        run(ips, programs, [&](const PingAnswer &answer) { promise->addResult(answer); });
        promise->finish();
    });
    return future;
}

} // namespace Ping
