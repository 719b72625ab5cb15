#include "foundation/JsonDocument.h"

#include <utility>
#include <vector>

namespace JsonDocument {
namespace {

using json = nlohmann::json;

// Builds the document from the parser's events and ends the parse at the first array or object that
// would open a level too many: the rest of the text is neither read nor built. Each event costs the
// same however many members its container already holds, so reading stays linear in the text (the
// parser's own callback mode looks through the whole parent after every object it closes).
class LimitedBuilder {
public:
    LimitedBuilder(json &root, int maxDepth) : root_(root), maxDepth_(maxDepth) {}

    bool null() { return add(nullptr); }
    bool boolean(bool value) { return add(value); }
    bool number_integer(json::number_integer_t value) { return add(value); }
    bool number_unsigned(json::number_unsigned_t value) { return add(value); }
    bool number_float(json::number_float_t value, const json::string_t &) { return add(value); }
    bool string(json::string_t &value) { return add(std::move(value)); }
    bool binary(json::binary_t &value) { return add(std::move(value)); }

    bool start_object(std::size_t) { return open(json::value_t::object); }
    bool key(json::string_t &name) {
        // A repeated key replaces the earlier value, as the parser's own reading does.
        member_ = &open_.back()->get_ref<json::object_t &>()[std::move(name)];
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(json::value_t::array); }
    bool end_array() { return close(); }

    bool parse_error(std::size_t, const std::string &, const json::exception &error) {
        reason = error.what();
        return false;
    }

    bool tooDeep = false;
    std::string reason; // the parser's message for malformed text

private:
    // Puts a value where the parser stands: the whole document, the next element of the open array,
    // or the member whose key came last.
    template <typename Value> json *place(Value &&value) {
        if (open_.empty()) {
            root_ = json(std::forward<Value>(value));
            return &root_;
        }
        json &parent = *open_.back();
        if (parent.is_array()) {
            auto &elements = parent.get_ref<json::array_t &>();
            elements.emplace_back(std::forward<Value>(value));
            return &elements.back();
        }
        *member_ = json(std::forward<Value>(value));
        return member_;
    }
    template <typename Value> bool add(Value &&value) {
        place(std::forward<Value>(value));
        return true;
    }
    bool open(json::value_t type) {
        if (static_cast<int>(open_.size()) >= maxDepth_) {
            tooDeep = true;
            return false;
        }
        open_.push_back(place(type));
        return true;
    }
    bool close() {
        open_.pop_back();
        return true;
    }

    json &root_;
    const int maxDepth_;
    // The arrays and objects not closed yet, outermost first. None of them moves while it is open: its
    // parent gets its next member only after it has closed.
    std::vector<json *> open_;
    json *member_ = nullptr;
};

} // namespace

std::optional<nlohmann::json> parse(std::string_view text, int maxDepth, std::string *error) {
    json document;
    LimitedBuilder builder(document, maxDepth);
    if (json::sax_parse(text, &builder))
        return document;
    if (error)
        *error = builder.tooDeep
                     ? "The document is nested deeper than " + std::to_string(maxDepth) + " levels."
                     : builder.reason;
    return std::nullopt;
}

} // namespace JsonDocument
