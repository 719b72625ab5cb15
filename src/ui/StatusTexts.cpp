/*
 * Turns the states of the gateway and of the devices into the words and colours shown for them.
 * The functions keep no state and take what they need as arguments, so the same input gives the
 * same case wherever it is shown. Most of the rules lie in the order of the checks, where the
 * first that fits wins. Words are fetched through loc() on each call, so a caller has to ask again
 * after a change of language.
 */
#include "ui/StatusTexts.h"

#include "devices/Device.h"
#include "foundation/Localization.h"

ColorName colorOf(GatewayModel::Colour colour) {
    switch (colour) {
    case GatewayModel::Colour::secondaryLabel:
        return ColorName::secondaryLabel;
    case GatewayModel::Colour::systemGreen:
        return ColorName::green;
    case GatewayModel::Colour::systemOrange:
        return ColorName::orange;
    case GatewayModel::Colour::systemRed:
        return ColorName::red;
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new one is not handled.
    return ColorName::secondaryLabel;
}

namespace ThisComputerStatus {

namespace {

std::string otherUsersGatewayWords() {
    return loc("main.statusOtherUser", "Another user's gateway");
}

// A service that died without its own stop: the page's subtitle says what it left and what releases it.
std::string leftBehindWords() {
    return loc("main.statusStoppedUnexpectedly", "Stopped unexpectedly");
}

} // namespace

// The two extra causes count only in the off phase, and another user's gateway comes before a
// left-behind service. `anyEnabled` matters only in the vpn and direct phases: blocked, for one,
// reads the same with every computer switched off.
Badge badge(Phase phase, bool anyEnabled, bool vpnExpected, OtherUsersGateway otherUsers, LeftBehind left) {
    switch (phase) {
    case Phase::off:
        if (otherUsers == OtherUsersGateway::on)
            return {otherUsersGatewayWords(), ColorName::orange};
        if (left != LeftBehind::none)
            return {leftBehindWords(), ColorName::orange};
        return {loc("common.off", "Off"), ColorName::secondaryLabel};
    case Phase::starting:
        return {loc("common.starting", "Starting…"), ColorName::blue};
    case Phase::vpn:
        if (anyEnabled)
            return {loc("main.statusRunningVpn", "Running · VPN"), ColorName::green};
        return {loc("common.offForAll", "Off for all"), ColorName::orange};
    case Phase::blocked:
        return {loc("main.statusBlockedNoVpn", "Blocked · No VPN"), ColorName::orange};
    case Phase::direct:
        // Checked before the VPN: with no computer enabled the badge says "Off for all" even when
        // a VPN was expected and is missing.
        if (!anyEnabled)
            return {loc("common.offForAll", "Off for all"), ColorName::orange};
        // Direct traffic is a warning only when a VPN was expected; otherwise it is the normal
        // green state.
        if (vpnExpected)
            return {loc("main.statusDirectNoVpn", "Direct · No VPN"), ColorName::orange};
        return {loc("main.statusRunning", "Running"), ColorName::green};
    case Phase::stopping:
        return {loc("common.stopping", "Stopping…"), ColorName::secondaryLabel};
    case Phase::stale:
        return {loc("main.statusNotResponding", "Not responding"), ColorName::orange};
    }
    return {loc("common.off", "Off"), ColorName::secondaryLabel};
}

ColorName iconTint(Phase phase, bool anyEnabled, GatewayModel::Colour phaseColour, LeftBehind left) {
    // Has to come before the isOn test, which would otherwise give an off gateway the plain grey.
    if (phase == Phase::off && left != LeftBehind::none)
        return ColorName::orange;
    if (!GatewayModel::isOn(phase))
        return ColorName::secondaryLabel;
    // A gateway that is on but serves nobody is orange, whatever colour its phase has.
    if (!anyEnabled)
        return ColorName::orange;
    return colorOf(phaseColour);
}

// The banner replaces the gateway's own subtitle only while the gateway is on. When it is off,
// `gatewaySubtitle` passes through unchanged.
std::string pageSubtitle(Phase phase, bool anyEnabled, const std::string &gatewaySubtitle) {
    if (GatewayModel::isOn(phase) && !anyEnabled)
        return loc(
            "main.allDevicesOffBanner",
            "Gateway routing is turned off for all computers — enable the ones you need in the sidebar.");
    return gatewaySubtitle;
}

// Follows the same order as badge(), in words made for the sidebar. It has no `vpnExpected`, so
// the direct phase reads "Gateway on" where the badge may say "Direct · No VPN".
std::string sidebarSubtitle(Phase phase, bool anyEnabled, OtherUsersGateway otherUsers, LeftBehind left) {
    switch (phase) {
    case Phase::off:
        if (otherUsers == OtherUsersGateway::on)
            return otherUsersGatewayWords();
        if (left != LeftBehind::none)
            return loc("sidebar.serviceStopped", "Service stopped unexpectedly");
        return loc("sidebar.gatewayOff", "Gateway off");
    case Phase::starting:
        return loc("common.starting", "Starting…");
    case Phase::vpn:
        return anyEnabled ? loc("sidebar.gatewayOnVpn", "Gateway on · VPN")
                          : loc("common.offForAll", "Off for all");
    case Phase::blocked:
        return loc("sidebar.noVpnBlocked", "No VPN · blocked");
    case Phase::direct:
        return anyEnabled ? loc("sidebar.gatewayOn", "Gateway on") : loc("common.offForAll", "Off for all");
    case Phase::stopping:
        return loc("common.stopping", "Stopping…");
    case Phase::stale:
        return loc("sidebar.serviceNotResponding", "Service not responding");
    }
    return loc("sidebar.gatewayOff", "Gateway off");
}

std::string valueOrDash(bool gatewayOn, const std::string &value) {
    // The dash also covers a value still held after the gateway went off, so an old one is not
    // shown as current.
    return gatewayOn && !value.empty() ? value : kDash;
}

} // namespace ThisComputerStatus

namespace DeviceStatus {

// Being switched off outranks reachability, so a disabled computer that answers still reads "off".
// An empty `reachable` means that no result is known yet, which is not the same as offline.
std::string text(bool enabled, std::optional<bool> reachable) {
    if (!enabled)
        return loc("device.statusOffLower", "off");
    if (!reachable)
        return loc("common.checking", "checking…");
    return *reachable ? loc("device.statusOnlineLower", "online")
                      : loc("device.statusOfflineLower", "offline");
}

ColorName reachability(std::optional<bool> reachable) {
    if (!reachable)
        return ColorName::gray;
    return *reachable ? ColorName::green : ColorName::orange;
}

// Differs from dotColor only for a disabled computer: the icon takes the secondary label colour,
// the dot plain gray.
ColorName iconTint(bool enabled, std::optional<bool> reachable) {
    return enabled ? reachability(reachable) : ColorName::secondaryLabel;
}

ColorName dotColor(bool enabled, std::optional<bool> reachable) {
    return enabled ? reachability(reachable) : ColorName::gray;
}

Badge managedBadge(bool enabled, std::optional<bool> reachable) {
    if (!enabled)
        return {loc("common.off", "Off"), ColorName::secondaryLabel};
    // While the result is open the badge takes the label colour, not the gray that reachability()
    // gives.
    if (!reachable)
        return {loc("device.statusChecking", "Checking…"), ColorName::secondaryLabel};
    if (*reachable)
        return {loc("device.statusOnline", "Online"), ColorName::green};
    return {loc("device.statusOffline", "Offline"), ColorName::orange};
}

Badge foundBadge(bool isRouter, bool ssh) {
    // The router comes first: one that also offers SSH is still shown as the router, not as ready
    // to connect. foundSuffix keeps the same order.
    if (isRouter)
        return {loc("common.router", "Router"), ColorName::secondaryLabel};
    if (ssh)
        return {loc("found.statusReadyToConnect", "Ready to connect"), ColorName::green};
    return {loc("found.statusManualSetup", "Manual setup"), ColorName::blue};
}

// `viaApp` decides alone. The login only tells the other two apart: without the app, a computer
// with a login is addedManually and one without is manualGateway.
Mode mode(bool viaApp, bool hasSSHLogin) {
    if (viaApp)
        return Mode::configuredByApp;
    return hasSSHLogin ? Mode::addedManually : Mode::manualGateway;
}

std::string modeText(Mode m) {
    switch (m) {
    case Mode::configuredByApp:
        return loc("device.modeConfiguredByApp", "configured by app");
    case Mode::addedManually:
        return loc("device.modeAddedManually", "added manually");
    case Mode::manualGateway:
        return loc("device.modeManualGateway", "manual gateway");
    }
    return {};
}

std::string detailsFooter(Mode m) {
    switch (m) {
    case Mode::configuredByApp:
        return loc(
            "device.detailsViaApp",
            "This computer was configured by the app — direct router internet can be restored in one click.");
    case Mode::addedManually:
        return loc("device.detailsAddedManually",
                   "This computer was added to the list without automatic setup.");
    case Mode::manualGateway:
        return loc("device.detailsManualGateway",
                   "Configured via manual gateway. To restore direct internet, "
                   "switch IP back to Automatic (DHCP) on the device.");
    }
    return {};
}

// Each text begins with its own separator, so it can be appended directly to other text.
std::string foundSuffix(bool isRouter, bool ssh) {
    if (isRouter)
        return loc("sidebar.badgeRouter", " · network gateway");
    if (ssh)
        return loc("sidebar.badgeReadyToConnect", " · ready to connect");
    return loc("sidebar.badgeManualSetup", " · manual setup");
}

std::string address(const Device &device) {
    return device.hasSSHLogin() ? device.user + "@" + device.ip : device.ip;
}

std::optional<std::string> lastResult(const std::optional<DeviceActivity> &activity, bool sessionOpen) {
    // The order guards the dereferences: `activity` is tested before its fields are read, and
    // `error` before its text. An open session hides the result, and a failure without any words
    // gives nothing rather than a bare prefix.
    if (sessionOpen || !activity || !activity->failed || !activity->error || activity->error->text().empty())
        return std::nullopt;
    std::string prefix;
    switch (activity->mode) {
    case SessionMode::setup:
        prefix = loc("device.errorConnectFailed", "Failed to connect computer");
        break;
    case SessionMode::rollback:
        prefix = loc("device.errorRestoreFailed", "Failed to restore direct internet");
        break;
    case SessionMode::adopt:
        prefix = loc("device.errorAddFailed", "Failed to add computer");
        break;
    }
    // A failed setup with the error "timeout" reads "Failed to connect computer: timeout".
    return prefix + ": " + activity->error->text();
}

} // namespace DeviceStatus

namespace TerminalTexts {

std::string missing() {
    return loc("main.terminalMissing",
               "No terminal program is installed. Install one (such as GNOME Terminal or xterm) to open an "
               "SSH session here.");
}

std::string failed() {
    return loc("main.terminalFailed", "The terminal program could not be started.");
}

} // namespace TerminalTexts
