#include "foundation/JsonDocument.h"

namespace JsonDocument {
namespace {

// Thrown by the parser callback at the first level too many: the parse ends there, before the rest of
// the text is read or any more of it is built.
struct TooDeep {};

} // namespace

std::optional<nlohmann::json> parse(std::string_view text, int maxDepth, std::string *error) {
    // The callback runs as each array or object opens, with the number of levels already open.
    nlohmann::json::parser_callback_t limit = [maxDepth](int depth, nlohmann::json::parse_event_t event,
                                                         nlohmann::json &) {
        if ((event == nlohmann::json::parse_event_t::array_start ||
             event == nlohmann::json::parse_event_t::object_start) &&
            depth >= maxDepth)
            throw TooDeep{};
        return true;
    };
    try {
        return nlohmann::json::parse(text, limit);
    } catch (const TooDeep &) {
        if (error)
            *error = "The document is nested deeper than " + std::to_string(maxDepth) + " levels.";
    } catch (const nlohmann::json::exception &e) {
        if (error)
            *error = e.what();
    }
    return std::nullopt;
}

} // namespace JsonDocument
