/*
 * Loads a translation table of "key" = "value"; entries. Reading collects the file's bytes up to a
 * size limit, parsing turns them into UTF-8, and the parser then walks the text once from left to
 * right. A broken entry is noted with its line number and skipped, so the entries after it still
 * load. The parser only views the text, which must therefore outlive it.
 */
#include "foundation/StringsFile.h"

#include "foundation/Text.h"

#include <QString>

#include <cctype>
#include <fstream>
#include <sstream>

namespace StringsFile {
namespace {

// Largest table the program reads; real tables are a few tens of kilobytes.
constexpr std::size_t kMaxBytes = 8 << 20;

// Writes a code point in one to four bytes, the first one telling the length. U+00E9 takes the
// second branch: 0xE9 >> 6 is 3, giving C3, and the low six bits 0x29 give A9.
void appendUtf8(std::string &out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

class Parser {
public:
    explicit Parser(std::string_view text) : s_(text) {}

    StringsTable run() {
        StringsTable table;
        for (;;) {
            skipSpaceAndComments();
            if (pos_ >= s_.size())
                break;
            // Remembered before the key is read because an entry may span lines; an error names
            // the line where the entry begins.
            std::size_t entryLine = line_;
            std::string error;
            auto key = token(error);
            std::optional<std::string> value;
            if (key) {
                skipSpaceAndComments();
                if (peek() == ';') { // "key"; means the key is its own value
                    value = *key;
                } else if (peek() == '=') {
                    ++pos_;
                    skipSpaceAndComments();
                    // When this fails, value stays empty and the check for ";" is passed over, so
                    // the token's own error is the one reported.
                    value = token(error);
                } else if (error.empty()) {
                    error = "expected \"=\" after a key";
                }
            }
            if (value) {
                skipSpaceAndComments();
                if (peek() == ';')
                    ++pos_;
                else
                    error = "expected \";\" after a value";
            }
            if (!error.empty()) {
                table.errors.push_back("line " + std::to_string(entryLine) + ": " + error);
                recover();
                continue;
            }
            // A repeated key keeps its last value.
            table.entries.insert_or_assign(std::move(*key), std::move(*value));
        }
        return table;
    }

private:
    // Past the end this gives a zero character, which matches none of the characters the callers
    // look for, so they need no length check.
    char peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }

    // Needs pos_ to be inside the text. It keeps the line count, so text that may hold line breaks
    // is passed with this and not by raising pos_ directly.
    void advance() {
        if (s_[pos_] == '\n')
            ++line_;
        ++pos_;
    }

    void skipSpaceAndComments() {
        while (pos_ < s_.size()) {
            char c = s_[pos_];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
                advance();
            } else if (s_.substr(pos_, 2) == "/*") {
                std::size_t end = s_.find("*/", pos_ + 2);
                std::size_t stop = end == std::string_view::npos ? s_.size() : end + 2;
                while (pos_ < stop)
                    advance();
            } else if (s_.substr(pos_, 2) == "//") {
                while (pos_ < s_.size() && s_[pos_] != '\n')
                    advance();
            } else {
                return;
            }
        }
    }

    // After a broken entry: go on after the next ";" or line break.
    void recover() {
        // At least one character is consumed unless the text has ended, which is what keeps the
        // loop in run moving after an error.
        while (pos_ < s_.size() && s_[pos_] != ';' && s_[pos_] != '\n')
            advance();
        if (pos_ < s_.size())
            advance();
    }

    // The slash counts as a bare character, and comments are skipped only between tokens, so a//b
    // is read as one word.
    static bool isBareChar(char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
               c == '.' || c == '$' || c == '/' || c == ':' || c == '-';
    }

    // Reads a quoted string or a bare word. Nothing is returned without error being set, and run
    // depends on that to tell a failed token from a good one.
    std::optional<std::string> token(std::string &error) {
        if (peek() == '"')
            return quoted(error);
        std::size_t start = pos_;
        while (pos_ < s_.size() && isBareChar(s_[pos_]))
            ++pos_;
        if (pos_ == start) {
            error = "expected a quoted string";
            return std::nullopt;
        }
        return std::string(s_.substr(start, pos_ - start));
    }

    // Called with pos_ on the opening quote and leaves it after the closing one. A string may
    // contain real line breaks.
    std::optional<std::string> quoted(std::string &error) {
        ++pos_; // opening quote
        std::string out;
        while (pos_ < s_.size()) {
            char c = s_[pos_];
            if (c == '"') {
                ++pos_;
                return out;
            }
            if (c != '\\') {
                out += c;
                advance();
                continue;
            }
            ++pos_;
            if (pos_ >= s_.size())
                break;
            char e = s_[pos_++];
            switch (e) {
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case '"':
                out += '"';
                break;
            case '\\':
                out += '\\';
                break;
            case '\'':
                out += '\'';
                break;
            case '0':
                out += '\0';
                break;
            case 'U':
            // Exactly four hexadecimal digits are needed, and further ones are ordinary text. For
            // \U00e9 the value grows 0, 0, 14, then 14 * 16 + 9 = 233.
            case 'u': {
                char32_t cp = 0;
                int digits = 0;
                while (digits < 4 && pos_ < s_.size() &&
                       std::isxdigit(static_cast<unsigned char>(s_[pos_]))) {
                    char h = s_[pos_++];
                    cp = cp * 16 + static_cast<char32_t>(std::isdigit(static_cast<unsigned char>(h))
                                                             ? h - '0'
                                                             : (std::tolower(h) - 'a' + 10));
                    ++digits;
                }
                if (digits != 4) {
                    error = "bad \\U escape";
                    return std::nullopt;
                }
                // A surrogate value has no UTF-8 form of its own, so U+FFFD takes its place.
                appendUtf8(out, cp >= 0xD800 && cp <= 0xDFFF ? 0xFFFD : cp);
                break;
            }
            default:
                out += e; // an unknown escape stands for the character itself
            }
        }
        error = "unterminated string";
        return std::nullopt;
    }

    std::string_view s_;
    std::size_t pos_ = 0;
    std::size_t line_ = 1;
};

std::string toUtf8(std::string_view bytes) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    // A byte order mark at the start selects UTF-16 and its byte order. After FF FE the bytes 41
    // 00 make 0x0041, the letter A; after FE FF the same letter is 00 41. The mark itself is left
    // out, and so is a single byte left over at the end.
    if (bytes.size() >= 2 && ((byte(0) == 0xFF && byte(1) == 0xFE) || (byte(0) == 0xFE && byte(1) == 0xFF))) {
        bool little = byte(0) == 0xFF;
        std::u16string units;
        for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
            units.push_back(little ? char16_t(byte(i) | (byte(i + 1) << 8))
                                   : char16_t((byte(i) << 8) | byte(i + 1)));
        return QString::fromUtf16(units.data(), static_cast<qsizetype>(units.size())).toStdString();
    }
    // The UTF-8 mark has to go, since the parser would take it for a broken first key.
    if (bytes.size() >= 3 && byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF)
        bytes.remove_prefix(3);
    return Text::decodeUtf8Lossy(bytes);
}

} // namespace

StringsTable parse(std::string_view bytes) {
    std::string text = toUtf8(bytes);
    return Parser(text).run();
}

// Gives nothing when the file cannot be opened or is larger than the limit. A file with broken
// entries still gives a table, with the errors listed in it.
std::optional<StringsTable> read(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string bytes;
    char buf[65536];
    // The last, shorter block makes read report failure although it delivered bytes, so the count
    // is checked as well.
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        bytes.append(buf, static_cast<std::size_t>(in.gcount()));
        // Tested after each block, so an oversized file is given up early instead of being loaded
        // whole.
        if (bytes.size() > kMaxBytes)
            return std::nullopt;
    }
    return parse(bytes);
}

} // namespace StringsFile
