// The rule a network interface name must follow before it reaches a file, a command or the core.
#pragma once

#include <string_view>

namespace InterfaceName {

// On Linux: a lower-case letter, then 1 to 14 lower-case letters or digits ("enp3s0", "wg0").
// No shell metacharacters, no "," or "=", so a valid name is safe in every file we write.
bool isValid(std::string_view name);

// The same rule as an extended regular expression, for scripts that must agree with it.
inline constexpr const char *kPattern = "^[a-z][a-z0-9]{1,14}$";

} // namespace InterfaceName
