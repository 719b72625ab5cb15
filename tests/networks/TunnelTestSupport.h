// Temporary folders and small files for the tunnel-owner tests.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <QDir>

namespace TunnelTest {

// A unique folder under the temporary directory, removed with everything in it.
class TempDir {
public:
    TempDir() {
        std::string pattern = QDir::tempPath().toStdString() + "/corvane-tunnels-XXXXXX";
        path_ = mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~TempDir() {
        std::error_code ec;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return path_; }
    std::string operator/(const std::string &rel) const { return path_ + "/" + rel; }

private:
    std::string path_;
};

inline void writeFile(const std::string &path, const std::string &content) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

inline std::string infoPlist(const std::string &name, const std::string &id) {
    std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>";
    if (!name.empty())
        body += "<key>CFBundleName</key><string>" + name + "</string>";
    if (!id.empty())
        body += "<key>CFBundleIdentifier</key><string>" + id + "</string>";
    return body + "</dict></plist>\n";
}

// Makes `<appPath>/Contents/Info.plist` with the name and id.
inline void makeApp(const std::string &appPath, const std::string &name, const std::string &id) {
    writeFile(appPath + "/Contents/Info.plist", infoPlist(name, id));
}

inline std::string launchJobPlist(const std::string &label, const std::string &program) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist "
           "version=\"1.0\"><dict><key>Label</key><string>" +
           label + "</string><key>Program</key><string>" + program + "</string></dict></plist>\n";
}

} // namespace TunnelTest
