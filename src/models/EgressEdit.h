// Editing a device's own list of allowed networks, telling which route the gateway core applies to it,
// and the notes that an egress check leaves.
#pragma once

#include "devices/Device.h"
#include "networks/EgressPolicy.h"
#include "networks/NetworkList.h"

#include <map>
#include <optional>
#include <set>
#include <string>

// The note a check of a device's allowed networks leaves for the device page.
enum class EgressNotice {
    pendingGatewayOn,    // saved; checked once the gateway routes
    noProbeTools,        // the device cannot report its address; selection kept
    sshFailed,           // no SSH login for the check; selection kept
    revertedUnavailable, // none of the networks usable: back to following this computer
    revertedUnreachable, // no internet through them: back to following this computer
    restoredUnavailable, // none of the networks usable: the previous selection is back
    restoredUnreachable, // no internet through them: the previous selection is back
};

// The note's text, localized at each call.
std::string text(EgressNotice notice);

namespace EgressEdit {

// The device's list with one network switched on or off: networks the snapshot knows first, in its
// order, with their current names; absent ones keep their relative order after them.
Networks::EgressPolicy toggling(const std::optional<Networks::EgressPolicy> &current,
                                const Networks::NetworkSnapshot &net, const std::string &key, bool on);

// Whether the core's allow value for a device ("follow", "none" or an interface) lies inside the
// interfaces its policy resolves to.
bool allowMatchesPolicy(const std::optional<std::string> &allow, const std::set<std::string> &allowedIfs,
                        const std::string &thisComputerEgress);

// The route the core reports for a device with its own policy ("same as this computer — via …", a quoted
// network title, or a bare interface name); none when there is nothing to say.
std::optional<std::string> routeText(const Device &device, const std::map<std::string, std::string> &allow,
                                     const Networks::NetworkSnapshot &net);

} // namespace EgressEdit
