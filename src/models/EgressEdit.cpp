/*
 * Works out a device's network selection and puts its state into words. An edit starts from the
 * stored list, or from the snapshot's initial policy if there is none, and yields a new list
 * without touching the old one. The core's allow value is then read in two ways: checked against
 * the interfaces the policy permits, and turned into a route text for display. The functions keep
 * no state; what they need comes in as arguments.
 */
#include "models/EgressEdit.h"

#include "foundation/Localization.h"
#include "foundation/Texts.h"

#include <algorithm>

std::string text(EgressNotice notice) {
    switch (notice) {
    case EgressNotice::pendingGatewayOn:
        return loc("devices.policySavedOffline",
                   "Selection saved. It will be verified once Corvane is turned on.");
    case EgressNotice::noProbeTools:
        return loc(
            "devices.policyVerifyNoTools",
            "Cannot check the public IP on the remote computer (no curl, wget, or python3), which does "
            "not mean it is offline. Network selection kept.");
    case EgressNotice::sshFailed:
        return loc("devices.policyVerifySshFailed",
                   "Could not connect via SSH to verify internet access. Network selection kept.");
    case EgressNotice::revertedUnavailable:
        return loc("devices.policyRevertedUnavailable",
                   "None of the selected networks are available. Reverted to \"Same as this computer\".");
    case EgressNotice::revertedUnreachable:
        return loc(
            "devices.policyRevertedNoInternet",
            "The remote computer could not reach the internet through the selected networks. Reverted to "
            "\"Same as this computer\".");
    case EgressNotice::restoredUnavailable:
        return loc("devices.policyRestoredUnavailable",
                   "None of the selected networks are available. The previous selection was restored.");
    case EgressNotice::restoredUnreachable:
        return loc(
            "devices.policyRestoredNoInternet",
            "The remote computer could not reach the internet through the selected networks. The previous "
            "selection was restored.");
    }
    // Reached only by a value outside the enumeration, since each named notice returns above.
    return {};
}

namespace EgressEdit {

namespace {

// Added to an absent network's list index to rank it behind the known ones; this holds while the
// snapshot has at most 1000 networks.
constexpr std::size_t kAbsentRank = 1000;

Networks::AllowedNet entryFor(const Networks::ThisComputerNetwork &network) {
    return Networks::AllowedNet{network.id, network.title(), network.kind};
}

} // namespace

Networks::EgressPolicy toggling(const std::optional<Networks::EgressPolicy> &current,
                                const Networks::NetworkSnapshot &net, const std::string &key, bool on) {
    // A device without its own policy starts from the initial one, so its first switch edits that
    // list instead of an empty one.
    std::vector<Networks::AllowedNet> list = current ? current->allowed : net.initialPolicy().allowed;
    // Removed even when switching on, so a network already listed is not entered twice.
    std::erase_if(list, [&](const Networks::AllowedNet &entry) { return entry.key == key; });
    if (on)
        if (auto network = net.network(key))
            list.push_back(entryFor(*network));

    std::map<std::string, std::size_t> position;
    for (std::size_t i = 0; i < net.networks.size(); ++i)
        position.emplace(net.networks[i].id, i);
    // With snapshot networks a, b, c and the list x, c, a, the ranks are x 1000, c 2 and a 0,
    // which gives a, c, x.
    std::vector<std::pair<std::size_t, Networks::AllowedNet>> ranked;
    for (std::size_t i = 0; i < list.size(); ++i) {
        auto found = position.find(list[i].key);
        ranked.emplace_back(found != position.end() ? found->second : kAbsentRank + i, list[i]);
    }
    // Comparing ranks alone is enough, and stability keeps entries of equal rank in their list
    // order.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });

    Networks::EgressPolicy out;
    for (auto &[rank, entry] : ranked) {
        // Known networks are rebuilt from the snapshot to pick up a changed title; absent ones
        // keep their stored entry.
        auto network = net.network(entry.key);
        out.allowed.push_back(network ? entryFor(*network) : entry);
    }
    return out;
}

bool allowMatchesPolicy(const std::optional<std::string> &allow, const std::set<std::string> &allowedIfs,
                        const std::string &thisComputerEgress) {
    // No report, an empty one and "none" all count as a mismatch, because no route is confirmed.
    if (!allow || allow->empty() || *allow == "none")
        return false;
    // "follow" has to be resolved first: with en0 allowed it matches while this computer goes out
    // through en0, and fails on en1 or with no egress at all.
    if (*allow == "follow")
        return !thisComputerEgress.empty() && allowedIfs.count(thisComputerEgress) > 0;
    return allowedIfs.count(*allow) > 0;
}

std::optional<std::string> routeText(const Device &device, const std::map<std::string, std::string> &allow,
                                     const Networks::NetworkSnapshot &net) {
    // Nothing is said for a disabled device or one without its own policy.
    if (!device.enabled || !device.egress)
        return std::nullopt;
    auto found = allow.find(device.ip);
    if (found == allow.end() || found->second == "none")
        return std::nullopt;
    const std::string &applied = found->second;
    if (applied == "follow") {
        std::string out = loc("devices.routeSameAsMac", "same as this computer");
        // The suffix is left out when this computer has no egress at the moment.
        if (auto egress = net.thisComputerEgress())
            out += L::devices::routeViaSuffix(egress->title());
        return out;
    }
    // An interface that matches no network in the snapshot falls through and is shown by its bare
    // name.
    for (const auto &network : net.networks)
        if (network.iface == applied)
            return L::common::quoted(network.title());
    return applied;
}

} // namespace EgressEdit
