// Writing and reading the small files tests set up and check.
#pragma once

#include <filesystem>
#include <string>

namespace TestSupport {

// Writes `content` to `path` (replacing it), creating the parent folders.
void writeFile(const std::filesystem::path &path, const std::string &content);

// The whole file, or "" when it cannot be read.
std::string readFile(const std::filesystem::path &path);

// True when anything stands at `path`, a dangling link included.
bool existsNoFollow(const std::filesystem::path &path);

// A file under tests/fixtures/<area>/ of the source tree.
std::filesystem::path fixturePath(const std::string &area, const std::string &name);

} // namespace TestSupport
