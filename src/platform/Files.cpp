#include "platform/Files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace Files {

namespace {

// A descriptor of a regular file, opened without blocking; -1 for anything else.
int openRegular(const std::string &path, Links links, struct stat &st) {
    int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    if (links == Links::DoNotFollow)
        flags |= O_NOFOLLOW;
    int fd = ::open(path.c_str(), flags);
    if (fd < 0)
        return -1;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Folder and file name of a path ("." for a bare name).
std::pair<std::string, std::string> splitPath(const std::string &path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return {".", path};
    return {path.substr(0, slash == 0 ? 1 : slash), path.substr(slash + 1)};
}

} // namespace

std::optional<std::string> readPrefix(const std::string &path, std::size_t maxBytes, Links links) {
    struct stat st {};
    int fd = openRegular(path, links, st);
    if (fd < 0)
        return std::nullopt;
    std::string bytes(maxBytes, '\0');
    std::size_t have = 0;
    while (have < maxBytes) {
        ssize_t n = ::read(fd, bytes.data() + have, maxBytes - have);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        have += static_cast<std::size_t>(n);
    }
    ::close(fd);
    bytes.resize(have);
    return bytes;
}

std::optional<std::string> readRegular(const std::string &path, std::size_t maxBytes, Links links) {
    struct stat st {};
    int fd = openRegular(path, links, st);
    if (fd < 0)
        return std::nullopt;
    if (static_cast<std::size_t>(st.st_size) > maxBytes) {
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

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

namespace {

// The bytes of `path` in a new file `target`, synced; false (nothing left at `target`) when that fails.
// EEXIST in errno when `target` is taken.
bool copyBytes(const std::string &path, const std::string &target) {
    int from = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (from < 0)
        return false;
    struct stat st {};
    if (::fstat(from, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(from);
        errno = EPERM;
        return false;
    }
    int to = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, st.st_mode & 0600);
    if (to < 0) {
        int error = errno;
        ::close(from);
        errno = error;
        return false;
    }
    bool ok = true;
    char buffer[64 * 1024];
    for (;;) {
        ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        if (!writeAll(to, std::string_view(buffer, static_cast<std::size_t>(n)))) {
            ok = false;
            break;
        }
    }
    ok = ok && ::fsync(to) == 0;
    int error = errno;
    ::close(to);
    ::close(from);
    if (!ok) {
        ::unlink(target.c_str());
        errno = error == EEXIST ? EIO : error; // a taken name is only ever reported by the open
    }
    return ok;
}

// False (errno set) when the folder cannot be opened or synced.
bool syncFolder(const std::string &folder) {
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return false;
    bool synced = ::fsync(dir) == 0;
    int error = errno;
    ::close(dir);
    errno = error;
    return synced;
}

} // namespace

std::optional<std::string> copyAside(const std::string &path) {
    // Far more copies than anyone keeps; past it nothing more is set aside.
    constexpr int kMaxCopies = 1000;
    for (int n = 1; n <= kMaxCopies; ++n) {
        std::string target = path + ".broken" + (n == 1 ? std::string() : "-" + std::to_string(n));
        // Neither a link nor an exclusive create replaces a file that holds the name, also one made
        // meanwhile.
        bool made = ::link(path.c_str(), target.c_str()) == 0;
        if (!made && errno == EEXIST)
            continue;
        // No second link here (a file system without them, or a file this user may not link): copy.
        if (!made && errno != ENOENT && errno != ENOTDIR && errno != ENAMETOOLONG) {
            made = copyBytes(path, target);
            if (!made && errno == EEXIST)
                continue;
        }
        if (!made)
            return std::nullopt;
        // The new name lives in the folder: without this sync a crash could lose the copy.
        if (!syncFolder(splitPath(target).first)) {
            ::unlink(target.c_str());
            return std::nullopt;
        }
        return target;
    }
    return std::nullopt;
}

std::optional<WriteError> writeAtomically(const std::string &path, const std::string &content,
                                          unsigned mode) {
    auto failure = [&path] {
        const int code = errno;
        return WriteError{code, path + ": " + std::strerror(code)};
    };
    auto [folder, name] = splitPath(path);
    std::string temp = folder + "/." + name + ".XXXXXX";
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return failure();
    bool ok = ::fchmod(fd, static_cast<mode_t>(mode)) == 0 && writeAll(fd, content) && ::fsync(fd) == 0;
    std::optional<WriteError> error;
    if (!ok)
        error = failure();
    ::close(fd);
    if (!error && ::rename(temp.c_str(), path.c_str()) != 0)
        error = failure();
    if (error) {
        ::unlink(temp.c_str());
        return error;
    }
    // The rename lives in the folder: without this sync a crash could bring back the old file.
    if (!syncFolder(folder))
        return failure();
    return std::nullopt;
}

bool exists(const std::string &path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

bool isPrivateFolder(const std::string &path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

} // namespace Files
