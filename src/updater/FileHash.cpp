/*
 * Hashes a file chunk by chunk through one reused buffer and returns the digest as hex text, or
 * none with the system's reason.
 */
#include "updater/FileHash.h"

#include <QCryptographicHash>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace FileHash {

std::optional<std::string> sha256Hex(const std::string &path, std::string *error) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (error)
            *error = path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    std::vector<char> chunk(kChunkBytes);
    while (true) {
        ssize_t n = ::read(fd, chunk.data(), chunk.size());
        // A signal may interrupt a read before any byte arrives; that is no failure, and the same
        // read is tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // The reason is taken before the file is closed, since close may change errno.
            if (error)
                *error = path + ": " + std::strerror(errno);
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        hash.addData(QByteArrayView(chunk.data(), n));
    }
    ::close(fd);
    return hash.result().toHex().toStdString();
}

} // namespace FileHash
