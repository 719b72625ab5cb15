#include "platform/LinkKind.h"

#include "platform/InterfaceName.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <mutex>

namespace LinkKind {

namespace {

// ARPHRD_NONE (tun, WireGuard), ARPHRD_TUNNEL, ARPHRD_TUNNEL6, ARPHRD_SIT, ARPHRD_IPGRE, ARPHRD_IP6GRE.
constexpr int kTunnelTypes[] = {65534, 768, 769, 776, 778, 823};
// A type file holds one decimal number; anything longer is not the kernel's.
constexpr std::size_t kTypeFileLimit = 32;

std::mutex rootLock;  // guards testRoot
std::string testRoot; // guarded by rootLock

bool linkTypeIsTunnel(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    char buffer[kTypeFileLimit] = {};
    in.read(buffer, sizeof buffer);
    std::size_t size = static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0));
    while (size > 0 && (buffer[size - 1] == '\n' || buffer[size - 1] == ' '))
        --size;
    int type = 0;
    auto [end, ec] = std::from_chars(buffer, buffer + size, type);
    if (size == 0 || ec != std::errc() || end != buffer + size)
        return false;
    return std::find(std::begin(kTunnelTypes), std::end(kTunnelTypes), type) != std::end(kTunnelTypes);
}

bool exists(const std::string &path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

} // namespace

std::string sysClassNetRoot() {
    std::lock_guard guard(rootLock);
    return testRoot.empty() ? std::string(kSysClassNet) : testRoot;
}

void setSysClassNetRootForTesting(std::string root) {
    std::lock_guard guard(rootLock);
    testRoot = std::move(root);
}

bool isKernelTunnel(std::string_view name, const std::string &root) {
    // The name becomes part of a path: only names that can never leave the folder.
    if (!InterfaceName::isValid(name))
        return false;
    const std::string dir = root + "/" + std::string(name);
    return linkTypeIsTunnel(dir + "/type") || exists(dir + "/tun_flags");
}

bool isKernelTunnel(std::string_view name) {
    return isKernelTunnel(name, sysClassNetRoot());
}

} // namespace LinkKind
