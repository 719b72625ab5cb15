// A unique temporary folder for one test, removed with everything in it.
#pragma once

#include <filesystem>
#include <string>

namespace TestSupport {

class TempDir {
public:
    // Made with mkdtemp under the temporary directory (mode 0700); the prefix names the test area.
    explicit TempDir(const std::string &prefix = "cv-test-");
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::filesystem::path &path() const { return path_; }
    // The folder, or a path inside it, as a string.
    std::string str(const std::string &child = {}) const;
    std::filesystem::path operator/(const std::string &child) const { return path_ / child; }

private:
    std::filesystem::path path_;
};

} // namespace TestSupport
