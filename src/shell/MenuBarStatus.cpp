/*
 * Turns the gateway's phase and a few facts about the devices into the icon state, texts and
 * colours the tray shows. The functions keep no state and do not call one another, so each result
 * depends on its arguments and the language in use, and has to be asked for again when either
 * changes. Where several conditions hold at once, the order of the tests decides which one is
 * shown.
 */
#include "shell/MenuBarStatus.h"

#include "foundation/Localization.h"

namespace MenuBarStatus {

MenuBarIconState iconState(Phase phase, bool anyEnabled, bool vpnExpected, LeftBehind left) {
    switch (phase) {
    case Phase::off:
        return left == LeftBehind::none ? MenuBarIconState::off : MenuBarIconState::warning;
    case Phase::starting:
    case Phase::stopping:
        return MenuBarIconState::active;
    case Phase::vpn:
        return anyEnabled ? MenuBarIconState::active : MenuBarIconState::off;
    case Phase::direct:
        // With no device enabled a missing VPN raises no warning: vpnExpected counts only once a
        // device is routed.
        if (!anyEnabled)
            return MenuBarIconState::off;
        return vpnExpected ? MenuBarIconState::warning : MenuBarIconState::active;
    case Phase::blocked:
    case Phase::stale:
        return MenuBarIconState::warning;
    }
    // The switch has no default, so a compiler can warn about a phase without a case; this return
    // covers values outside the enumeration.
    return MenuBarIconState::off;
}

Badge statusBadge(Phase phase, bool anyEnabled, bool vpnExpected, OtherUsersGateway otherUsers,
                  LeftBehind left) {
    // The This Computer page words its pill the same; the panel keeps "starting" quiet and shows a
    // blocked gateway in red.
    switch (phase) {
    case Phase::starting:
        return {loc("common.starting", "Starting…"), ColorName::secondaryLabel};
    case Phase::blocked:
        return {loc("main.statusBlockedNoVpn", "Blocked · No VPN"), ColorName::red};
    default:
        return ThisComputerStatus::badge(phase, anyEnabled, vpnExpected, otherUsers, left);
    }
}

std::string statusSubline(const std::string &badgeText, bool gatewayOn, bool anyEnabled,
                          const std::string &egress) {
    // With badge text "A" and egress "B" the line reads "A · B"; if one condition fails it is just
    // "A".
    if (gatewayOn && anyEnabled && !egress.empty())
        return badgeText + " · " + egress;
    return badgeText;
}

ColorName headerTint(Phase phase, bool anyEnabled, GatewayModel::Colour phaseColour, LeftBehind left) {
    return ThisComputerStatus::iconTint(phase, anyEnabled, phaseColour, left);
}

std::optional<Banner> banner(const std::optional<std::string> &message, Phase phase, bool anyEnabled,
                             bool anyManaged, OtherUsersGateway otherUsers,
                             const std::optional<std::string> &leftBehind) {
    // An empty message counts as none, so it cannot hide the banners below.
    if (message && !message->empty())
        return Banner{*message, ColorName::orange};
    if (phase == Phase::blocked)
        return Banner{loc("gateway.descBlockedNoVpn", "VPN disconnected on this computer, so device internet "
                                                      "is blocked to prevent bypassing VPN."),
                      ColorName::red};
    if (phase == Phase::off && otherUsers == OtherUsersGateway::on)
        return Banner{PhaseDisplay::otherUsersGatewayText(), ColorName::orange};
    // Reached only when no other user's gateway is on, since that banner wins; the true adds the
    // release command.
    if (phase == Phase::off && leftBehind)
        return Banner{*leftBehind, ColorName::orange, true};
    // Without anyManaged, an empty list of computers would also be reported as switched off.
    if (GatewayModel::isOn(phase) && !anyEnabled && anyManaged)
        return Banner{loc("main.allDevicesOffBanner", "Gateway routing is turned off for all computers — "
                                                      "enable the ones you need in the sidebar."),
                      ColorName::orange};
    return std::nullopt;
}

bool allComputersOn(Phase phase, bool anyEnabled) {
    // Stopping is named separately so that the switch stays on until the gateway is off.
    return anyEnabled && (GatewayModel::isOn(phase) || phase == Phase::stopping);
}

Row row(const std::string &ip, bool enabled, std::optional<bool> reachable) {
    if (!enabled)
        return {ColorName::gray, ip + " · " + loc("device.statusOffLower", "off")};
    // No answer yet is neither online nor offline; this test must also come before the value is
    // read below.
    if (!reachable)
        return {ColorName::gray, ip};
    if (*reachable)
        return {ColorName::green, ip + " · " + loc("device.statusOnlineLower", "online")};
    return {ColorName::orange, ip + " · " + loc("device.statusOfflineLower", "offline")};
}

} // namespace MenuBarStatus
