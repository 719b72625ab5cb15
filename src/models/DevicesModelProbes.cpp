// The devices model's live information about the LAN: pings, LAN scans, public addresses, and the
// admission of a setup target through the gateway core.
#include "devices/Validate.h"
#include "models/CoreStatus.h"
#include "models/DevicesModel.h"

#include <QFutureWatcher>

void DevicesModel::pingAll() {
    pingRound({});
}

void DevicesModel::pingRound(Then then) {
    // One round at a time: a tick while a round runs adds nothing to it, but a device added meanwhile is
    // pinged at once instead of at the next tick. No device is ever pinged twice at once.
    std::vector<std::string> ips;
    for (const Device &d : managed_)
        if (roundCovers_.insert(d.ip).second)
            ips.push_back(d.ip);
    if (ips.empty()) {
        if (then)
            then();
        return;
    }
    if (then)
        afterRound_.push_back(std::move(then));
    ++pingsOut_;
    // Each answer is applied as it comes: a silent device does not hold back the others' states.
    auto *watcher = new QFutureWatcher<PingAnswer>(this);
    connect(watcher, &QFutureWatcherBase::resultsReadyAt, this, [this, watcher](int begin, int end) {
        for (int i = begin; i < end; ++i)
            pingAnswered(watcher->resultAt(i));
    });
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        watcher->deleteLater();
        if (--pingsOut_ == 0)
            endPingRound();
    });
    watcher->setFuture(services_.ping(ips));
}

void DevicesModel::pingAnswered(const PingAnswer &answer) {
    // A device removed while its ping ran gets no state back.
    if (store_.contains(answer.ip))
        setReachable(answer.ip, answer.answered);
}

void DevicesModel::endPingRound() {
    announceStatesNow(); // those waiting for the round see its states announced
    roundCovers_.clear();
    std::vector<Then> waiting = std::move(afterRound_);
    afterRound_.clear();
    emit pingRoundFinished();
    for (const Then &then : waiting)
        then();
}

void DevicesModel::scan() {
    scanFlow();
}

Flow DevicesModel::scanFlow() {
    if (scanning_)
        co_return;
    publish(scanning_, true, &DevicesModel::scanningChanged);
    std::map<std::string, std::string> known;
    for (const Device &d : managed_)
        known.emplace(d.ip, d.name);
    std::vector<DiscoveredHost> hosts =
        co_await Flow::Pending<std::vector<DiscoveredHost>>(services_.scan(known, net_));
    publish(discovered_, std::move(hosts), &DevicesModel::discoveredChanged);
    for (const Device &d : std::vector<Device>(managed_)) {
        auto host = discoveredInfo(d.ip);
        if (!host || host->mac.empty() || d.mac == host->mac || !store_.contains(d.ip))
            continue;
        store_.update(d.ip, std::nullopt, std::nullopt, host->mac);
    }
    persist();
    publish(scanning_, false, &DevicesModel::scanningChanged);
    emit scanFinished();
}

bool DevicesModel::canShowPublic() const {
    return gateway_ && (gateway_->phase() == Phase::vpn || gateway_->phase() == Phase::direct);
}

bool DevicesModel::canShowPublic(const std::string &ip) const {
    const Device *d = device(ip);
    if (!d || !d->enabled || !d->hasSSHLogin())
        return false;
    if (canShowPublic())
        return true;
    if (gateway_ && gateway_->phase() == Phase::blocked)
        return d->egress.has_value() && !gateway_->badVia().count(ip);
    return false;
}

void DevicesModel::refreshPublic(const std::string &ip, bool force) {
    publicFlow(std::vector<std::string>(1, ip), force, {});
}

void DevicesModel::refreshAllPublic(bool force) {
    std::vector<std::string> ips;
    for (const Device &d : managed_)
        if (d.enabled)
            ips.push_back(d.ip);
    publicFlow(ips, force, {});
}

bool DevicesModel::beginProbe(const std::string &ip, bool force, std::string &user) {
    if (!canShowPublic(ip) || inFlight_.count(ip))
        return false;
    const Device *d = device(ip);
    inFlight_.insert(ip);
    setPublicIP(ip, PublicIPDisplay::atProbeStart(state(ip).publicIP, force));
    user = d->user;
    return true;
}

void DevicesModel::endProbe(const std::string &ip, const PublicIP::Probe &probe) {
    inFlight_.erase(ip);
    if (!store_.contains(ip))
        return;
    setPublicIP(ip, canShowPublic(ip) ? PublicIPDisplay::fromProbe(probe) : PublicIPView{});
}

Flow DevicesModel::publicFlow(std::vector<std::string> ips, bool force, Then then) {
    // One device after another: probes are slow, and a whole round never holds every command slot.
    for (const std::string &ip : ips) {
        std::string user;
        if (!beginProbe(ip, force, user))
            continue;
        PublicIP::Probe probe = co_await Flow::Pending<PublicIP::Probe>(services_.fetchPublicIP(user, ip));
        endProbe(ip, probe);
    }
    if (then)
        then();
}

// ---- setup admission

bool DevicesModel::coreRoutingActive() const {
    return gateway_ && CoreStatus::routes(statusPath_, gateway_->myPID());
}

bool DevicesModel::gatewayClientsContain(const std::string &ip) const {
    return CoreStatus::listsClient(statusPath_, ip);
}

void DevicesModel::prepareSetupClient(const std::string &ip,
                                      std::function<void(std::optional<PrepareSetupFailure>)> done) {
    admissionFlow(ip, std::move(done));
}

Flow DevicesModel::admissionFlow(std::string ip,
                                 std::function<void(std::optional<PrepareSetupFailure>)> done) {
    if (!Validate::isClientIP(ip)) {
        done(PrepareSetupFailure::invalidClientIP);
        co_return;
    }
    if (!gateway_ || !coreRoutingActive()) {
        done(PrepareSetupFailure::gatewayNotRouting);
        co_return;
    }
    // Admitting it must not push a device the core routes out of the clients file.
    if (!pendingSetupIPs_.count(ip) && !store_.contains(ip) && !roomToAdmit(ip)) {
        done(PrepareSetupFailure::routingFull);
        co_return;
    }
    pendingSetupIPs_.insert(ip);
    syncClients();
    for (int check = 0; check < timing_.admissionChecks; ++check) {
        if (check > 0)
            co_await Flow::delay(timing_.admissionPause);
        if (gatewayClientsContain(ip)) {
            done(std::nullopt);
            co_return;
        }
    }
    // A core that never admits the address would leave the computer pointed at a gateway that drops
    // its traffic: the run stops here, before anything changes on the computer.
    releaseSetupClient(ip);
    done(PrepareSetupFailure::notListed);
}

void DevicesModel::releaseSetupClient(const std::string &ip) {
    if (!pendingSetupIPs_.erase(ip))
        return;
    if (!store_.contains(ip))
        syncClients();
}
