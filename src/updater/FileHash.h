// SHA-256 of a file, read in 256 KiB chunks so that an image is never held in memory.
#pragma once

#include <optional>
#include <string>

namespace FileHash {

inline constexpr std::size_t kChunkBytes = 256 * 1024;

// 64 lower-case hex digits; none when the file cannot be opened (a final symbolic link is not
// followed) or a read fails. `error` receives the reason.
std::optional<std::string> sha256Hex(const std::string &path, std::string *error = nullptr);

} // namespace FileHash
