// Reader of Localizable.strings tables: "key" = "value"; with comments and \" \\ \n \t \r \U escapes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

using StringMap = std::unordered_map<std::string, std::string, StringHash, std::equal_to<>>;

struct StringsTable {
    StringMap entries;
    std::vector<std::string> errors; // "line N: …" for every entry that could not be read; the rest is kept

    const std::string *find(std::string_view key) const {
        auto it = entries.find(key);
        return it == entries.end() ? nullptr : &it->second;
    }
};

namespace StringsFile {

// Parses the bytes of a strings file (UTF-8, or UTF-16 with a byte-order mark).
StringsTable parse(std::string_view bytes);

// Reads and parses a file; none when it cannot be read.
std::optional<StringsTable> read(const std::string &path);

} // namespace StringsFile
