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

MenuBarIconState iconState(Phase phase, bool anyEnabled, bool vpnExpected);

// The badge of the panel's header (its dot and the start of the subline).
Badge statusBadge(Phase phase, bool anyEnabled, bool vpnExpected,
                  OtherUsersGateway otherUsers = OtherUsersGateway::none);

// The line under the title: the badge text, followed by the active route while devices go out through it.
std::string statusSubline(const std::string &badgeText, bool gatewayOn, bool anyEnabled,
                          const std::string &egress);

// The tint of the status tile.
ColorName headerTint(Phase phase, bool anyEnabled, GatewayModel::Colour phaseColour);

// The one banner under the header, when any applies: a gateway message first, then the blocked phase,
// then another user's gateway while this app's is off, then routing switched off for every computer.
struct Banner {
    std::string text;
    ColorName color;
    bool operator==(const Banner &) const = default;
};
std::optional<Banner> banner(const std::optional<std::string> &message, Phase phase, bool anyEnabled,
                             bool anyManaged, OtherUsersGateway otherUsers = OtherUsersGateway::none);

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
