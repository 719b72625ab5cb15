#include "platform/Files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Files {

std::optional<std::string> readRegular(const std::string &path, std::size_t maxBytes, Links links) {
    int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    if (links == Links::DoNotFollow)
        flags |= O_NOFOLLOW;
    int fd = ::open(path.c_str(), flags);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) > maxBytes) {
        ::close(fd);
        return std::nullopt;
    }
    // A regular file answers a short read only at its end, so asking for one byte more than its
    // size reads an unchanged file in one call.
    std::string bytes;
    std::size_t want = static_cast<std::size_t>(st.st_size) + 1;
    for (;;) {
        std::size_t have = bytes.size();
        bytes.resize(have + want);
        ssize_t n = ::read(fd, bytes.data() + have, want);
        if (n < 0 && errno == EINTR) {
            bytes.resize(have);
            continue;
        }
        if (n < 0 || have + static_cast<std::size_t>(n) > maxBytes) {
            ::close(fd);
            return std::nullopt; // unreadable, or it grew past the bound while we read it
        }
        bytes.resize(have + static_cast<std::size_t>(n));
        if (static_cast<std::size_t>(n) < want)
            break;
        want = 4096;
    }
    ::close(fd);
    return bytes;
}

std::optional<std::string> writeAtomically(const std::string &path, const std::string &content,
                                           unsigned mode) {
    auto failure = [&path] { return path + ": " + std::strerror(errno); };
    std::size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string temp = folder + "/." + name + ".XXXXXX";
    int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return failure();
    bool ok = ::fchmod(fd, static_cast<mode_t>(mode)) == 0;
    for (std::size_t done = 0; ok && done < content.size();) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            done += static_cast<std::size_t>(n);
    }
    ok = ok && ::fsync(fd) == 0;
    std::optional<std::string> error;
    if (!ok)
        error = failure();
    ::close(fd);
    if (!error && ::rename(temp.c_str(), path.c_str()) != 0)
        error = failure();
    if (error)
        ::unlink(temp.c_str());
    return error;
}

} // namespace Files
