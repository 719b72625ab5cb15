// Property lists (XML or binary) read through libplist into plain values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace Plist {

struct Value;
using Array = std::vector<Value>;
using Dict = std::map<std::string, Value>;

// Kinds the program distinguishes; dates, data and the like are kept as Other.
struct Other {
    bool operator==(const Other &) const = default;
};

struct Value {
    std::variant<Other, std::string, bool, int64_t, double, Array, Dict> v;

    const std::string *string() const { return std::get_if<std::string>(&v); }
    const Dict *dict() const { return std::get_if<Dict>(&v); }
    const Array *array() const { return std::get_if<Array>(&v); }
    bool operator==(const Value &) const = default;
};

// Parses XML or binary property-list bytes; none when they are not a property list.
std::optional<Value> parse(std::string_view bytes);

// Largest property-list file the program reads.
inline constexpr std::size_t kMaxFileBytes = 1 << 20;

// Reads a property-list file without following a final symbolic link, without blocking
// on a FIFO or device, only from a regular file of at most kMaxFileBytes bytes.
std::optional<std::string> readFileBytes(const std::string &path, std::size_t maxBytes = kMaxFileBytes);

// readFileBytes followed by parse.
std::optional<Value> readFile(const std::string &path);

} // namespace Plist
