// Our own formatter for localized templates: %@ (text), %d (integer), their positional forms
// %1$@ %2$d, and %% for a percent sign. No printf, so a template can never read a missing argument.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace Formatter {

using Arg = std::variant<std::string_view, int64_t>;

enum class Kind : char { Text = '@', Integer = 'd' };

// Argument number (from 1) to the kind the template reads there; none for a template
// with an unknown conversion or with one argument read as two kinds.
using Signature = std::map<int, Kind>;
std::optional<Signature> signature(std::string_view tmpl);

// Fills the template; integers are clamped to 32 bits. A conversion whose argument is missing
// or of the other kind is written out as it stands.
std::string apply(std::string_view tmpl, std::span<const Arg> args);

} // namespace Formatter
