// The steps of a LAN scan and the scan that joins them. No step holds a command slot or a waiting
// thread: the neighbour table is a file of the kernel, the sweep is one fping, the port probe runs in
// this process, and each reverse-name lookup queues on the lookups' own bound as a continuation of the
// step before it.
#include "devices/Discovery.h"
#include "devices/Device.h"
#include "devices/Ping.h"
#include "devices/PortProbe.h"
#include "platform/Files.h"
#include "platform/SystemTools.h"

#include "foundation/CommandLimiter.h"
#include "foundation/IoPool.h"
#include "foundation/Proc.h"

#include <QPromise>

#include <memory>
#include <mutex>

namespace Discovery {

namespace {

constexpr const char *kNeighbourTable = "/proc/net/arp";
// Thousands of neighbours fit; a larger table is read in part.
constexpr std::size_t kNeighbourTableBytes = 1024 * 1024;
constexpr double kLookupTimeout = 2.0;
constexpr uint16_t kSSHPort = 22;
constexpr auto kPortWait = std::chrono::seconds(1);

template <typename T> std::shared_ptr<QPromise<T>> newPromise() {
    auto promise = std::make_shared<QPromise<T>>();
    promise->start();
    return promise;
}

template <typename T> void fulfil(QPromise<T> &promise, T value) {
    promise.addResult(std::move(value));
    promise.finish();
}

// Never destroyed: a lookup may still hand its slot on while the program's static objects go.
CommandLimiter &lookupSlots() {
    static CommandLimiter *instance = new CommandLimiter(kLookupBound);
    return *instance;
}

std::vector<ARPPair> readNeighbours(const std::string &table,
                                    const std::vector<Networks::LANSubnet> &within) {
    auto text = Files::readPrefix(table, kNeighbourTableBytes, Files::Links::Follow);
    return text ? parseNeighbours(*text, within) : std::vector<ARPPair>();
}

std::vector<std::string> lookupArguments(const std::string &ip, const std::vector<std::string> &target) {
    std::vector<std::string> args = {"+short", "+time=1", "+tries=1", "-x", ip};
    args.insert(args.end(), target.begin(), target.end());
    return args;
}

std::vector<std::string> targetsWithout(const Networks::LANSubnet &subnet,
                                        const std::set<std::string> &skip) {
    std::vector<std::string> targets;
    for (std::string &ip : sweepTargets(subnet))
        if (!skip.count(ip))
            targets.push_back(std::move(ip));
    return targets;
}

QFuture<std::set<std::string>> pingAll(std::vector<std::string> targets, const std::string &fping) {
    if (targets.empty())
        return QtFuture::makeReadyFuture(std::set<std::string>());
    return Ping::start(std::move(targets), fping).then([](QFuture<PingAnswer> round) {
        std::set<std::string> answered;
        for (const PingAnswer &answer : round.results())
            if (answer.answered)
                answered.insert(answer.ip);
        return answered;
    });
}

// The lookups of one address, one target after the other.
class NameRun : public std::enable_shared_from_this<NameRun> {
public:
    NameRun(std::string ip, const std::optional<std::string> &router, std::string dig)
        : ip_(std::move(ip)), dig_(std::move(dig)) {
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
        Proc::start(dig_, lookupArguments(ip_, targets_[index]), kLookupTimeout, lookupSlots())
            .then([self = shared_from_this(), index](const ProcResult &r) {
                auto name = r.code == 0 ? cleanName(r.output) : std::nullopt;
                if (name)
                    fulfil(*self->promise_, std::move(name));
                else
                    self->ask(index + 1);
            });
    }

    std::string ip_;
    std::string dig_;
    std::vector<std::vector<std::string>> targets_;
    std::shared_ptr<QPromise<std::optional<std::string>>> promise_ = newPromise<std::optional<std::string>>();
};

// One scan: the steps run one after the other, then the names of all hosts and their port 22 side by side.
class ScanRun : public std::enable_shared_from_this<ScanRun> {
public:
    ScanRun(std::map<std::string, std::string> known, const Networks::NetworkSnapshot &net, Tools tools)
        : known_(std::move(known)), lans_(net.lans), primary_(*net.primary), router_(net.router),
          tools_(std::move(tools)) {}

    QFuture<std::vector<DiscoveredHost>> start() {
        QFuture<std::vector<DiscoveredHost>> future = promise_->future();
        IoPool::pool().start([self = shared_from_this()] { self->firstReading(); });
        return future;
    }

private:
    void firstReading() {
        own_ = Networks::ownAddresses();
        arp_ = readNeighbours(tools_.neighbours, lans_);
        std::set<std::string> skip = own_;
        for (const ARPPair &pair : arp_) {
            skip.insert(pair.ip);
            firstAddresses_.insert(pair.ip);
        }
        pingAll(targetsWithout(primary_, skip), tools_.fping)
            .then([self = shared_from_this()](const std::set<std::string> &answered) {
                self->secondReading(answered);
            });
    }

    // Read right after the sweep, while the kernel still holds what it learnt from it (a host that
    // answers ARP but ignores ping is only here): a later pair wins.
    void secondReading(const std::set<std::string> &answered) {
        for (ARPPair &pair : readNeighbours(tools_.neighbours, lans_))
            arp_.push_back(std::move(pair));
        std::set<std::string> pinged = answered;
        pinged.insert(firstAddresses_.begin(), firstAddresses_.end());
        hosts_ = candidates(arp_, pinged, own_);
        if (hosts_.empty()) {
            fulfil(*promise_, std::vector<DiscoveredHost>());
            return;
        }
        names_.resize(hosts_.size());
        pending_ = hosts_.size() + 1; // every name, and the ports of all hosts
        std::vector<std::string> ips;
        for (std::size_t i = 0; i < hosts_.size(); ++i) {
            ips.push_back(hosts_[i].ip);
            startName(hosts_[i].ip, router_, tools_)
                .then([self = shared_from_this(), i](std::optional<std::string> name) {
                    self->stepDone([&] { self->names_[i] = std::move(name); });
                });
        }
        IoPool::pool().start([self = shared_from_this(), ips = std::move(ips)] {
            std::set<std::string> open = self->tools_.sshOpen(ips);
            self->stepDone([&] { self->sshOpen_ = std::move(open); });
        });
    }

    template <typename Record> void stepDone(Record record) {
        {
            std::lock_guard guard(lock_);
            record();
            if (--pending_ != 0)
                return;
        }
        finish();
    }

    void finish() {
        std::vector<DiscoveredHost> found;
        for (std::size_t i = 0; i < hosts_.size(); ++i) {
            DiscoveredHost host{hosts_[i].ip, hosts_[i].mac, names_[i], sshOpen_.count(hosts_[i].ip) > 0};
            if (!host.name) {
                auto managed = known_.find(host.ip);
                if (managed != known_.end())
                    host.name = managed->second;
            }
            found.push_back(std::move(host));
        }
        fulfil(*promise_, std::move(found)); // the candidates came sorted by address
    }

    const std::map<std::string, std::string> known_;
    const std::vector<Networks::LANSubnet> lans_;
    const Networks::LANSubnet primary_;
    const std::optional<std::string> router_;
    const Tools tools_;
    std::shared_ptr<QPromise<std::vector<DiscoveredHost>>> promise_ =
        newPromise<std::vector<DiscoveredHost>>();
    // Written by the steps before the probes start, one step at a time.
    std::set<std::string> own_;
    std::vector<ARPPair> arp_;
    std::set<std::string> firstAddresses_;
    std::vector<ARPPair> hosts_;
    std::mutex lock_; // guards the fields below while the probes run
    std::vector<std::optional<std::string>> names_;
    std::set<std::string> sshOpen_;
    std::size_t pending_ = 0;
};

} // namespace

Tools Tools::system() {
    return Tools{kNeighbourTable, SystemTools::kFping, SystemTools::kDig,
                 [](const std::vector<std::string> &ips) { return Discovery::sshOpen(ips); }};
}

QFuture<std::set<std::string>> startSweep(const Networks::LANSubnet &subnet,
                                          const std::set<std::string> &skip, const Tools &tools) {
    return pingAll(targetsWithout(subnet, skip), tools.fping);
}

std::set<std::string> sweep(const Networks::LANSubnet &subnet, const std::set<std::string> &skip) {
    return startSweep(subnet, skip).result();
}

QFuture<std::optional<std::string>> startName(const std::string &ip, const std::optional<std::string> &router,
                                              const Tools &tools) {
    return std::make_shared<NameRun>(ip, router, tools.dig)->start();
}

std::optional<std::string> name(const std::string &ip, const std::optional<std::string> &router) {
    return startName(ip, router).result();
}

std::set<std::string> sshOpen(const std::vector<std::string> &ips) {
    return PortProbe::open(ips, kSSHPort, kPortWait);
}

QFuture<std::vector<DiscoveredHost>> startScan(const std::map<std::string, std::string> &known,
                                               const Networks::NetworkSnapshot &net, const Tools &tools) {
    if (!net.primary)
        return QtFuture::makeReadyFuture(std::vector<DiscoveredHost>());
    return std::make_shared<ScanRun>(known, net, tools)->start();
}

std::vector<DiscoveredHost> scan(const std::map<std::string, std::string> &known,
                                 const Networks::NetworkSnapshot &net, const Tools &tools) {
    return startScan(known, net, tools).result();
}

Flow::Pending<std::vector<DiscoveredHost>> scanAsync(const std::map<std::string, std::string> &known,
                                                     const Networks::NetworkSnapshot &net) {
    return Flow::Pending<std::vector<DiscoveredHost>>(startScan(known, net));
}

} // namespace Discovery
