/*
 * Parses version texts, writes them back and orders them. parse trims and cuts the text, then
 * splits it into numbers and pre-release identifiers with the helpers above it; an invalid piece
 * makes the whole result none. The identifiers are kept as text, and operator< decides for each
 * pair whether to compare them as numbers. Build metadata is dropped while parsing, so it plays no
 * part in the order.
 */
#include "updater/SemVer.h"

#include "foundation/Text.h"

#include <algorithm>
#include <charconv>

namespace {

bool allDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The whole text as a signed 64-bit integer; none when it does not fit.
std::optional<int64_t> toInt64(std::string_view text) {
    int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // `end` must reach the end of the text, or trailing characters would be ignored; a number that
    // is too large sets `ec`.
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// A non-empty run of decimal digits that fits a signed 64-bit integer.
std::optional<int64_t> parseNumber(std::string_view text) {
    return allDigits(text) ? toInt64(text) : std::nullopt;
}

// An identifier that reads as a signed decimal 64-bit integer.
std::optional<int64_t> numericIdentifier(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+'))
        digits.remove_prefix(1);
    if (!allDigits(digits))
        return std::nullopt;
    // from_chars accepts a leading minus but no plus, so "+5" is passed on as "5". front() is
    // valid here because `digits` was not empty.
    return toInt64(text.front() == '+' ? digits : text);
}

// Splits at every separator, keeping empty pieces.
std::vector<std::string_view> splitKeepingEmpty(std::string_view text, char separator) {
    // Empty pieces are kept so that "1..2" yields an empty middle piece, which parse then refuses.
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        std::size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

} // namespace

std::optional<SemVer> SemVer::parse(std::string_view text) {
    text = Text::trimWhitespace(text);
    if (!text.empty() && (text.front() == 'v' || text.front() == 'V'))
        text.remove_prefix(1);
    // Cut before the dash is looked for, because metadata may hold one: "1.2.3+a-b" is 1.2.3, not
    // a pre-release.
    if (auto plus = text.find('+'); plus != std::string_view::npos)
        text = text.substr(0, plus);
    if (text.empty())
        return std::nullopt;

    std::string_view core = text;
    std::string_view pre;
    bool hasPre = false;
    // The first dash divides, so later ones belong to the identifier: "1.0.0-beta-2" has the
    // single identifier "beta-2". A dash with nothing after it is refused.
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        core = text.substr(0, dash);
        pre = text.substr(dash + 1);
        hasPre = true;
        if (pre.empty())
            return std::nullopt;
    }

    auto pieces = splitKeepingEmpty(core, '.');
    // Two or three pieces are allowed, so "1.2" passes and `patch` is left as constructed. The
    // bound also keeps the loop inside `fields`.
    if (pieces.size() < 2 || pieces.size() > 3)
        return std::nullopt;
    SemVer v;
    int64_t *fields[] = {&v.major, &v.minor, &v.patch};
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        auto n = parseNumber(pieces[i]);
        if (!n)
            return std::nullopt;
        *fields[i] = *n;
    }
    if (!hasPre)
        return v;
    for (auto id : splitKeepingEmpty(pre, '.')) {
        if (id.empty())
            return std::nullopt;
        v.prerelease.emplace_back(id);
    }
    return v;
}

std::string SemVer::description() const {
    // Writes three numbers in each case, without the "v" or metadata that parse dropped.
    std::string text = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!prerelease.empty())
        text += "-" + Text::join(prerelease, ".");
    return text;
}

bool operator<(const SemVer &a, const SemVer &b) {
    if (a.major != b.major)
        return a.major < b.major;
    if (a.minor != b.minor)
        return a.minor < b.minor;
    if (a.patch != b.patch)
        return a.patch < b.patch;
    // With equal numbers, a release ranks above its pre-releases: 1.0.0-rc.1 < 1.0.0. Two plain
    // releases are equal, so neither is less.
    if (a.prerelease.empty())
        return false;
    if (b.prerelease.empty())
        return true;
    for (std::size_t i = 0;; ++i) {
        // When one list is the beginning of the other, the shorter is less: alpha < alpha.1. Equal
        // lists end here with false.
        if (i == a.prerelease.size())
            return i < b.prerelease.size();
        if (i == b.prerelease.size())
            return false;
        const std::string &x = a.prerelease[i];
        const std::string &y = b.prerelease[i];
        if (x == y)
            continue;
        // Compared as numbers, beta.2 < beta.11; as text it would be the other way round. A number
        // ranks below a word, and digits too long for 64 bits count as a word.
        auto nx = numericIdentifier(x);
        auto ny = numericIdentifier(y);
        if (nx && ny)
            return *nx < *ny;
        if (nx)
            return true;
        if (ny)
            return false;
        return x < y; // UTF-8 byte order is code-point order
    }
}
