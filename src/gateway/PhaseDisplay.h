// How a gateway phase is shown: the subtitle, the symbol and its colour, and the VPN line.
#pragma once

#include "gateway/GatewayPhase.h"

#include <string>

namespace PhaseDisplay {

// System colours the views map to their palette.
enum class Colour { secondaryLabel, systemGreen, systemOrange, systemRed };

bool isOn(GatewayPhase phase);
// While this app's gateway is off and another user's is on, the subtitle says so.
std::string subtitle(GatewayPhase phase, bool vpnExpected, OtherUsersGateway otherUsers);
// The explanation of another user's gateway.
std::string otherUsersGatewayText();
std::string iconName(GatewayPhase phase, bool vpnExpected);
Colour iconColor(GatewayPhase phase, bool vpnExpected);
std::string vpnLine(GatewayPhase phase, bool vpn, bool vpnExpected, bool killSwitch);

} // namespace PhaseDisplay
