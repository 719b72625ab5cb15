// One device carries the same symbol everywhere: chosen from its name, its SSH state and whether it is
// the router.
#pragma once

#include <optional>
#include <string>

namespace DeviceIcon {

std::string symbol(const std::optional<std::string> &name, std::optional<bool> ssh, bool isRouter);

} // namespace DeviceIcon
