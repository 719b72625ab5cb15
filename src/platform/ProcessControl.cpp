// pidfd-based signalling: the pid is pinned before the checks, so a reused pid never gets the signal.
#include "platform/ProcessControl.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>

namespace ProcessControl {
namespace {

int pidfdOpen(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

int pidfdSendSignal(int pidfd, int sig) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

// Gives an empty string on failure, which isThisProgram treats as no match.
std::string readLink(const std::string &path) {
    std::error_code ec;
    auto p = std::filesystem::read_symlink(path, ec);
    return ec ? std::string() : p.string();
}

} // namespace

bool pidAlive(int64_t pid) {
    // kill reads 0 and negative pids as process groups, so the range is checked before the cast.
    if (pid < 2 || pid > INT32_MAX)
        return false;
    if (::kill(static_cast<pid_t>(pid), 0) == 0)
        return true;
    return errno == EPERM;
}

std::optional<int32_t> parsePid(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9')
            return std::nullopt;
    int64_t magnitude = 0;
    for (char c : text) {
        magnitude = magnitude * 10 + (c - '0');
        // Stopping here keeps the 64-bit sum from overflowing on long input. One more than
        // INT32_MAX is let through for the sake of -2147483648; +2147483648 is turned away by the
        // range test below.
        if (magnitude > int64_t(INT32_MAX) + 1)
            return std::nullopt;
    }
    int64_t value = negative ? -magnitude : magnitude;
    if (value > INT32_MAX || value < INT32_MIN)
        return std::nullopt;
    return static_cast<int32_t>(value);
}

bool isThisProgram(std::string_view theirs, std::string_view ours) {
    constexpr std::string_view kDeleted = " (deleted)";
    constexpr std::string_view kBundleFolder = "/Contents/MacOS/";
    if (theirs.empty() || ours.empty())
        return false;
    if (theirs == ours)
        return true;
    if (theirs.size() <= kDeleted.size() || theirs.substr(theirs.size() - kDeleted.size()) != kDeleted)
        return false;
    theirs.remove_suffix(kDeleted.size());
    // With theirs as "/a/Contents/MacOS/Tool (deleted)" and ours as "/b/Contents/MacOS/Tool", the
    // names match and the folder "/a/Contents/MacOS/" has the required ending, so the result is
    // true; the bundle paths need not agree.
    std::string_view name = ours.substr(ours.rfind('/') + 1);
    std::size_t slash = theirs.rfind('/');
    if (slash == std::string_view::npos || theirs.substr(slash + 1) != name)
        return false;
    std::string_view folder = theirs.substr(0, slash + 1);
    return folder.size() > kBundleFolder.size() &&
           folder.substr(folder.size() - kBundleFolder.size()) == kBundleFolder;
}

SendQuitResult sendQuit(int32_t pid) {
    if (pid < 2)
        return SendQuitResult::NoSuchProcess;
    // Should the process exit during the checks and its pid pass to another, the /proc entries may
    // describe the newcomer, but the signal still goes to the pinned process and fails with ESRCH.
    int fd = pidfdOpen(pid);
    if (fd < 0)
        return errno == ESRCH ? SendQuitResult::NoSuchProcess : SendQuitResult::Failed;
    std::string proc = "/proc/" + std::to_string(pid);
    struct stat st {};
    SendQuitResult result = SendQuitResult::Delivered;
    if (::stat(proc.c_str(), &st) != 0)
        result = SendQuitResult::NoSuchProcess;
    else if (st.st_uid != ::getuid())
        result = SendQuitResult::OtherUser;
    else {
        // The owner is compared first, since another user's exe link is normally unreadable and
        // would be reported as NotThisProgram.
        std::string theirs = readLink(proc + "/exe");
        std::string ours = readLink("/proc/self/exe");
        if (!isThisProgram(theirs, ours))
            result = SendQuitResult::NotThisProgram;
    }
    // errno is turned into a result before close, which may overwrite it.
    if (result == SendQuitResult::Delivered && pidfdSendSignal(fd, SIGTERM) != 0)
        result = errno == ESRCH ? SendQuitResult::NoSuchProcess : SendQuitResult::Failed;
    ::close(fd);
    return result;
}

} // namespace ProcessControl
