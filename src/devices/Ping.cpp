#include "devices/Ping.h"

#include "foundation/ChildProcess.h"
#include "foundation/IoPool.h"
#include "foundation/Text.h"
#include "networks/Ipv4.h"
#include "platform/SystemTools.h"

#include <QPromise>

#include <memory>
#include <set>

namespace Ping {

namespace {

// fping spaces its requests this far apart (its smallest step, allowed to every user).
constexpr int kIntervalMs = 1;
// Beyond fping's own end (the last request goes out after count x interval, then is waited for), the
// run is ended after this much more.
constexpr double kSpareSeconds = 2.0;

double timeLimit(std::size_t count) {
    return (static_cast<double>(count) * kIntervalMs + kWaitMs) / 1000.0 + kSpareSeconds;
}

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
        if (answer && waiting_.erase(answer->ip))
            each_(*answer);
    }

    const std::function<void(const PingAnswer &)> &each_;
    std::vector<std::string> order_; // distinct addresses, first mention first
    std::set<std::string> waiting_;
    std::string pending_; // an incomplete last line
};

} // namespace

void run(const std::vector<std::string> &ips, const std::string &program,
         const std::function<void(const PingAnswer &)> &each) {
    Round round(each, ips);
    std::vector<std::string> targets = round.targets();
    if (!targets.empty()) {
        ChildProcess::Request request;
        request.path = program;
        request.args = arguments(targets);
        request.env = ChildProcess::currentEnvironment();
        request.streams = ChildProcess::Streams::Merged;
        request.timeout = timeLimit(targets.size());
        request.onOutput = [&round](std::string_view piece) { round.output(piece); };
        ChildProcess::run(request);
    }
    round.finish();
}

std::vector<std::string> arguments(const std::vector<std::string> &ips) {
    std::vector<std::string> args = {"-t", std::to_string(kWaitMs),    "-r", "0",
                                     "-i", std::to_string(kIntervalMs)};
    args.insert(args.end(), ips.begin(), ips.end());
    return args;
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

QFuture<PingAnswer> start(std::vector<std::string> ips, std::string program) {
    auto promise = std::make_shared<QPromise<PingAnswer>>();
    promise->start();
    QFuture<PingAnswer> future = promise->future();
    IoPool::pool().start([promise, ips = std::move(ips), program = std::move(program)] {
        run(ips, program, [&](const PingAnswer &answer) { promise->addResult(answer); });
        promise->finish();
    });
    return future;
}

QFuture<PingAnswer> start(std::vector<std::string> ips) {
    return start(std::move(ips), SystemTools::kFping);
}

} // namespace Ping
