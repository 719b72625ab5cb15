// The rule a network interface name must follow before it reaches a file, a command or the core.
#pragma once

#include <string_view>

namespace InterfaceName {

// Linux names as the kernel allows them in practice: "enp3s0", "eth0.100", "br-1a2b3c", "wg0-mullvad".
// A letter or digit first, then up to 14 letters, digits, "_", "." or "-" (the kernel's 15-character
// limit). Never whitespace, quotes, "/", ":", ",", "=" or a shell metacharacter, never a leading "-"
// or ".", so a valid name is safe in every file we write and as a command argument.
bool isValid(std::string_view name);

// The same rule as an extended regular expression, for scripts that must agree with it.
inline constexpr const char *kPattern = "^[A-Za-z0-9][A-Za-z0-9_.-]{0,14}$";

} // namespace InterfaceName
