// The release image, a .tar.gz holding Corvane.app/: its listing is checked entry by entry before tar
// may write anything, then it is unpacked into a private folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Archive {

inline constexpr const char *kBundleName = "Corvane.app";
inline constexpr std::size_t kMaxEntries = 20000;
inline constexpr int64_t kMaxUnpackedBytes = int64_t(2) << 30; // 2 GiB

// One line of `tar --list --verbose`.
struct Entry {
    char type = '-';  // '-' file, 'd' folder, 'l' symbolic link, 'h' hard link, 'c'/'b' device, 'p' FIFO …
    std::string mode; // the nine permission characters ("rwxr-xr-x"), setuid shown as s/S
    int64_t size = 0;
    std::string path; // as listed, without a folder's trailing "/"
    bool operator==(const Entry &) const = default;
};

// The entries of a verbose listing; none when any line has another shape (tar's warnings included).
std::optional<std::vector<Entry>> parseListing(std::string_view text);

enum class Problem {
    None,
    Empty,
    TooLarge,      // too many entries or too many bytes once unpacked
    UnsafePath,    // absolute, "..", "." or empty components, a byte outside printable ASCII or a backslash
    OutsideBundle, // not Corvane.app or inside it
    SymbolicLink,
    HardLink,
    Device,
    Fifo,
    OtherType,
    Setuid, // setuid, setgid or sticky bit
    WorldWritable,
};

// The first problem of the entries, in listing order.
Problem validate(const std::vector<Entry> &entries);

// Blocking: lists `image`, validates it and extracts it into `folder` (empty, private). None on
// success, else what went wrong.
std::optional<std::string> unpack(const std::string &image, const std::string &folder);

} // namespace Archive
