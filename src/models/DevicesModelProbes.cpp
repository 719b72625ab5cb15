// The devices model's live information about the LAN: pings, LAN scans, public addresses, and the
// admission of a setup target through the gateway core.
#include "devices/Validate.h"
#include "models/CoreStatus.h"
#include "models/DevicesModel.h"

void DevicesModel::pingAll() {
    pingRound({});
}

Flow DevicesModel::pingRound(Then then) {
    // One round at a time: a slow round is not joined by another that would ping the same devices.
    if (pinging_ || managed_.empty()) {
        if (then)
            then();
        co_return;
    }
    pinging_ = true;
    std::vector<std::string> ips;
    std::vector<QFuture<bool>> answers;
    for (const Device &d : managed_) {
        ips.push_back(d.ip);
        answers.push_back(services_.ping(d.ip));
    }
    for (std::size_t i = 0; i < ips.size(); ++i) {
        bool answered = co_await Flow::Pending<bool>(answers[i]);
        if (store_.contains(ips[i]))
            setReachable(ips[i], answered);
    }
    pinging_ = false;
    emit pingRoundFinished();
    if (then)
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
    publish(lastScan_, std::optional<double>(clock_->unixNow()), &DevicesModel::lastScanChanged);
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
    emit publicRefreshFinished();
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
