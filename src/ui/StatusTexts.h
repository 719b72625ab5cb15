// Status words, badges and tints of This Computer and the devices, decided without widgets.
#pragma once

#include "gateway/GatewayModel.h"
#include "models/DeviceRuntime.h"
#include "ui/Tint.h"

#include <optional>
#include <string>

struct Device;

struct Badge {
    std::string text;
    ColorName color;
    bool operator==(const Badge &) const = default;
};

ColorName colorOf(GatewayModel::Colour colour);

namespace ThisComputerStatus {

using Phase = GatewayModel::Phase;

// The pill of the This Computer page; while this app's gateway is off, another user's that is on, or
// what a service that died left in force.
Badge badge(Phase phase, bool anyEnabled, bool vpnExpected,
            OtherUsersGateway otherUsers = OtherUsersGateway::none, LeftBehind left = LeftBehind::none);

// Tint of the page icon and of the sidebar badge: secondary while off (orange while a dead service's work
// stays), orange while on for no device, else the phase colour.
ColorName iconTint(Phase phase, bool anyEnabled, GatewayModel::Colour phaseColour,
                   LeftBehind left = LeftBehind::none);

// The page subtitle: the all-off hint while on for no device, else the gateway's own line.
std::string pageSubtitle(Phase phase, bool anyEnabled, const std::string &gatewaySubtitle);

// The line under "This Computer" in the sidebar.
std::string sidebarSubtitle(Phase phase, bool anyEnabled,
                            OtherUsersGateway otherUsers = OtherUsersGateway::none,
                            LeftBehind left = LeftBehind::none);

// "—" while the gateway is off or the value is empty.
std::string valueOrDash(bool gatewayOn, const std::string &value);

inline constexpr const char *kDash = "\u2014";

} // namespace ThisComputerStatus

namespace DeviceStatus {

// The lower-case word of a managed device in the sidebar.
std::string text(bool enabled, std::optional<bool> reachable);

// Reachability colour: gray before the first ping, green when it answers, orange when not.
ColorName reachability(std::optional<bool> reachable);

// Icon tint of a managed device: secondary while switched off, else its reachability colour.
ColorName iconTint(bool enabled, std::optional<bool> reachable);

// The dot of a managed sidebar row: gray while switched off.
ColorName dotColor(bool enabled, std::optional<bool> reachable);

// The pill of a managed device's page.
Badge managedBadge(bool enabled, std::optional<bool> reachable);

// The pill of a found host's page.
Badge foundBadge(bool isRouter, bool ssh);

// How the device came into the list, for the page subtitle and the details footer.
enum class Mode { configuredByApp, addedManually, manualGateway };
Mode mode(bool viaApp, bool hasSSHLogin);
std::string modeText(Mode mode);
std::string detailsFooter(Mode mode);

// A managed device's address as its page and removal sheet show it: "login@address" when it has an SSH
// login, else the address alone.
std::string address(const Device &device);

// The address suffix of a found host's sidebar row (" · network gateway", ...).
std::string foundSuffix(bool isRouter, bool ssh);

// The banner of a device's last setup that failed with a message; none while a setup sheet of this
// device is open.
std::optional<std::string> lastResult(const std::optional<DeviceActivity> &activity, bool sessionOpen);

} // namespace DeviceStatus

// What the Terminal buttons and menu items say when they cannot open a terminal.
namespace TerminalTexts {
std::string missing();
std::string failed();
} // namespace TerminalTexts
