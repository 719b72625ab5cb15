// How a gateway phase is shown: the subtitle, the symbol and its colour, and the VPN line.
#pragma once

#include "gateway/GatewayPhase.h"

#include <string>
#include <string_view>

namespace PhaseDisplay {

// System colours the views map to their palette.
enum class Colour { secondaryLabel, systemGreen, systemOrange, systemRed };

bool isOn(GatewayPhase phase);
// While this app's gateway is off and another user's is on, the subtitle says so; while a dead service's
// firewall or routing stays, it says what stays and what releases it (the release command itself is shown
// apart, to be copied: releaseCommand).
std::string subtitle(GatewayPhase phase, bool vpnExpected, OtherUsersGateway otherUsers,
                     LeftBehind left = LeftBehind::none);
// The explanation of another user's gateway.
std::string otherUsersGatewayText();
// What a dead service left in force and what releases it; empty for none.
std::string leftBehindText(LeftBehind left);
// The command that releases it by hand: the checked copy of the core (`cleanupScript`, quoted for the
// inside of single quotes) run with "cleanup".
std::string releaseCommand(std::string_view cleanupScript);
std::string iconName(GatewayPhase phase, bool vpnExpected, LeftBehind left = LeftBehind::none);
Colour iconColor(GatewayPhase phase, bool vpnExpected, LeftBehind left = LeftBehind::none);
std::string vpnLine(GatewayPhase phase, bool vpn, bool vpnExpected, bool killSwitch);

} // namespace PhaseDisplay
