#include "platform/Files.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Files {

std::optional<std::string> readRegular(const std::string& path, std::size_t maxBytes, Links links) {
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

} // namespace Files
