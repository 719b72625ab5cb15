// Files that other processes write, name or read: bounded non-blocking reads, whole-file atomic writes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace Files {

enum class Links { Follow, DoNotFollow };

// The bytes of a regular file of at most `maxBytes`; none for anything else (missing, unreadable,
// a FIFO or device, larger than the bound, or with `DoNotFollow` a symbolic link). Opening never
// blocks, and an unchanged small file costs one read.
std::optional<std::string> readRegular(const std::string &path, std::size_t maxBytes, Links links);

// The first `maxBytes` bytes of a regular file of any size (all of a smaller one); none as above for
// anything that is not a readable regular file.
std::optional<std::string> readPrefix(const std::string &path, std::size_t maxBytes, Links links);

// Why a write failed: the error number, and "<path>: <reason>" for a log or a message.
struct WriteError {
    int code = 0;
    std::string text;
};

// Writes `content` to `path` through a new file in the same folder (created exclusively, so no link is
// followed), with `mode` set, synced, then renamed over `path`, and the folder synced: a reader sees the
// old or the new file whole, and after a crash the new file stays. A failed write leaves the old file
// as it was, unless only the folder's sync failed: the new file is in place then. Returns none on
// success, else what went wrong.
std::optional<WriteError> writeAtomically(const std::string &path, const std::string &content,
                                          unsigned mode = 0644);

// Keeps a copy of the file at `path` under a name beside it that nothing holds yet: "<path>.broken",
// else "<path>.broken-2", "<path>.broken-3", ..., so that a copy set aside earlier is never replaced.
// The file itself stays where it is, so a caller that then fails to write its replacement has lost
// nothing. The copy is a second link to the file, or where the file system has none, a byte copy synced
// to disk. The copy's path; none when there is no file, every name up to "<path>.broken-1000" is taken or
// the copy could not be made (nothing is left behind then).
std::optional<std::string> copyAside(const std::string &path);

// Whether something holds the name `path` (not followed), or whether it does cannot be told.
bool exists(const std::string &path);

// A folder only this user may enter: a real folder (not a link), owned by this user, with no rights
// for group or others.
bool isPrivateFolder(const std::string &path);

// Writes all of `bytes` to `fd`, again after an interruption; false (errno set) when a write fails.
bool writeAll(int fd, std::string_view bytes);

} // namespace Files
