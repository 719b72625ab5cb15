// Reading a JSON document that comes from outside the program (a download, a file a user or another
// program may have changed, a tool's output): malformed text and text nested deeper than the document's
// shape allows are refused alike, the latter as soon as the parser reaches the first level too many.
// Reading costs time in proportion to the text, however wide or deep it is.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace JsonDocument {

// The document in `text`, whose arrays and objects nest at most `maxDepth` levels ("[]" is one level,
// "[{}]" two). None for malformed or deeper text; `error` then receives what was wrong.
std::optional<nlohmann::json> parse(std::string_view text, int maxDepth, std::string *error = nullptr);

} // namespace JsonDocument
