#include "gateway/PhaseDisplay.h"

#include "foundation/Localization.h"
#include "foundation/Texts.h"

namespace PhaseDisplay {

using Phase = GatewayPhase;

bool isOn(Phase phase) {
    return phase != Phase::off && phase != Phase::stopping;
}

std::string otherUsersGatewayText() {
    return loc("gateway.descOtherUser",
               "Another user's Corvane gateway is on this computer. It serves one user "
               "at a time: that user must turn it off before yours can start.");
}

std::string leftBehindText(LeftBehind left, std::string_view cleanupScript) {
    switch (left) {
    case LeftBehind::none:
        return {};
    case LeftBehind::blocked:
        return L::gateway::descLeftBlocked(cleanupScript);
    case LeftBehind::vpn:
        return L::gateway::descLeftVpn(cleanupScript);
    case LeftBehind::direct:
        return L::gateway::descLeftDirect(cleanupScript);
    case LeftBehind::setup:
        return L::gateway::descLeftSetup(cleanupScript);
    }
    return {};
}

std::string subtitle(Phase phase, bool vpnExpected, OtherUsersGateway otherUsers, LeftBehind left,
                     std::string_view cleanupScript) {
    switch (phase) {
    case Phase::off:
        if (otherUsers == OtherUsersGateway::on)
            return otherUsersGatewayText();
        if (left != LeftBehind::none)
            return leftBehindText(left, cleanupScript);
        return loc("gateway.descOff", "Devices are not currently routing through this computer");
    case Phase::starting:
        return loc("gateway.descStarting",
                   "Starting gateway on this computer. Administrator password may be required.");
    case Phase::vpn:
        return loc("gateway.descRunningVpn",
                   "Devices are accessing the internet through this computer's VPN");
    case Phase::blocked:
        return loc(
            "gateway.descBlockedNoVpn",
            "VPN disconnected on this computer, so device internet is blocked to prevent bypassing VPN.");
    case Phase::direct:
        if (vpnExpected)
            return loc("gateway.descUnprotectedNoVpn", "VPN is not connected on this computer. Devices are "
                                                       "accessing the internet directly without VPN.");
        return loc("gateway.descRunningDirect",
                   "No VPN on this computer: devices share the same internet connection as this computer.");
    case Phase::stopping:
        return loc("gateway.descStopping", "Turning off gateway on this computer");
    case Phase::stale:
        return loc("gateway.descError", "Gateway service is not responding. Open the log or restart.");
    }
    return {};
}

std::string iconName(Phase phase, bool vpnExpected, LeftBehind left) {
    switch (phase) {
    case Phase::off:
        return left == LeftBehind::none ? "network.slash" : "exclamationmark.triangle.fill";
    case Phase::starting:
    case Phase::stopping:
        return "hourglass";
    case Phase::vpn:
        return "checkmark.shield.fill";
    case Phase::blocked:
        return "exclamationmark.shield.fill";
    case Phase::direct:
        return vpnExpected ? "shield.slash" : "checkmark.circle.fill";
    case Phase::stale:
        return "exclamationmark.triangle.fill";
    }
    return {};
}

Colour iconColor(Phase phase, bool vpnExpected, LeftBehind left) {
    switch (phase) {
    case Phase::off:
        return left == LeftBehind::none ? Colour::secondaryLabel : Colour::systemOrange;
    case Phase::vpn:
        return Colour::systemGreen;
    case Phase::blocked:
    case Phase::stale:
        return Colour::systemOrange;
    case Phase::direct:
        return vpnExpected ? Colour::systemRed : Colour::systemGreen;
    default:
        return Colour::secondaryLabel;
    }
}

std::string vpnLine(Phase phase, bool vpn, bool vpnExpected, bool killSwitch) {
    if (!isOn(phase))
        return "—";
    if (vpn)
        return loc("gateway.vpnConnected", "connected");
    if (!vpnExpected)
        return loc("gateway.vpnNoneUnused", "none (not used)");
    if (killSwitch)
        return loc("gateway.vpnDisconnectedBlocked", "disconnected — device internet blocked");
    return loc("gateway.vpnDisconnectedDirect", "disconnected — devices routing without VPN");
}

} // namespace PhaseDisplay
