// What the tray shows for the gateway and the devices, decided without widgets: the icon state, the
// panel's badge, subline, header tint, banner, all-computers switch and the rows' colours and lines.
#pragma once

#include "gateway/GatewayModel.h"
#include "ui/StatusTexts.h"

#include <optional>
#include <string>

// The drawing of the tray icon: devices routed, nothing routed, or something needs attention.
enum class MenuBarIconState { active, off, warning };

namespace MenuBarStatus {

using Phase = GatewayModel::Phase;

MenuBarIconState iconState(Phase phase, bool anyEnabled, bool vpnExpected,
                           LeftBehind left = LeftBehind::none);

// The badge of the panel's header (its dot and the start of the subline).
Badge statusBadge(Phase phase, bool anyEnabled, bool vpnExpected,
                  OtherUsersGateway otherUsers = OtherUsersGateway::none, LeftBehind left = LeftBehind::none);

// The line under the title: the badge text, followed by the active route while devices go out through it.
std::string statusSubline(const std::string &badgeText, bool gatewayOn, bool anyEnabled,
                          const std::string &egress);

// The tint of the status tile.
ColorName headerTint(Phase phase, bool anyEnabled, GatewayModel::Colour phaseColour,
                     LeftBehind left = LeftBehind::none);

// The one banner under the header, when any applies: a gateway message first, then the blocked phase,
// then, while this app's gateway is off, another user's gateway or what a dead service left in force
// (`leftBehind`, the gateway model's text), then routing switched off for every computer.
struct Banner {
    std::string text;
    ColorName color;
    // It says what a dead service left in force: the command that releases it goes under the words.
    bool withReleaseCommand = false;
    bool operator==(const Banner &) const = default;
};
std::optional<Banner> banner(const std::optional<std::string> &message, Phase phase, bool anyEnabled,
                             bool anyManaged, OtherUsersGateway otherUsers = OtherUsersGateway::none,
                             const std::optional<std::string> &leftBehind = std::nullopt);

// The all-computers switch shows on while some device is enabled and the gateway is not off.
bool allComputersOn(Phase phase, bool anyEnabled);

// A computer's row: the tile's colour and the line under its name.
struct Row {
    ColorName color;
    std::string subtitle;
    bool operator==(const Row &) const = default;
};
Row row(const std::string &ip, bool enabled, std::optional<bool> reachable);

} // namespace MenuBarStatus
