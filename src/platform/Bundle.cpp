// Finds the bundle from /proc/self/exe, the way the program finds its resources at run time.
#include "platform/Bundle.h"

#include <filesystem>
#include <mutex>
#include <system_error>

namespace fs = std::filesystem;

namespace Bundle {
namespace {

std::mutex overrideLock;
std::string overridePath; // guarded by overrideLock

// Looks at the spelling of the last path component only, never at the disk; a path with a trailing
// slash has an empty last component and so does not count.
bool isAppBundle(const fs::path &bundle) {
    return bundle.extension() == ".app";
}

} // namespace

std::string executablePath() {
    std::error_code ec;
    auto p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : p.string();
}

// The other lookups start from this path, so an override moves them all, while executablePath()
// keeps naming the real program.
std::string mainBundlePath() {
    {
        std::lock_guard guard(overrideLock);
        if (!overridePath.empty())
            return overridePath;
    }
    fs::path exe = executablePath();
    fs::path dir = exe.parent_path();
    // For /opt/X.app/Contents/MacOS/x, `dir` ends in Contents/MacOS and two parents up is
    // /opt/X.app. If that folder lacks the .app extension, the executable's own folder is the
    // answer.
    if (dir.filename() == "MacOS" && dir.parent_path().filename() == "Contents") {
        fs::path bundle = dir.parent_path().parent_path();
        if (isAppBundle(bundle))
            return bundle.string();
    }
    return dir.string();
}

std::string resourcesPath() {
    fs::path bundle = mainBundlePath();
    if (isAppBundle(bundle))
        return (bundle / "Contents" / "Resources").string();
    return bundle.string();
}

std::optional<std::string> resourcePath(const std::string &name, const std::string &ext) {
    fs::path p = fs::path(resourcesPath()) / (ext.empty() ? name : name + "." + ext);
    // With an error code passed, a path that cannot be checked counts as absent instead of
    // throwing.
    std::error_code ec;
    if (!fs::exists(p, ec))
        return std::nullopt;
    return p.string();
}

std::optional<std::string> programPath(const std::string &name) {
    fs::path bundle = mainBundlePath();
    fs::path p = isAppBundle(bundle) ? bundle / "Contents" / "MacOS" / name : bundle / name;
    std::error_code ec;
    if (!fs::exists(p, ec))
        return std::nullopt;
    return p.string();
}

std::string infoPlistPath() {
    fs::path bundle = mainBundlePath();
    if (isAppBundle(bundle))
        return (bundle / "Contents" / "Info.plist").string();
    return (bundle / "Info.plist").string();
}

void setMainBundlePathForTesting(const std::string &path) {
    std::lock_guard guard(overrideLock);
    overridePath = path;
}

} // namespace Bundle
