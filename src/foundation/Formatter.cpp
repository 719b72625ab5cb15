/*
 * Turns a localized template into text in two steps: tokenize cuts it into literal runs and
 * numbered conversions, then apply fills these from the argument list, while signature records
 * which kind each number needs. Both share the tokenizer, so they agree on how a template is split
 * and on which ones are refused. No state is kept between calls.
 */
#include "foundation/Formatter.h"

#include <climits>
#include <vector>

namespace Formatter {
namespace {

// The literal is a view into the template, so a piece must not outlive that text.
struct Piece {
    std::string_view literal; // text to copy (when index is 0)
    int index = 0;            // argument number of a conversion
    Kind kind = Kind::Text;
};

// Splits a template into literal text and conversions; none when a "%" starts something unknown.
std::optional<std::vector<Piece>> tokenize(std::string_view t) {
    std::vector<Piece> pieces;
    int sequential = 0;
    std::size_t i = 0;
    std::size_t literalStart = 0;
    auto flush = [&](std::size_t end) {
        if (end > literalStart)
            pieces.push_back({t.substr(literalStart, end - literalStart)});
    };
    while (i < t.size()) {
        if (t[i] != '%') {
            ++i;
            continue;
        }
        flush(i);
        std::size_t j = i + 1;
        if (j < t.size() && t[j] == '%') {
            pieces.push_back({t.substr(j, 1)});
            i = literalStart = j + 1;
            continue;
        }
        // At most three digits are read, so the index stays at 999 or below and cannot overflow.
        // Digits without a "$" after them are not consumed, and "%5d" is then refused at the "5".
        int index = 0;
        std::size_t k = j;
        while (k < t.size() && t[k] >= '0' && t[k] <= '9' && k - j < 3)
            index = index * 10 + (t[k++] - '0');
        bool positional = k > j && k < t.size() && t[k] == '$' && index > 0;
        // Only unnumbered conversions advance the counter: "%2$@ %@" reads argument 2, then
        // argument 1.
        if (positional)
            j = k + 1;
        else
            index = ++sequential;
        if (j >= t.size() || (t[j] != '@' && t[j] != 'd'))
            return std::nullopt;
        pieces.push_back({{}, index, t[j] == '@' ? Kind::Text : Kind::Integer});
        i = literalStart = j + 1;
    }
    flush(t.size());
    return pieces;
}

int64_t clamp32(int64_t v) {
    if (v < INT32_MIN)
        return INT32_MIN;
    if (v > INT32_MAX)
        return INT32_MAX;
    return v;
}

} // namespace

std::optional<Signature> signature(std::string_view tmpl) {
    auto pieces = tokenize(tmpl);
    if (!pieces)
        return std::nullopt;
    Signature sig;
    for (const auto &p : *pieces) {
        if (p.index == 0)
            continue;
        auto [it, inserted] = sig.emplace(p.index, p.kind);
        // A number may recur with the same kind: "%1$d %1$d" gives one entry, while "%1$d %1$@"
        // makes the whole template invalid.
        if (!inserted && it->second != p.kind)
            return std::nullopt;
    }
    return sig;
}

std::string apply(std::string_view tmpl, std::span<const Arg> args) {
    auto pieces = tokenize(tmpl);
    // A refused template comes back untouched, so even its "%%" stays two characters.
    if (!pieces)
        return std::string(tmpl);
    std::string out;
    out.reserve(tmpl.size() + 32);
    for (const auto &p : *pieces) {
        if (p.index == 0) {
            out.append(p.literal);
            continue;
        }
        const Arg *arg =
            p.index <= static_cast<int>(args.size()) ? &args[static_cast<std::size_t>(p.index - 1)] : nullptr;
        if (p.kind == Kind::Text && arg && std::holds_alternative<std::string_view>(*arg)) {
            out.append(std::get<std::string_view>(*arg));
        } else if (p.kind == Kind::Integer && arg && std::holds_alternative<int64_t>(*arg)) {
            out.append(std::to_string(clamp32(std::get<int64_t>(*arg))));
        } else {
            // Written in the positional form, so a plain "%@" without an argument comes out as
            // "%1$@"; the values of Kind are the conversion letters themselves.
            out += '%';
            out += std::to_string(p.index);
            out += '$';
            out += static_cast<char>(p.kind);
        }
    }
    return out;
}

} // namespace Formatter
