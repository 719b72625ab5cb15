// Helpers for foundation tests: temporary folders and a private settings location.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace TestSupport {

inline std::filesystem::path makeTempDir(const std::string &prefix = "cv-test-") {
    std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
    char *made = ::mkdtemp(tmpl.data());
    return made ? std::filesystem::path(made) : std::filesystem::path();
}

inline void writeFile(const std::filesystem::path &path, const std::string &content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// Points the user's settings at a fresh folder; call before anything reads settings.
inline std::filesystem::path isolateSettings() {
    auto dir = makeTempDir("cv-settings-");
    ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    return dir;
}

} // namespace TestSupport
