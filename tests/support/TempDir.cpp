/*
 * Creates a uniquely named folder and deletes it with its contents on destruction.
 */
#include "support/TempDir.h"

#include <cstdlib>
#include <stdexcept>

namespace TestSupport {

TempDir::TempDir(const std::string &prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
    // Replaces the X's in place, so pattern holds the real name afterwards.
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary folder for " + prefix);
    path_ = pattern;
}

TempDir::~TempDir() {
    // Taking an error code keeps a failed removal from throwing.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string TempDir::str(const std::string &child) const {
    return child.empty() ? path_.string() : (path_ / child).string();
}

} // namespace TestSupport
