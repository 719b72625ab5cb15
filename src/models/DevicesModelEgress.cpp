// Per-device allowed networks: editing, the route the core reports, and the check that a change took
// effect (the core applied it and the device still reaches the internet), undone when it did not.
#include "models/DevicesModel.h"

#include <cmath>

// Computes only: the result takes effect when it is handed to `setEgress`.
Networks::EgressPolicy DevicesModel::policyToggling(const Device &d, const std::string &key, bool on) const {
    return EgressEdit::toggling(d.egress, net_, key, on);
}

void DevicesModel::setEgress(const std::string &ip, std::optional<Networks::EgressPolicy> policy) {
    const Device *d = device(ip);
    if (!d || d->egress == policy)
        return;
    // What a failed check puts back: the policy in force before the first unchecked change.
    if (!egressUnverified_.count(ip))
        egressPrevious_[ip] = d->egress;
    store_.setEgress(ip, policy);
    // Edited as a copy because `publish` compares the field with the new value and signals only a
    // difference; an edit in place would change the map without telling the views.
    auto notices = egressNotice_;
    notices.erase(ip);
    publish(egressNotice_, std::move(notices));
    auto verified = egressVerified_;
    verified.erase(ip);
    publish(egressVerified_, std::move(verified));
    // Taken before the write, since the check accepts only a heartbeat later than this. With the
    // clock at 1000.7 and a last heartbeat of 998 the stamp is 1000, so 1000 is too old and 1001
    // counts; a heartbeat already at 1002 raises the stamp to 1002.
    double stamp = std::max(gateway_ ? gateway_->lastHeartbeat() : 0.0, std::floor(clock_->unixNow()));
    persist();

    // Looked up again: saving may replace the list, which ends the validity of the earlier
    // pointer.
    d = device(ip);
    if (!d || d->egress != policy) {
        // Not taken (the core's limit, or the clients file could not be written): nothing to check.
        if (!egressUnverified_.count(ip))
            egressPrevious_.erase(ip);
        return;
    }
    // The check reads the public address over the device's login, so without one, or with no
    // policy, nothing is checked. The stamp and the due mark go in before the check starts: it
    // reads the first, and the second keeps the address due if the gateway cannot answer yet.
    if (policy && d->hasSSHLogin()) {
        egressWrittenAt_[ip] = stamp;
        egressUnverified_.insert(ip);
        verifyEgress(ip);
        return;
    }
    egressUnverified_.erase(ip);
    egressWrittenAt_.erase(ip);
    egressPrevious_.erase(ip);
}

std::optional<std::string> DevicesModel::egressNow(const Device &d) const {
    if (!gateway_)
        return std::nullopt;
    return EgressEdit::routeText(d, gateway_->allow(), net_);
}

bool DevicesModel::egressUnavailable(const Device &d) const {
    // Until the networks are loaded an empty result would say nothing about the policy.
    if (!d.egress || !net_.loaded)
        return false;
    return net_.resolvedInterfaces(*d.egress).empty();
}

void DevicesModel::verifyEgress(const std::string &ip) {
    verifyFlow(ip, {});
}

bool DevicesModel::canCheckEgress() const {
    if (!gateway_)
        return false;
    Phase phase = gateway_->phase();
    return phase == Phase::vpn || phase == Phase::blocked || phase == Phase::direct;
}

void DevicesModel::refreshThenCheckDue() {
    std::vector<std::string> ips;
    for (const Device &d : managed_)
        if (d.enabled)
            ips.push_back(d.ip);
    // The due addresses are read when the refresh ends, so changes made meanwhile are included,
    // and copied because the checks erase from the set.
    publicFlow(ips, true, [this] {
        verifyInTurn(std::vector<std::string>(egressUnverified_.begin(), egressUnverified_.end()));
    });
}

// One check at a time: for A, B, C the check of A carries B and C and starts them from its end.
// This relies on `verifyFlow` reaching `endVerify` on each exit.
void DevicesModel::verifyInTurn(std::vector<std::string> ips) {
    if (ips.empty())
        return;
    std::string first = ips.front();
    ips.erase(ips.begin());
    verifyFlow(first, [this, ips] { verifyInTurn(ips); });
}

// The parameters are values because the coroutine outlives the caller's arguments once it waits.
Flow DevicesModel::verifyFlow(std::string ip, Then then) {
    const Device *d = device(ip);
    if (!gateway_ || !d || !d->egress || egressChecking_.count(ip)) {
        endVerify(then);
        co_return;
    }
    // Not while the gateway starts or hangs: no status of the core would answer, and the check would undo
    // a choice that was never tried. The phase reaction checks it once the core answers.
    if (!d->enabled || !canCheckEgress()) {
        auto notices = egressNotice_;
        notices[ip] = EgressNotice::pendingGatewayOn;
        publish(egressNotice_, std::move(notices));
        endVerify(then);
        co_return;
    }
    // Copied out of `d`, which an edit of the list during a wait would leave dangling.
    Networks::EgressPolicy policy = *d->egress;
    std::string user = d->user;
    std::vector<std::string> resolved = net_.resolvedInterfaces(policy);
    std::set<std::string> allowed(resolved.begin(), resolved.end());
    // None of the policy's networks is present: the policy stays as chosen and is no longer due,
    // with nothing undone.
    if (allowed.empty()) {
        egressUnverified_.erase(ip);
        endVerify(then);
        co_return;
    }
    // Bars a second check of this address. Each path from here must end in `leaveEgressCheck`, or
    // the address could not be checked again.
    auto checking = egressChecking_;
    checking.insert(ip);
    publish(egressChecking_, std::move(checking));
    double writtenAt = egressWrittenAt_.count(ip) ? egressWrittenAt_[ip] : 0.0;

    bool applied = false;
    // The first poll comes at once, so 5 polls wait 4 times.
    for (int poll = 0; poll < timing_.egressPolls && !applied; ++poll) {
        if (poll > 0)
            co_await Flow::delay(timing_.egressPoll);
        if (!gateway_)
            break;
        gateway_->refreshStatus();
        // A status no newer than the write describes the old policy; it uses up a poll but decides
        // nothing.
        if (gateway_->lastHeartbeat() <= writtenAt)
            continue;
        auto found = gateway_->allow().find(ip);
        std::optional<std::string> allow;
        if (found != gateway_->allow().end())
            allow = found->second;
        // The core has turned the policy down, so further polls are pointless and the change is
        // undone below.
        if (allow == "none" || gateway_->badVia().count(ip))
            break;
        applied = allowMatchesPolicy(allow, allowed, gateway_->egress());
    }
    if (!applied) {
        if (stillChecking(ip, policy))
            revertEgress(ip);
        endVerify(then);
        co_return;
    }

    PublicIP::Probe probe = co_await Flow::Pending<PublicIP::Probe>(services_.fetchPublicIP(user, ip));
    // One lost answer is not enough to undo a choice: a second probe after a pause decides.
    if (probe.kind == PublicIP::Probe::Kind::unreachable) {
        co_await Flow::delay(timing_.egressRetry);
        probe = co_await Flow::Pending<PublicIP::Probe>(services_.fetchPublicIP(user, ip));
    }
    if (stillChecking(ip, policy))
        finishEgress(ip, probe);
    endVerify(then);
}

void DevicesModel::endVerify(const Then &then) {
    if (then)
        then();
}

// False means more than "no": the running check has then been closed and the current policy, if
// any, given its own, so the caller must leave the address alone.
bool DevicesModel::stillChecking(const std::string &ip, const Networks::EgressPolicy &policy) {
    const Device *d = device(ip);
    if (d && d->egress == policy)
        return true;
    egressPolicyChanged(ip);
    return false;
}

void DevicesModel::egressPolicyChanged(const std::string &ip) {
    // The device was edited during the check: this result no longer applies; the current policy gets
    // its own check (the one its change started ended at once, since this one was running).
    leaveEgressCheck(ip);
    const Device *d = device(ip);
    // Must follow the leave above, since `verifyFlow` returns at once for an address still being
    // checked.
    if (d && d->egress)
        verifyEgress(ip);
}

void DevicesModel::revertEgress(const std::string &ip) {
    egressUnverified_.erase(ip);
    std::optional<Networks::EgressPolicy> previous;
    if (auto found = egressPrevious_.find(ip); found != egressPrevious_.end())
        previous = found->second;
    egressPrevious_.erase(ip);
    bool unavailable = gateway_ && gateway_->badVia().count(ip);
    // Written to the store directly: this class's `setEgress` would treat the restored policy as a
    // new change and check it too.
    store_.setEgress(ip, previous);
    persist();
    auto notices = egressNotice_;
    if (previous)
        notices[ip] = unavailable ? EgressNotice::restoredUnavailable : EgressNotice::restoredUnreachable;
    else
        notices[ip] = unavailable ? EgressNotice::revertedUnavailable : EgressNotice::revertedUnreachable;
    publish(egressNotice_, std::move(notices));
    setPublicIP(ip, PublicIPView::of(PublicIPView::Kind::unreachable));
    leaveEgressCheck(ip);
}

void DevicesModel::finishEgress(const std::string &ip, const PublicIP::Probe &probe) {
    using K = PublicIP::Probe::Kind;
    // Only this outcome speaks against the route. A failed login or missing tools leave the policy
    // in force, with a notice.
    if (probe.kind == K::unreachable) {
        revertEgress(ip);
        return;
    }
    egressUnverified_.erase(ip);
    egressPrevious_.erase(ip);
    auto verified = egressVerified_;
    auto notices = egressNotice_;
    verified.erase(ip);
    notices.erase(ip);
    if (probe.kind == K::address)
        verified[ip] = probe.address;
    else if (probe.kind == K::noTools)
        notices[ip] = EgressNotice::noProbeTools;
    else if (probe.kind == K::sshFailed)
        notices[ip] = EgressNotice::sshFailed;
    publish(egressVerified_, std::move(verified));
    publish(egressNotice_, std::move(notices));
    setPublicIP(ip, PublicIPDisplay::fromProbe(probe));
    // Last, so whoever hears that the check ended finds its result already published.
    leaveEgressCheck(ip);
}

void DevicesModel::leaveEgressCheck(const std::string &ip) {
    auto checking = egressChecking_;
    if (checking.erase(ip))
        publish(egressChecking_, std::move(checking));
}
