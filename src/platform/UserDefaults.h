// The user's settings store (QSettings, organization and application "Corvane").
#pragma once

#include <optional>
#include <string>

namespace UserDefaults {

// A text value, or none when the key is missing.
std::optional<std::string> string(const std::string &key);

// A Boolean value: only the stored texts "true" and "false" count; anything else is none.
std::optional<bool> boolean(const std::string &key);

void setString(const std::string &key, const std::string &value);
void setBool(const std::string &key, bool value);
void remove(const std::string &key);

} // namespace UserDefaults
