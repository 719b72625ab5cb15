/*
 * Walks byte strings as UTF-8 one sequence at a time in order to repair, split, trim, count and
 * filter text. A single strict decoder decides what a valid sequence is, and the loops built on it
 * advance by the length it returns. That length is 0 for invalid input, so a loop has to deal with
 * 0 itself or work on bytes repaired beforehand, or it would never advance. Functions that return
 * string views hand back slices of the caller's bytes, so those bytes must outlive the result.
 */
#include "foundation/Text.h"

#include <cstdint>

namespace Text {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at the front of `s`, or 0 when it is invalid.
std::size_t validSequenceLength(std::string_view s, char32_t *cp = nullptr) {
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    // Reads the first byte without a size check, so callers must pass a non-empty view.
    unsigned char c = b(0);
    if (c < 0x80) {
        if (cp)
            *cp = c;
        return 1;
    }
    std::size_t len;
    char32_t value;
    char32_t min;
    // 0xC0 and 0xC1 are left out because they could only start an overlong two-byte form of an
    // ASCII character.
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2, value = c & 0x1F, min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3, value = c & 0x0F, min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4, value = c & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (s.size() < len)
        return 0;
    for (std::size_t i = 1; i < len; ++i) {
        if ((b(i) & 0xC0) != 0x80)
            return 0;
        value = (value << 6) | (b(i) & 0x3F);
    }
    // The lead byte alone does not exclude these cases: E0 80 80 decodes to 0, below the
    // three-byte minimum 0x800; ED A0 80 decodes to the surrogate 0xD800; F4 90 80 80 decodes to
    // 0x110000.
    if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    if (cp)
        *cp = value;
    return len;
}

// How many bytes of an invalid sequence one U+FFFD replaces (the maximal subpart rule).
std::size_t invalidRunLength(std::string_view s) {
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char c = b(0);
    std::size_t expected = 0;
    // These bounds apply to the second byte only. Some leads narrow them so that a pair which can
    // never become valid is not swallowed as one unit.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF)
        expected = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
        expected = 3;
        if (c == 0xE0)
            lo = 0xA0;
        if (c == 0xED)
            hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        expected = 4;
        if (c == 0xF0)
            lo = 0x90;
        if (c == 0xF4)
            hi = 0x8F;
    } else
        return 1;
    // The result is at least 1, which keeps the loop in decodeUtf8Lossy moving. E2 82 41 gives 2,
    // so the 41 survives as "A"; in ED A0 80 the A0 exceeds 0x9F, so the result is 1.
    std::size_t i = 1;
    if (i < s.size() && i < expected && b(i) >= lo && b(i) <= hi) {
        ++i;
        while (i < s.size() && i < expected && (b(i) & 0xC0) == 0x80)
            ++i;
    }
    return i;
}

bool isBlank(char32_t cp) {
    switch (cp) {
    case ' ':
    case '\t':
    case 0xA0:
    case 0x1680:
    case 0x202F:
    case 0x205F:
    case 0x3000:
        return true;
    default:
        return cp >= 0x2000 && cp <= 0x200A;
    }
}

bool isLineBreak(char32_t cp) {
    return cp == '\n' || cp == '\v' || cp == '\f' || cp == '\r' || cp == 0x85 || cp == 0x2028 || cp == 0x2029;
}

// Decodes the code point that ends at `end` (exclusive); returns its start.
std::size_t previousCodePoint(std::string_view s, std::size_t end, char32_t *cp) {
    // Needs end > 0. The walk back covers at most four bytes, the longest UTF-8 sequence.
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
        --start;
    // The decoded length must cover all the bytes stepped over. In 41 80 the walk lands on 41,
    // which is valid with length 1 rather than 2, so the last byte is taken by itself.
    if (validSequenceLength(s.substr(start, end - start), cp) == end - start)
        return start;
    *cp = static_cast<unsigned char>(s[end - 1]);
    return end - 1;
}

template <typename Pred> std::string_view trimWith(std::string_view text, Pred drop) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        char32_t cp = 0;
        std::size_t len = validSequenceLength(text.substr(begin), &cp);
        if (len == 0 || !drop(cp))
            break;
        begin += len;
    }
    std::size_t end = text.size();
    // Stopping at begin makes a text of nothing but droppable characters come out as an empty
    // view.
    while (end > begin) {
        char32_t cp = 0;
        std::size_t start = previousCodePoint(text, end, &cp);
        if (!drop(cp))
            break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

// Besides accents this covers variation selectors, the zero-width joiner U+200D and the emoji skin
// tones, which change the character before them.
bool isCombining(char32_t cp) {
    return (cp >= 0x300 && cp <= 0x36F) || (cp >= 0x1AB0 && cp <= 0x1AFF) || (cp >= 0x1DC0 && cp <= 0x1DFF) ||
           (cp >= 0x20D0 && cp <= 0x20FF) || (cp >= 0xFE00 && cp <= 0xFE0F) ||
           (cp >= 0xFE20 && cp <= 0xFE2F) || cp == 0x200D || (cp >= 0x1F3FB && cp <= 0x1F3FF) ||
           (cp >= 0xE0100 && cp <= 0xE01EF);
}

} // namespace

std::string decodeUtf8Lossy(std::string_view bytes) {
    std::string out;
    // This is a starting size, not a limit: one bad byte grows into the three bytes of U+FFFD.
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t len = validSequenceLength(bytes.substr(i));
        if (len > 0) {
            out.append(bytes.substr(i, len));
            i += len;
            continue;
        }
        out.append(kReplacement);
        i += invalidRunLength(bytes.substr(i));
    }
    return out;
}

bool isValidUtf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t len = validSequenceLength(bytes.substr(i));
        if (len == 0)
            return false;
        i += len;
    }
    return true;
}

std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    std::size_t i = 0;
    auto flush = [&](std::size_t end) {
        if (end > start)
            out.push_back(text.substr(start, end - start));
    };
    while (i < text.size()) {
        char32_t cp = 0;
        std::size_t len = validSequenceLength(text.substr(i), &cp);
        if (len == 0) {
            // start stays put, so the invalid byte remains inside the current line.
            ++i;
            continue;
        }
        if (isLineBreak(cp)) {
            flush(i);
            i += len;
            if (cp == '\r' && i < text.size() && text[i] == '\n')
                ++i;
            start = i;
            continue;
        }
        i += len;
    }
    // Emits the last line when no break follows it.
    flush(text.size());
    return out;
}

// Compares bytes, which suits an ASCII separator: the bytes of a multi-byte sequence are all 0x80
// or above and cannot match it.
std::vector<std::string_view> words(std::string_view text, char separator) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == separator)
            ++i;
        std::size_t start = i;
        while (i < text.size() && text[i] != separator)
            ++i;
        if (i > start)
            out.push_back(text.substr(start, i - start));
    }
    return out;
}

std::string_view trimBlanks(std::string_view text) {
    return trimWith(text, isBlank);
}

std::string_view trimWhitespace(std::string_view text) {
    return trimWith(text, [](char32_t cp) { return isBlank(cp) || isLineBreak(cp); });
}

std::string_view trimSpacesAndTabs(std::string_view text) {
    return trimWith(text, [](char32_t cp) { return cp == ' ' || cp == '\t'; });
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool endsWith(std::string_view text, std::string_view suffix) {
    // The size test must come first; otherwise the subtraction would wrap and substr would throw.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

std::string replaceAll(std::string_view text, std::string_view what, std::string_view with) {
    // find would report an empty pattern at the same position again and again, so the loop below
    // would never end.
    if (what.empty())
        return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t from = 0;
    for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, from)) {
        out.append(text.substr(from, at - from));
        out.append(with);
        // Continues behind the match, so inserted text is not searched again: "a" to "aa" turns
        // "aba" into "aabaa".
        from = at + what.size();
    }
    out.append(text.substr(from));
    return out;
}

std::string join(const std::vector<std::string> &items, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            out.append(separator);
        out += items[i];
    }
    return out;
}

std::string asciiLower(std::string_view text) {
    std::string out(text);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::size_t characterCount(std::string_view utf8) {
    std::size_t count = 0;
    std::size_t i = 0;
    bool any = false;
    while (i < utf8.size()) {
        char32_t cp = 0;
        std::size_t len = validSequenceLength(utf8.substr(i), &cp);
        if (len == 0) {
            len = 1;
            cp = 0xFFFD;
        }
        // A mark at the very start has no base to join and still counts. "e" followed by U+0301
        // counts as 1.
        if (!any || !isCombining(cp))
            ++count;
        any = true;
        i += len;
    }
    return count;
}

std::string stripControls(std::string_view utf8) {
    // Repairing first guarantees that the decoder below never returns 0.
    std::string in = decodeUtf8Lossy(utf8);
    std::string out;
    out.reserve(in.size());
    std::size_t i = 0;
    while (i < in.size()) {
        char32_t cp = 0;
        std::size_t len = validSequenceLength(std::string_view(in).substr(i), &cp);
        // Tab, line feed and carriage return lie below 0x20, so they are removed too.
        bool control = cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F);
        bool bidi = (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) || cp == 0x200E ||
                    cp == 0x200F || cp == 0x061C;
        if (!control && !bidi)
            out.append(in, i, len);
        i += len;
    }
    return out;
}

} // namespace Text
