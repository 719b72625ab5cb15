/*
 * Maps a gateway phase and a few facts around it to what the user sees: localized text, a symbol
 * name and a colour. The functions are independent and keep no state, so the caller must pass the
 * same phase, vpnExpected and left-behind value to subtitle, iconName and iconColor for the three
 * to agree. The left-behind value matters only while the phase is off.
 */
#include "gateway/PhaseDisplay.h"

#include "foundation/Localization.h"
#include "foundation/Texts.h"

namespace PhaseDisplay {

using Phase = GatewayPhase;

// Starting and stale count as on, so vpnLine still reports the VPN during both; only off and
// stopping do not.
bool isOn(Phase phase) {
    return phase != Phase::off && phase != Phase::stopping;
}

std::string otherUsersGatewayText() {
    return loc("gateway.descOtherUser",
               "Another user's Corvane gateway is on this computer. It serves one user "
               "at a time: that user must turn it off before yours can start.");
}

std::string leftBehindText(LeftBehind left) {
    switch (left) {
    case LeftBehind::none:
        return {};
    case LeftBehind::blocked:
        return loc("gateway.descLeftBlocked",
                   "The gateway service stopped unexpectedly and left its firewall in place: devices stay "
                   "blocked. Turn the gateway on to take over again; quitting Corvane then releases them. "
                   "Or release them now:");
    case LeftBehind::vpn:
        return loc("gateway.descLeftVpn",
                   "The gateway service stopped unexpectedly and left its firewall in place: devices reach "
                   "the internet only through the VPN and are blocked once it disconnects. Turn the gateway "
                   "on to take over again; quitting Corvane then releases them. Or release them now:");
    case LeftBehind::direct:
        return loc("gateway.descLeftDirect",
                   "The gateway service stopped unexpectedly and left its routing in place: devices still "
                   "reach the internet through this computer, but changes made here no longer apply. Turn "
                   "the gateway on to take over again; quitting Corvane then ends it. Or end it now:");
    case LeftBehind::setup:
        return loc("gateway.descLeftSetup",
                   "The gateway service stopped unexpectedly while starting and left what it had set up in "
                   "place: devices may stay blocked. Turn the gateway on to take over again; quitting "
                   "Corvane then releases them. Or release them now:");
    }
    // The switch has no default, so the compiler can warn when a new enumerator is left out; only
    // a value outside the enumeration gets here. The switches in subtitle and iconName work the
    // same way.
    return {};
}

std::string releaseCommand(std::string_view cleanupScript) {
    // The quotes keep a path with blanks as one shell word: /opt/a b gives sudo bash '/opt/a b'
    // cleanup. Nothing is escaped here, so the caller must have prepared the path.
    return "sudo bash '" + std::string(cleanupScript) + "' cleanup";
}

std::string subtitle(Phase phase, bool vpnExpected, OtherUsersGateway otherUsers, LeftBehind left) {
    switch (phase) {
    case Phase::off:
        // Another user's gateway is tested first and hides what a dead service left behind,
        // because this user cannot turn the gateway on until the other one is off.
        if (otherUsers == OtherUsersGateway::on)
            return otherUsersGatewayText();
        if (left != LeftBehind::none)
            return leftBehindText(left);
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
        // Direct routing means two things: with a VPN expected it is a loss of protection and gets
        // a warning, without one it is the normal way to run. iconName and iconColor split on the
        // same flag.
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
        // Off shows the plain symbol only when nothing was left in force; otherwise it shares the
        // warning triangle with stale, and iconColor turns both orange.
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
    // Starting and stopping end here and get the neutral colour. Because of this default, a new
    // phase would become grey without a compiler warning, so add its case by hand.
    default:
        return Colour::secondaryLabel;
    }
}

// The order of the tests decides the text: a connected VPN wins over both flags, and killSwitch
// matters only when a VPN is expected but missing. For example, vpn false, vpnExpected true and
// killSwitch true gives the "device internet blocked" text, while vpnExpected false gives "not
// used" whatever killSwitch says.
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
