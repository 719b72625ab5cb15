// The programs of LAN discovery and the scan that joins them. Every program waits for a command slot
// without holding a thread: each step is a continuation of the previous program's future, so a /24
// scan with hundreds of pending lookups keeps only the running programs' threads busy.
#include "devices/Discovery.h"
#include "devices/Device.h"
#include "platform/SystemTools.h"

#include "foundation/Proc.h"

#include <QPromise>

#include <memory>
#include <mutex>

namespace Discovery {

namespace {

constexpr double kARPTimeout = 5.0;
constexpr double kPingTimeout = 2.0;
constexpr double kLookupTimeout = 2.0;
constexpr double kPortTimeout = 2.0;
constexpr std::size_t kSweepBatch = 16;

Tools defaultTools() {
    return Tools{SystemTools::kArp, SystemTools::kPing, SystemTools::kDig, SystemTools::kNc};
}

template <typename T> std::shared_ptr<QPromise<T>> newPromise() {
    auto promise = std::make_shared<QPromise<T>>();
    promise->start();
    return promise;
}

template <typename T> void fulfil(QPromise<T> &promise, T value) {
    promise.addResult(std::move(value));
    promise.finish();
}

QFuture<ProcResult> readARP() {
    std::vector<std::string> args(1, "-an");
    return Proc::start(tools().arp, std::move(args), kARPTimeout);
}

std::vector<std::string> pingArguments(const std::string &ip) {
    return {"-n", "-c", "1", "-W", "1", ip}; // Linux: -W is the reply deadline (-t would be the TTL)
}

std::vector<std::string> lookupArguments(const std::string &ip, const std::vector<std::string> &target) {
    std::vector<std::string> args = {"+short", "+time=1", "+tries=1", "-x", ip};
    args.insert(args.end(), target.begin(), target.end());
    return args;
}

// What a sweep found: the addresses that answered, and the ARP tables read after each batch.
struct SweepResult {
    std::set<std::string> answered;
    std::vector<std::string> readings;
};

enum class Readings { None, AfterEachBatch };

// The pings of one sweep, one batch after the other. A scan reads the ARP table after every batch: the
// kernel forgets idle neighbours within a minute once a sweep has filled its table with failed entries,
// so a single reading at the end would miss a host that answered ARP (but not ping) early on.
class SweepRun : public std::enable_shared_from_this<SweepRun> {
public:
    SweepRun(std::vector<std::string> targets, Readings readings)
        : targets_(std::move(targets)), readings_(readings) {}

    QFuture<SweepResult> start() {
        QFuture<SweepResult> future = promise_->future();
        nextBatch();
        return future;
    }

private:
    void nextBatch() {
        if (next_ == targets_.size()) {
            fulfil(*promise_, SweepResult{std::move(answered_), std::move(arpOutputs_)});
            return;
        }
        std::size_t first = next_;
        next_ = std::min(targets_.size(), first + kSweepBatch);
        {
            std::lock_guard guard(lock_);
            pending_ = next_ - first;
        }
        for (std::size_t i = first; i < next_; ++i) {
            Proc::start(tools().ping, pingArguments(targets_[i]), kPingTimeout)
                .then([self = shared_from_this(), i](const ProcResult &r) { self->pinged(i, r.code == 0); });
        }
    }

    void pinged(std::size_t index, bool answered) {
        {
            std::lock_guard guard(lock_);
            if (answered)
                answered_.insert(targets_[index]);
            if (--pending_ != 0)
                return;
        }
        batchDone();
    }

    void batchDone() {
        if (readings_ == Readings::None) {
            nextBatch();
            return;
        }
        readARP().then([self = shared_from_this()](const ProcResult &r) {
            self->arpOutputs_.push_back(r.output);
            self->nextBatch();
        });
    }

    std::vector<std::string> targets_;
    const Readings readings_;
    std::shared_ptr<QPromise<SweepResult>> promise_ = newPromise<SweepResult>();
    // Touched only between batches, one step at a time.
    std::size_t next_ = 0; // first target of the next batch
    std::vector<std::string> arpOutputs_;
    std::mutex lock_; // guards answered_ and pending_ while a batch runs
    std::set<std::string> answered_;
    std::size_t pending_ = 0;
};

std::vector<std::string> targetsWithout(const Networks::LANSubnet &subnet,
                                        const std::set<std::string> &skip) {
    std::vector<std::string> targets;
    for (std::string &ip : sweepTargets(subnet))
        if (!skip.count(ip))
            targets.push_back(std::move(ip));
    return targets;
}

// The lookups of one address, one target after the other.
class NameRun : public std::enable_shared_from_this<NameRun> {
public:
    NameRun(std::string ip, const std::optional<std::string> &router) : ip_(std::move(ip)) {
        targets_.push_back({"@224.0.0.251", "-p", "5353"});
        if (router)
            targets_.push_back({"@" + *router});
    }

    QFuture<std::optional<std::string>> start() {
        QFuture<std::optional<std::string>> future = promise_->future();
        ask(0);
        return future;
    }

private:
    void ask(std::size_t index) {
        if (index == targets_.size()) {
            fulfil(*promise_, std::optional<std::string>());
            return;
        }
        Proc::start(tools().dig, lookupArguments(ip_, targets_[index]), kLookupTimeout)
            .then([self = shared_from_this(), index](const ProcResult &r) {
                auto name = r.code == 0 ? cleanName(r.output) : std::nullopt;
                if (name)
                    fulfil(*self->promise_, std::move(name));
                else
                    self->ask(index + 1);
            });
    }

    std::string ip_;
    std::vector<std::vector<std::string>> targets_;
    std::shared_ptr<QPromise<std::optional<std::string>>> promise_ = newPromise<std::optional<std::string>>();
};

// One scan: the steps run one after the other, then every host's probes side by side.
class ScanRun : public std::enable_shared_from_this<ScanRun> {
public:
    ScanRun(std::map<std::string, std::string> known, const Networks::NetworkSnapshot &net)
        : known_(std::move(known)), lans_(net.lans), primary_(*net.primary), router_(net.router) {}

    QFuture<std::vector<DiscoveredHost>> start() {
        QFuture<std::vector<DiscoveredHost>> future = promise_->future();
        own_ = Networks::ownAddresses();
        readARP().then([self = shared_from_this()](const ProcResult &r) { self->firstReading(r.output); });
        return future;
    }

private:
    struct HostProbe {
        std::mutex lock; // guards the fields below
        std::optional<std::optional<std::string>> reverseName;
        std::optional<bool> ssh;
    };

    void firstReading(const std::string &output) {
        arp_ = parseARP(output, lans_);
        std::set<std::string> skip = own_;
        for (const ARPPair &pair : arp_) {
            skip.insert(pair.ip);
            firstAddresses_.insert(pair.ip);
        }
        std::vector<std::string> targets = targetsWithout(primary_, skip);
        if (targets.empty()) {
            readARP().then([self = shared_from_this()](const ProcResult &r) {
                self->secondReading(SweepResult{{}, {r.output}});
            });
            return;
        }
        std::make_shared<SweepRun>(std::move(targets), Readings::AfterEachBatch)
            ->start()
            .then([self = shared_from_this()](const SweepResult &sweep) { self->secondReading(sweep); });
    }

    // The readings taken during the sweep, in order, are the second reading: a later pair wins.
    void secondReading(const SweepResult &sweep) {
        for (const std::string &output : sweep.readings)
            for (ARPPair &pair : parseARP(output, lans_))
                arp_.push_back(std::move(pair));
        std::set<std::string> pinged = sweep.answered;
        pinged.insert(firstAddresses_.begin(), firstAddresses_.end());
        std::vector<ARPPair> hosts = candidates(arp_, pinged, own_);
        if (hosts.empty()) {
            fulfil(*promise_, std::vector<DiscoveredHost>());
            return;
        }
        pending_ = hosts.size();
        for (const ARPPair &host : hosts)
            probe(host);
    }

    void probe(const ARPPair &host) {
        auto state = std::make_shared<HostProbe>();
        auto self = shared_from_this();
        startName(host.ip, router_).then([self, state, host](const std::optional<std::string> &name) {
            self->probeAnswered(host, *state, [&] { state->reverseName = name; });
        });
        startSSHOpen(host.ip).then([self, state, host](bool open) {
            self->probeAnswered(host, *state, [&] { state->ssh = open; });
        });
    }

    template <typename Record> void probeAnswered(const ARPPair &host, HostProbe &state, Record record) {
        DiscoveredHost found{host.ip, host.mac, std::nullopt, false};
        {
            std::lock_guard guard(state.lock);
            record();
            if (!state.reverseName || !state.ssh)
                return; // the other probe is still running
            found.name = *state.reverseName;
            found.ssh = *state.ssh;
        }
        if (!found.name) {
            auto managed = known_.find(host.ip);
            if (managed != known_.end())
                found.name = managed->second;
        }
        hostDone(std::move(found));
    }

    void hostDone(DiscoveredHost host) {
        std::vector<DiscoveredHost> all;
        {
            std::lock_guard guard(lock_);
            found_.push_back(std::move(host));
            if (--pending_ != 0)
                return;
            all = std::move(found_);
        }
        sortByIpKey(all, [](const DiscoveredHost &h) -> const std::string & { return h.ip; });
        fulfil(*promise_, std::move(all));
    }

    const std::map<std::string, std::string> known_;
    const std::vector<Networks::LANSubnet> lans_;
    const Networks::LANSubnet primary_;
    const std::optional<std::string> router_;
    std::shared_ptr<QPromise<std::vector<DiscoveredHost>>> promise_ =
        newPromise<std::vector<DiscoveredHost>>();
    // Written by the steps before the probes start, one step at a time.
    std::set<std::string> own_;
    std::vector<ARPPair> arp_;
    std::set<std::string> firstAddresses_;
    std::mutex lock_; // guards found_ and pending_ while the probes run
    std::vector<DiscoveredHost> found_;
    std::size_t pending_ = 0;
};

} // namespace

Tools &tools() {
    static Tools current = defaultTools();
    return current;
}

void resetTools() {
    tools() = defaultTools();
}

QFuture<std::set<std::string>> startSweep(const Networks::LANSubnet &subnet,
                                          const std::set<std::string> &skip) {
    std::vector<std::string> targets = targetsWithout(subnet, skip);
    if (targets.empty())
        return QtFuture::makeReadyFuture(std::set<std::string>());
    return std::make_shared<SweepRun>(std::move(targets), Readings::None)
        ->start()
        .then([](const SweepResult &r) { return r.answered; });
}

std::set<std::string> sweep(const Networks::LANSubnet &subnet, const std::set<std::string> &skip) {
    return startSweep(subnet, skip).result();
}

QFuture<std::optional<std::string>> startName(const std::string &ip,
                                              const std::optional<std::string> &router) {
    return std::make_shared<NameRun>(ip, router)->start();
}

std::optional<std::string> name(const std::string &ip, const std::optional<std::string> &router) {
    return startName(ip, router).result();
}

QFuture<bool> startSSHOpen(const std::string &ip) {
    std::vector<std::string> args = {"-z", "-w", "1", ip, "22"}; // netcat-openbsd: -w bounds the connect
    return Proc::start(tools().nc, std::move(args), kPortTimeout).then([](const ProcResult &r) {
        return r.code == 0;
    });
}

bool sshOpen(const std::string &ip) {
    return startSSHOpen(ip).result();
}

QFuture<std::vector<DiscoveredHost>> startScan(const std::map<std::string, std::string> &known,
                                               const Networks::NetworkSnapshot &net) {
    if (!net.primary)
        return QtFuture::makeReadyFuture(std::vector<DiscoveredHost>());
    return std::make_shared<ScanRun>(known, net)->start();
}

std::vector<DiscoveredHost> scan(const std::map<std::string, std::string> &known,
                                 const Networks::NetworkSnapshot &net) {
    return startScan(known, net).result();
}

Flow::Pending<std::vector<DiscoveredHost>> scanAsync(const std::map<std::string, std::string> &known,
                                                     const Networks::NetworkSnapshot &net) {
    return Flow::Pending<std::vector<DiscoveredHost>>(startScan(known, net));
}

} // namespace Discovery
