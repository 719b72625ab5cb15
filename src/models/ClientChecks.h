// Checks of an address typed by hand or found on the LAN before it becomes a managed device.
#pragma once

#include "foundation/Phrase.h"
#include "networks/NetworkList.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ClientChecks {

// Why the address cannot be a managed device, or none. `lans` are the LANs to check against: the
// snapshot's, or the live interfaces' before the first snapshot.
std::optional<Phrase> problem(std::string_view ip, const std::set<std::string> &ownAddresses,
                              const std::optional<std::string> &router,
                              const std::vector<Networks::LANSubnet> &lans);

} // namespace ClientChecks
