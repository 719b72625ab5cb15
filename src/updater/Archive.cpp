/*
 * Checks a gzip-compressed tar image by its verbose listing before tar may write anything to disk.
 * unpack has tar list the image, parseListing turns each line into an Entry, and validate reports
 * the first Problem it meets; only Problem::None leads to the second tar run, which extracts. The
 * parser accepts a single line format, so a line it can't read ends the whole attempt.
 */
#include "updater/Archive.h"

#include "foundation/Proc.h"
#include "foundation/Text.h"
#include "platform/SystemTools.h"

#include <algorithm>
#include <charconv>

namespace Archive {
namespace {

constexpr double kTarTimeout = 45;

bool allDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "2026-01-31" and "12:00".
bool isDate(std::string_view t) {
    return t.size() == 10 && t[4] == '-' && t[7] == '-' && allDigits(t.substr(0, 4)) &&
           allDigits(t.substr(5, 2)) && allDigits(t.substr(8, 2));
}
bool isTime(std::string_view t) {
    return t.size() == 5 && t[2] == ':' && allDigits(t.substr(0, 2)) && allDigits(t.substr(3, 2));
}

// Takes the next blank-separated field off the front of `rest`.
std::string_view nextField(std::string_view &rest) {
    auto start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) {
        rest = {};
        return {};
    }
    rest.remove_prefix(start);
    auto end = rest.find(' ');
    std::string_view field = rest.substr(0, end);
    // The blank after the field stays in `rest`, and parseLine relies on it: "  12 2026-01-31"
    // yields "12" and leaves " 2026-01-31".
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    return field;
}

std::optional<Entry> parseLine(std::string_view line) {
    std::string_view rest = line;
    std::string_view mode = nextField(rest);
    std::string_view owner = nextField(rest);
    std::string_view size = nextField(rest);
    std::string_view date = nextField(rest);
    std::string_view time = nextField(rest);
    if (mode.size() != 10 || owner.find('/') == std::string_view::npos || !isDate(date) || !isTime(time))
        return std::nullopt;
    // The path is what follows one single blank, taken whole rather than through nextField, so
    // blanks inside or at the start of a name survive: " a b" gives "a b".
    if (rest.size() < 2 || rest.front() != ' ')
        return std::nullopt;
    Entry entry;
    entry.type = mode.front();
    entry.mode = std::string(mode.substr(1));
    entry.path = std::string(rest.substr(1));
    if (allDigits(size)) {
        auto [end, ec] = std::from_chars(size.data(), size.data() + size.size(), entry.size);
        if (ec != std::errc())
            return std::nullopt;
    } else if (size.find(',') == std::string_view::npos) { // devices list "major,minor"
        return std::nullopt;
    }
    // tar lists a directory as "name/"; without the cut, safePath would find an empty last part
    // and refuse it.
    if (entry.type == 'd' && Text::endsWith(entry.path, "/"))
        entry.path.pop_back();
    return entry;
}

// Names are printable ASCII without a backslash, the one rule scripts/make-release applies too: under
// LC_ALL=C, tar lists exactly those names as they are and writes every other byte as an escape, which
// begins with a backslash.
bool safePath(const std::string &path) {
    if (path.empty() || path.front() == '/')
        return false;
    for (unsigned char c : path) {
        if (c < 0x20 || c > 0x7E || c == '\\')
            return false;
    }
    std::size_t start = 0;
    // `<=` lets a trailing slash be seen: for "a/" the second round starts at 2, the length, finds
    // an empty part and refuses the path.
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        std::string_view part(path.data() + start, end - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        start = end + 1;
    }
    return true;
}

Problem typeProblem(char type) {
    switch (type) {
    case '-':
    case 'd':
        return Problem::None;
    case 'l':
        return Problem::SymbolicLink;
    case 'h':
        return Problem::HardLink;
    case 'c':
    case 'b':
        return Problem::Device;
    case 'p':
        return Problem::Fifo;
    default:
        return Problem::OtherType;
    }
}

Problem modeProblem(const std::string &mode) {
    if (mode.size() != 9)
        return Problem::OtherType;
    // With the type letter gone, the execute places are 2, 5 and 8. "rwxrwxrwt" gives Setuid, not
    // WorldWritable, because its final t is tested first.
    if (mode[2] == 's' || mode[2] == 'S' || mode[5] == 's' || mode[5] == 'S' || mode[8] == 't' ||
        mode[8] == 'T')
        return Problem::Setuid;
    if (mode[7] == 'w')
        return Problem::WorldWritable;
    return Problem::None;
}

} // namespace

std::optional<std::vector<Entry>> parseListing(std::string_view text) {
    std::vector<Entry> entries;
    for (std::string_view line : Text::lines(text)) {
        auto entry = parseLine(line);
        // One unreadable line fails the whole listing, so no entry goes past validate unseen.
        if (!entry)
            return std::nullopt;
        entries.push_back(std::move(*entry));
    }
    return entries;
}

Problem validate(const std::vector<Entry> &entries) {
    if (entries.empty())
        return Problem::Empty;
    if (entries.size() > kMaxEntries)
        return Problem::TooLarge;
    int64_t total = 0;
    // The slash keeps out siblings whose name merely begins with the bundle's.
    const std::string bundlePrefix = std::string(kBundleName) + "/";
    for (const Entry &entry : entries) {
        if (!safePath(entry.path))
            return Problem::UnsafePath;
        if (entry.path != kBundleName && !Text::startsWith(entry.path, bundlePrefix))
            return Problem::OutsideBundle;
        if (Problem p = typeProblem(entry.type); p != Problem::None)
            return p;
        if (Problem p = modeProblem(entry.mode); p != Problem::None)
            return p;
        // Comparing with what is left avoids an overflowing sum. `total` never passes the limit,
        // so the difference stays at zero or above: with a limit of 100 and 90 used, 10 is
        // accepted and 11 refused.
        if (entry.size < 0 || entry.size > kMaxUnpackedBytes - total)
            return Problem::TooLarge;
        total += entry.size;
    }
    return Problem::None;
}

// Returns nothing on success, otherwise the reason. Numeric owners keep a name with blanks from
// shifting the columns, and escaping keeps a newline in a name from splitting one entry into two
// lines.
std::optional<std::string> unpack(const std::string &image, const std::string &folder) {
    // In the C locale the listing is the same for every user: a name outside printable ASCII is escaped
    // whatever the user's locale would print.
    ProcResult listing = Proc::run(SystemTools::kEnv,
                                   {"LC_ALL=C", SystemTools::kTar, "--list", "--verbose", "--numeric-owner",
                                    "--quoting-style=escape", "--gzip", "--file", image},
                                   kTarTimeout);
    if (listing.code != 0)
        return "tar --list failed (" + std::to_string(listing.code) + ")";
    auto entries = parseListing(listing.output);
    if (!entries)
        return "unexpected tar listing";
    if (Problem p = validate(*entries); p != Problem::None)
        return "unsafe archive entry (" + std::to_string(int(p)) + ")";
    // The unpacked files belong to the user running this, with the umask applied to the recorded
    // modes.
    ProcResult extract = Proc::run(SystemTools::kTar,
                                   {"--extract", "--gzip", "--file", image, "--directory", folder,
                                    "--no-same-owner", "--no-same-permissions"},
                                   kTarTimeout);
    if (extract.code != 0)
        return "tar --extract failed (" + std::to_string(extract.code) + ")";
    return std::nullopt;
}

} // namespace Archive
