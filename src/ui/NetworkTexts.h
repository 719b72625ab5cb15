// Decisions of the network and allowed-network sections that need no widget.
#pragma once

#include "networks/EgressPolicy.h"
#include "networks/NetworkList.h"
#include "ui/Tint.h"

#include <optional>
#include <string>

namespace NetworkTexts {

// The symbol in front of a network row.
std::string symbol(const Networks::ThisComputerNetwork &network);
// Secondary while the network is up, tertiary while it is down.
ColorName symbolTint(const Networks::ThisComputerNetwork &network);

// "192.168.1.0/24 · eth0".
std::string subnetText(const Networks::LANSubnet &lan);

// The subtitle of the "Same as this computer" row.
std::string
sameAsThisComputerSubtitle(bool hasOwnPolicy,
                           const std::optional<Networks::ThisComputerNetwork> &thisComputerEgress);

// Switching a network on asks first when it is the change that makes the device's list bypass the
// VPN: the device already had its own list, the old list did not bypass and the new one does.
bool needsBypassConfirmation(bool turnedOn, const std::optional<Networks::EgressPolicy> &before,
                             const Networks::EgressPolicy &after, const Networks::NetworkSnapshot &snapshot);

// The footnote of this computer's networks: it names NetworkManager only when the reading's names came
// from it (a VPN connection, or a network named other than its interface); else the names are the
// interfaces' own.
std::string networksFootnote(const Networks::NetworkSnapshot &snapshot);

// The network title for the confirmation's body: « and » become straight double quotes.
std::string straightQuotes(std::string_view title);

} // namespace NetworkTexts
