// Small text helpers shared by every subsystem: UTF-8 repair, line splitting, trimming.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Text {

// Decodes bytes as UTF-8, replacing every invalid sequence by U+FFFD.
std::string decodeUtf8Lossy(std::string_view bytes);

// True when the bytes are valid UTF-8.
bool isValidUtf8(std::string_view bytes);

// Splits at every line break (LF, VT, FF, CR, CR LF, U+0085, U+2028, U+2029), dropping empty lines.
std::vector<std::string_view> lines(std::string_view text);

// Splits at one separator character, dropping empty pieces.
std::vector<std::string_view> words(std::string_view text, char separator = ' ');

// Removes leading and trailing blanks and tabs (Unicode white space, never line breaks).
std::string_view trimBlanks(std::string_view text);

// Removes leading and trailing white space and line breaks.
std::string_view trimWhitespace(std::string_view text);

// Removes leading and trailing ASCII spaces and tabs only.
std::string_view trimSpacesAndTabs(std::string_view text);

bool startsWith(std::string_view text, std::string_view prefix);
bool endsWith(std::string_view text, std::string_view suffix);
bool contains(std::string_view text, std::string_view part);

// Every occurrence of `what` replaced by `with`, left to right and without overlaps, in one pass over the
// text; an empty `what` replaces nothing.
std::string replaceAll(std::string_view text, std::string_view what, std::string_view with);

// The items with the separator between them.
std::string join(const std::vector<std::string> &items, std::string_view separator);

// ASCII letters lower-cased; every other byte as it is.
std::string asciiLower(std::string_view text);

// Number of user-perceived characters; counts code points, folding combining marks into their base.
std::size_t characterCount(std::string_view utf8);

// Drops C0 and C1 control characters and bidirectional overrides from outside text.
std::string stripControls(std::string_view utf8);

} // namespace Text
