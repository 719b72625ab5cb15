// The steps of a LAN scan and the scan that joins them. No step holds a command slot: the neighbour table
// is a file of the kernel, the sweep is one fping, the port probe runs in this process, and each
// reverse-name lookup queues on the lookups' own bound without holding a thread.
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

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace Discovery {

namespace {

constexpr const char *kNeighbourTable = "/proc/net/arp";
// Thousands of neighbours fit; a larger table is read in part.
constexpr std::size_t kNeighbourTableBytes = 1024 * 1024;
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

QFuture<std::set<std::string>> pingAll(std::vector<std::string> targets, const Tools &tools) {
    if (targets.empty())
        return QtFuture::makeReadyFuture(std::set<std::string>());
    return Ping::start(std::move(targets), tools.pings).then([](QFuture<PingAnswer> round) {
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
    NameRun(std::string ip, const std::optional<std::string> &router, std::string dig, double timeout)
        : ip_(std::move(ip)), dig_(std::move(dig)), timeout_(timeout) {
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
        Proc::start(dig_, lookupArguments(ip_, targets_[index]), timeout_, lookupSlots())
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
    double timeout_;
    std::vector<std::vector<std::string>> targets_;
    std::shared_ptr<QPromise<std::optional<std::string>>> promise_ = newPromise<std::optional<std::string>>();
};

// One scan. The neighbour table is read, then one fping sweeps the addresses it did not hold; while the
// sweep waits for its silent addresses, the table is read again every tenth of a second, and every host that
// turns up (in the table or by answering) gets its reverse-name lookup and its port probe at once. The
// table read right after the sweep gives the rest. Later readings' MAC addresses win.
class ScanRun : public std::enable_shared_from_this<ScanRun> {
public:
    ScanRun(std::map<std::string, std::string> known, const Networks::NetworkSnapshot &net, Tools tools)
        : known_(std::move(known)), lans_(net.lans), primary_(*net.primary), router_(net.router),
          tools_(std::move(tools)) {}

    QFuture<std::vector<DiscoveredHost>> start() {
        QFuture<std::vector<DiscoveredHost>> future = promise_->future();
        IoPool::pool().start([self = shared_from_this()] { self->sweep(); });
        return future;
    }

private:
    static constexpr auto kReadingInterval = std::chrono::milliseconds(100);

    void sweep() {
        own_ = Networks::ownAddresses();
        std::vector<ARPPair> first = readNeighbours(tools_.neighbours, lans_);
        std::set<std::string> skip = own_;
        for (const ARPPair &pair : first)
            skip.insert(pair.ip);
        record(first, {}, Reading::First);
        std::vector<std::string> targets = targetsWithout(primary_, skip);
        if (!targets.empty()) {
            sweeping_ = reading_ = true;
            IoPool::pool().start([self = shared_from_this()] { self->readWhileSweeping(); });
            Ping::run(targets, tools_.pings, [this](const PingAnswer &answer) {
                if (answer.answered)
                    record({}, {answer.ip}, Reading::During);
            });
            std::unique_lock guard(lock_);
            sweeping_ = false;
            sweepEnded_.notify_all();
            sweepEnded_.wait(guard, [this] { return !reading_; }); // its last reading is in
        }
        record(readNeighbours(tools_.neighbours, lans_), {}, Reading::Last);
    }

    void readWhileSweeping() {
        std::unique_lock guard(lock_);
        while (!sweepEnded_.wait_for(guard, kReadingInterval, [this] { return !sweeping_; })) {
            guard.unlock();
            record(readNeighbours(tools_.neighbours, lans_), {}, Reading::During);
            guard.lock();
        }
        reading_ = false;
        sweepEnded_.notify_all();
    }

    enum class Reading { First, During, Last };

    // Takes in what a reading or an answer showed. A reading also probes the hosts not probed yet (an
    // answer waits for the next one, so that the hosts of a tenth of a second share their port probe).
    // After the last reading the list of hosts is final.
    void record(const std::vector<ARPPair> &pairs, const std::vector<std::string> &answered,
                Reading reading) {
        std::vector<std::string> fresh;
        bool done = false;
        {
            std::lock_guard guard(lock_);
            if (final_)
                return;
            for (const ARPPair &pair : pairs) {
                arp_.push_back(pair);
                if (reading == Reading::First)
                    pinged_.insert(pair.ip);
            }
            pinged_.insert(answered.begin(), answered.end());
            if (!answered.empty())
                return;
            std::vector<std::string> seen(pinged_.begin(), pinged_.end());
            for (const ARPPair &pair : pairs)
                seen.push_back(pair.ip);
            for (const std::string &ip : seen)
                if (!own_.count(ip) && probed_.insert(ip).second)
                    fresh.push_back(ip);
            if (reading == Reading::Last) {
                hosts_ = candidates(arp_, pinged_, own_);
                final_ = true;
            }
            pending_ += fresh.empty() ? 0 : fresh.size() + 1; // a name each, and their ports together
            done = final_ && pending_ == 0;
        }
        if (!fresh.empty())
            probe(fresh);
        if (done)
            finish();
    }

    void probe(const std::vector<std::string> &ips) {
        for (const std::string &ip : ips)
            startName(ip, router_, tools_)
                .then([self = shared_from_this(), ip](std::optional<std::string> name) {
                    self->probeDone([&] { self->names_[ip] = std::move(name); });
                });
        IoPool::pool().start([self = shared_from_this(), ips] {
            std::set<std::string> open = self->tools_.sshOpen(ips);
            self->probeDone([&] { self->sshOpen_.insert(open.begin(), open.end()); });
        });
    }

    template <typename Record> void probeDone(Record store) {
        {
            std::lock_guard guard(lock_);
            store();
            if (--pending_ != 0 || !final_)
                return;
        }
        finish();
    }

    void finish() {
        std::vector<DiscoveredHost> found;
        for (const ARPPair &candidate : hosts_) {
            DiscoveredHost host{candidate.ip, candidate.mac, std::nullopt, sshOpen_.count(candidate.ip) > 0};
            auto name = names_.find(candidate.ip);
            if (name != names_.end())
                host.name = name->second;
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
    std::set<std::string> own_; // written before anything else runs
    std::mutex lock_;           // guards the fields below
    std::condition_variable sweepEnded_;
    bool sweeping_ = false;        // fping runs
    bool reading_ = false;         // the table is read while it runs
    std::vector<ARPPair> arp_;     // every reading's pairs, in order
    std::set<std::string> pinged_; // the first reading's addresses and whatever answered
    std::set<std::string> probed_;
    std::vector<ARPPair> hosts_; // the final list, once `final_`
    bool final_ = false;
    std::size_t pending_ = 0; // lookups and port probes still running
    std::map<std::string, std::optional<std::string>> names_;
    std::set<std::string> sshOpen_;
};

} // namespace

Tools Tools::system() {
    return Tools{kNeighbourTable, Ping::Programs{}, SystemTools::kDig,
                 [](const std::vector<std::string> &ips) { return Discovery::sshOpen(ips); }};
}

QFuture<std::set<std::string>> startSweep(const Networks::LANSubnet &subnet,
                                          const std::set<std::string> &skip, const Tools &tools) {
    return pingAll(targetsWithout(subnet, skip), tools);
}

std::set<std::string> sweep(const Networks::LANSubnet &subnet, const std::set<std::string> &skip) {
    return startSweep(subnet, skip).result();
}

QFuture<std::optional<std::string>> startName(const std::string &ip, const std::optional<std::string> &router,
                                              const Tools &tools) {
    return std::make_shared<NameRun>(ip, router, tools.dig, tools.lookupTimeout)->start();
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
