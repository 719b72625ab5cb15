// Open-at-login through an XDG autostart entry ($XDG_CONFIG_HOME/autostart/corvane.desktop).
#pragma once

#include <optional>
#include <string>

namespace LoginItem {

// Where the entry lives; $XDG_CONFIG_HOME when it is absolute, else $HOME/.config.
std::string desktopFilePath();

// Registered: the entry exists and does not say Hidden=true.
bool isEnabled();

// Writes the entry that starts `executable` (replacing any older one, hidden or not).
// Returns the reason on failure.
std::optional<std::string> registerApp(const std::string &executable);

// Removes the entry; a missing entry is not an error. Returns the reason on failure.
std::optional<std::string> unregisterApp();

// The Exec= value for a program path: double-quoted with the desktop-entry escapes;
// none when the path cannot be written into an entry (control characters).
std::optional<std::string> execValue(const std::string &executable);

} // namespace LoginItem
