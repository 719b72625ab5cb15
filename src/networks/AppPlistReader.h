// Pure readers of the property lists the app catalog is built from: an application's Info.plist and a
// launchd job file, and the bundle a path belongs to.
#pragma once

#include "networks/TunnelTypes.h"
#include "platform/Plist.h"

#include <optional>
#include <string>
#include <string_view>

namespace Networks {

struct PlistName {
    std::string name;
    std::string id; // "" when the Info.plist has none
    bool operator==(const PlistName &) const = default;
};

struct DisplayName {
    std::string name;
    std::optional<std::string> id;
    bool operator==(const DisplayName &) const = default;
};

// CFBundleDisplayName (even when empty), else CFBundleName, else the fallback; CFBundleIdentifier.
DisplayName displayName(const Plist::Dict &plist, const std::string &fallback);

struct ParsedInfoPlist {
    std::optional<std::string> name; // none when empty
    std::optional<std::string> id;
    bool operator==(const ParsedInfoPlist &) const = default;
};

// Name and id of Info.plist text (XML or binary); none when it is not a dictionary.
std::optional<ParsedInfoPlist> parseInfoPlist(std::string_view text, const std::string &fallback);

// Outermost ".app" folder holding the path (the path itself included). Only absolute paths count:
// a bare process name is never resolved against the current directory.
std::optional<std::string> appBundle(std::string_view path);

// Label and program of a launchd job file ("Program", else the first of "ProgramArguments").
std::optional<AppCatalog::LaunchJob> parseLaunchDaemonPlist(std::string_view bytes);

} // namespace Networks
