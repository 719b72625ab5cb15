// Pure readers of netstat, lsof and ps output and the path tests that name tunnel owners.
#include "networks/TunnelReaders.h"

#include "foundation/Text.h"

#include <QChar>
#include <QString>

#include <algorithm>
#include <array>
#include <charconv>
#include <set>

namespace Networks {
namespace {

// Turns the text output of netstat, lsof and ps into socket and process records, then lines
// kernel-control unit numbers up with utun interface names. Rows that can't be read are skipped
// rather than reported, and numbers go through one strict decimal reader, so a bad one becomes an
// absent value and not zero. The path helpers work on text alone and support both the
// operating-system test and the product-folder lookup. No state is kept between calls.
constexpr std::string_view kUtunControl = "com.apple.net.utun_control";
constexpr std::string_view kModulesHeader = "Registered kernel control modules";
constexpr std::string_view kSocketsHeader = "Active kernel control sockets";
constexpr std::string_view kApplicationSupport = "Application Support";

// Each prefix ends in "/" so that it matches whole folders: "/usr/binary" is not taken for
// "/usr/bin/".
constexpr std::array<std::string_view, 5> kSystemPrefixes = {"/System/", "/usr/libexec/", "/usr/sbin/",
                                                             "/usr/bin/", "/sbin/"};

// netstat cuts names short: "identityservices" is identityservicesd as it prints it.
constexpr std::array<std::string_view, 13> kSystemDaemons = {
    "identityservicesd", "identityservices", "rapportd",      "UserEventAgent",
    "configd",           "nesessionmanager", "mDNSResponder", "apsd",
    "sharingd",          "CommCenter",       "symptomsd",     "networkserviceproxy",
    "nesessiontracker"};

bool allAsciiDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<std::string_view> components(std::string_view path) {
    return Text::words(path, '/');
}

// The pid and process hint of a netstat socket row: the last word "name:pid" scanning backwards.
void readOwner(const std::vector<std::string_view> &words, UtunSocket &socket) {
    // The colon is searched from the right, so a name may hold colons itself: "a:b:12" gives the
    // hint "a:b" and pid 12. Words whose tail is not a number are passed over.
    for (auto it = words.rbegin(); it != words.rend(); ++it) {
        std::size_t colon = it->rfind(':');
        if (colon == std::string_view::npos)
            continue;
        auto pid = readDecimal(it->substr(colon + 1));
        if (!pid)
            continue;
        socket.pid = pid;
        std::string hint = Text::stripControls(it->substr(0, colon));
        // A word such as ":512" still yields its pid and leaves the hint unset.
        if (!hint.empty())
            socket.procHint = std::move(hint);
        return;
    }
}

// Appends a socket for `unit` unless that unit was taken already.
void take(std::vector<UtunSocket> &out, std::set<int64_t> &taken, int64_t unit, std::optional<int64_t> pid) {
    // The first socket keeps the unit even when it came without a pid; a later one does not fill
    // the pid in.
    if (!taken.insert(unit).second)
        return;
    out.push_back(UtunSocket{unit, pid, std::nullopt});
}

std::optional<int64_t> checkedSub(int64_t a, int64_t b) {
    int64_t r = 0;
    // Signed overflow is undefined in C++, so the builtin reports it instead of letting the
    // subtraction wrap.
    if (__builtin_sub_overflow(a, b, &r))
        return std::nullopt;
    return r;
}

} // namespace

std::optional<int64_t> readDecimal(std::string_view text) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // A lone sign fails here too, because no digits are left after it.
    if (!allAsciiDigits(digits))
        return std::nullopt;
    // Parse with the sign attached so INT64_MIN reads too.
    std::string signedText = negative ? "-" + std::string(digits) : std::string(digits);
    // std::from_chars accepts a leading "-" but not "+", which is why only the minus is put back.
    // A value such as 9223372036854775808 comes back as out of range and gives no result.
    int64_t value = 0;
    auto [end, ec] = std::from_chars(signedText.data(), signedText.data() + signedText.size(), value);
    if (ec != std::errc() || end != signedText.data() + signedText.size())
        return std::nullopt;
    return value;
}

std::vector<UtunSocket> parseUtunControl(std::string_view text) {
    std::vector<UtunSocket> out;
    bool inSockets = false;
    for (std::string_view line : Text::lines(text)) {
        // Rows below the modules header can end in the same control name but describe no socket,
        // so they must not be read as such.
        if (Text::contains(line, kModulesHeader)) {
            inSockets = false;
            continue;
        }
        if (Text::contains(line, kSocketsHeader)) {
            inSockets = true;
            continue;
        }
        auto words = Text::words(line);
        if (words.size() < 4 || words.back() != kUtunControl)
            continue;
        // A row that starts with "kctl" counts even when no sockets header came before it.
        if (words.front() != "kctl" && !inSockets)
            continue;
        // Columns are counted from the end, since the ones before them vary. In "kctl 0 0 5 7
        // com.apple.net.utun_control" the unit is 5, and 7 must be a number as well or the row is
        // dropped.
        auto unit = readDecimal(words[words.size() - 3]);
        if (!unit || !readDecimal(words[words.size() - 2]))
            continue;
        UtunSocket socket{*unit, std::nullopt, std::nullopt};
        readOwner(words, socket);
        out.push_back(std::move(socket));
    }
    return out;
}

std::optional<int64_t> parseUtunControlUnit(std::string_view line) {
    if (!Text::contains(line, kUtunControl))
        return std::nullopt;
    // The first "unit", white space, digits, with Unicode white space and digits as regular expressions
    // read them; a run of non-ASCII digits then does not read as a number. Matched by hand: a shared
    // QRegularExpression is only reentrant, and readers run on any thread.
    const std::u32string text =
        QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())).toStdU32String();
    constexpr std::u32string_view kUnit = U"unit";
    // A hit that lacks white space or digits after it doesn't end the search: in "units unit 3"
    // the first hit is followed by "s", and the second gives 3.
    for (std::size_t at = text.find(kUnit); at != std::u32string::npos; at = text.find(kUnit, at + 1)) {
        std::size_t i = at + kUnit.size();
        std::size_t spaces = i;
        while (i < text.size() && QChar::isSpace(text[i]))
            ++i;
        if (i == spaces)
            continue;
        std::size_t digits = i;
        while (i < text.size() && QChar::isDigit(text[i]))
            ++i;
        if (i == digits)
            continue;
        std::u32string run = text.substr(digits, i - digits);
        // The first complete match decides. If its digits don't read as a number, the result is
        // empty and later hits are not tried.
        return readDecimal(QString::fromStdU32String(run).toStdString());
    }
    return std::nullopt;
}

std::vector<UtunSocket> parseLsof(std::string_view text) {
    std::vector<UtunSocket> out;
    std::set<int64_t> taken;
    auto lines = Text::lines(text);

    // Carries the pid from a "p" line to the "n" lines below it, so the line order matters.
    std::optional<int64_t> current;
    for (std::string_view line : lines) {
        if (line.front() == 'p') {
            // A process line we cannot read starts a process we cannot name: its sockets get no pid
            // rather than the previous process's.
            current = allAsciiDigits(line.substr(1)) ? readDecimal(line.substr(1)) : std::nullopt;
            continue;
        }
        if (line.front() != 'n')
            continue;
        if (auto unit = parseUtunControlUnit(line))
            take(out, taken, *unit, current);
    }
    // The table form is tried only when the field form gave nothing; the set of taken units is
    // then still empty, so both passes can share it.
    if (!out.empty())
        return out;

    for (std::string_view line : lines) {
        auto unit = parseUtunControlUnit(line);
        if (!unit)
            continue;
        std::optional<int64_t> pid;
        for (std::string_view word : Text::words(line)) {
            // The whole word must be a number, so a descriptor such as "12u" is not mistaken for
            // the pid.
            if ((pid = readDecimal(word)))
                break;
        }
        take(out, taken, *unit, pid);
    }
    return out;
}

std::vector<ProcessRef> parsePS(std::string_view text) {
    std::vector<ProcessRef> out;
    for (std::string_view line : Text::lines(text)) {
        auto words = Text::words(line);
        if (words.size() < 3)
            continue;
        auto pid = readDecimal(words[0]);
        if (!pid)
            continue;
        std::string comm;
        // The command is everything from the third word on, so "/Library/Application
        // Support/X/helper" stays in one piece. Runs of blanks inside it shrink to one.
        for (std::size_t i = 2; i < words.size(); ++i) {
            if (i > 2)
                comm += ' ';
            comm += words[i];
        }
        out.push_back(ProcessRef{*pid, Text::stripControls(words[1]), Text::stripControls(comm)});
    }
    return out;
}

// An offset is unit minus interface number, and every unit must land on a listed tunnel, though
// tunnels may be left over. Units 1 and 5 with utun0, utun4 and utun7 fit only offset 1, giving
// utun0 and utun4. Unit 1 alone with utun0 and utun4 fits offsets 1 and -3, so the map stays
// empty.
UnitMap mapUtunUnits(const std::vector<int64_t> &units, const std::vector<std::string> &tunnels) {
    std::set<int64_t> tunnelNumbers;
    for (const auto &name : tunnels) {
        if (!Text::startsWith(name, "utun"))
            continue;
        std::string_view rest = std::string_view(name).substr(4);
        auto number = readDecimal(rest);
        // Printing the number back rejects spellings such as "utun03" or "utun+3", which would
        // otherwise pass for utun3.
        if (number && std::to_string(*number) == rest)
            tunnelNumbers.insert(*number);
    }
    std::set<int64_t> unitSet(units.begin(), units.end());
    if (unitSet.empty() || tunnelNumbers.empty())
        return {};

    // A fitting offset maps the smallest unit onto some tunnel, so only those offsets need trying;
    // this keeps the work bounded by the list sizes whatever the numbers are.
    const int64_t smallest = *unitSet.begin();
    std::optional<int64_t> found;
    for (int64_t tunnel : tunnelNumbers) {
        auto offset = checkedSub(smallest, tunnel);
        if (!offset)
            continue;
        bool fits = std::all_of(unitSet.begin(), unitSet.end(), [&](int64_t unit) {
            auto number = checkedSub(unit, *offset);
            return number && tunnelNumbers.count(*number);
        });
        if (!fits)
            continue;
        if (found)
            return {}; // several offsets fit: never guess
        found = offset;
    }
    if (!found)
        return {};
    UnitMap out;
    // This subtraction can't overflow, as the fit test already made it with a check for each unit.
    for (int64_t unit : unitSet)
        out[unit] = "utun" + std::to_string(unit - *found);
    return out;
}

bool isAppleSystem(std::string_view pathOrName) {
    std::string_view text = Text::trimBlanks(pathOrName);
    for (auto prefix : kSystemPrefixes) {
        if (Text::startsWith(text, prefix))
            return true;
    }
    // The name has to match in full, so "configd2" is not a system daemon.
    std::string name = lastPathComponent(text);
    return std::find(kSystemDaemons.begin(), kSystemDaemons.end(), name) != kSystemDaemons.end();
}

std::optional<std::string> appSupportRoot(std::string_view path) {
    // A relative path has no product folder: resolving it would depend on the current directory.
    if (!Text::startsWith(path, "/"))
        return std::nullopt;
    // Standardizing first makes ".." count: "/Library/Application Support/Foo/../Bar/x" belongs to
    // Bar, not Foo. The parts below are views, so this string must outlive them.
    std::string standard = standardizePath(path);
    auto parts = components(standard);
    auto it = std::find(parts.begin(), parts.end(), kApplicationSupport);
    if (it == parts.end() || it + 1 == parts.end())
        return std::nullopt;
    std::string_view product = *(it + 1);
    if (product.empty() || product.front() == '.')
        return std::nullopt;
    std::string out;
    // The product part was checked to exist, so it + 2 is at most the end.
    for (auto part = parts.begin(); part != it + 2; ++part) {
        out += '/';
        out += *part;
    }
    return out;
}

std::string standardizePath(std::string_view path) {
    bool absolute = Text::startsWith(path, "/");
    std::vector<std::string_view> kept;
    for (std::string_view part : components(path)) {
        if (part == ".")
            continue;
        if (part == "..") {
            // A kept ".." can't be cancelled by the next one, so "../../a" stays as it is, while
            // "a/../../b" becomes "../b". In an absolute path a surplus ".." is dropped.
            if (!kept.empty() && kept.back() != "..")
                kept.pop_back();
            else if (!absolute)
                kept.push_back(part);
            continue;
        }
        kept.push_back(part);
    }
    std::string out = absolute ? "/" : "";
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i > 0)
            out += '/';
        out += kept[i];
    }
    return out;
}

std::string lastPathComponent(std::string_view path) {
    std::size_t end = path.find_last_not_of('/');
    // Only an empty text or one made of slashes gets here.
    if (end == std::string_view::npos)
        return path.empty() ? std::string() : std::string("/");
    std::string_view trimmed = path.substr(0, end + 1);
    std::size_t slash = trimmed.rfind('/');
    return std::string(slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1));
}

std::string pathExtension(std::string_view path) {
    std::string name = lastPathComponent(path);
    std::size_t dot = name.rfind('.');
    // A dot in front marks a hidden name, not an extension. A name ending in a dot, "Foo.", also
    // gives an empty one.
    if (dot == std::string::npos || dot == 0 || name == "/")
        return {};
    return name.substr(dot + 1);
}

std::string fileStem(std::string_view path) {
    std::string name = lastPathComponent(path);
    std::string extension = pathExtension(path);
    if (extension.empty())
        return name;
    // Only the last extension and its dot go: "Foo.tar.gz" becomes "Foo.tar".
    return name.substr(0, name.size() - extension.size() - 1);
}

} // namespace Networks
