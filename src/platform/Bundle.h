// Locates the application bundle (Corvane.app/Contents/...) from the running executable.
#pragma once

#include <optional>
#include <string>

namespace Bundle {

// The bundle folder ("…/Corvane.app") when the executable sits in Contents/MacOS of one;
// otherwise the folder that holds the executable (as for a bare command-line tool).
std::string mainBundlePath();

// Folder that holds the bundle's resources: Contents/Resources inside an .app, else the bundle folder.
std::string resourcesPath();

// Path of the resource `name.ext` when that file or folder exists.
std::optional<std::string> resourcePath(const std::string &name, const std::string &ext);

// Path of the bundle's program `name` (in Contents/MacOS beside the main one) when that file exists.
std::optional<std::string> programPath(const std::string &name);

// The bundle's Info.plist (Contents/Info.plist), whether or not it exists.
std::string infoPlistPath();

// Path of the running executable.
std::string executablePath();

// Tests point the main bundle at a folder of their own; an empty text restores the real one.
void setMainBundlePathForTesting(const std::string &path);

} // namespace Bundle
