/*
 * Extracts names, bundle ids, enclosing bundles and launchd executables from property-list text
 * and paths supplied by the caller. Both parsers give nullopt unless the text parses to a
 * dictionary, and a key whose value is not a string counts as absent. No state is kept between
 * calls.
 */
#include "networks/AppPlistReader.h"

#include "foundation/Text.h"
#include "networks/TunnelReaders.h"

#include <algorithm>

namespace Networks {

DisplayName displayName(const Plist::Dict &plist, const std::string &fallback) {
    if (plist.empty())
        return DisplayName{fallback, std::nullopt};
    DisplayName out{fallback, std::nullopt};
    auto text = [&](const char *key) -> const std::string * {
        auto it = plist.find(key);
        return it == plist.end() ? nullptr : it->second.string();
    };
    if (const std::string *id = text("CFBundleIdentifier"))
        out.id = *id;
    // An empty CFBundleDisplayName still wins over CFBundleName; parseInfoPlist then keeps its
    // default name.
    if (const std::string *name = text("CFBundleDisplayName"))
        out.name = *name;
    else if (const std::string *bundleName = text("CFBundleName"))
        out.name = *bundleName;
    return out;
}

std::optional<ParsedInfoPlist> parseInfoPlist(std::string_view text, const std::string &fallback) {
    auto value = Plist::parse(text);
    if (!value || !value->dict())
        return std::nullopt;
    DisplayName names = displayName(*value->dict(), fallback);
    ParsedInfoPlist out;
    if (!names.name.empty())
        out.name = names.name;
    out.id = names.id;
    return out;
}

std::optional<std::string> appBundle(std::string_view path) {
    if (!Text::startsWith(path, "/"))
        return std::nullopt;
    std::string current = standardizePath(path);
    std::optional<std::string> outermost;
    // Walks from the leaf to the root and overwrites each match, so
    // /Applications/A.app/Contents/B.app/x yields /Applications/A.app.
    while (!current.empty() && current != "/") {
        if (pathExtension(current) == "app")
            outermost = current;
        std::size_t slash = current.rfind('/');
        std::string parent = slash == 0 ? std::string("/") : current.substr(0, slash);
        // Without a slash, substr returns the whole text, and this stops an endless loop.
        if (parent == current)
            break;
        current = std::move(parent);
    }
    return outermost;
}

std::optional<AppCatalog::LaunchJob> parseLaunchDaemonPlist(std::string_view bytes) {
    auto value = Plist::parse(bytes);
    if (!value || !value->dict())
        return std::nullopt;
    const Plist::Dict &dict = *value->dict();
    auto text = [&](const char *key) -> const std::string * {
        auto it = dict.find(key);
        return it == dict.end() ? nullptr : it->second.string();
    };
    const std::string *label = text("Label");
    if (!label || label->empty())
        return std::nullopt;
    // A non-empty Program wins, and ProgramArguments is then not looked at.
    if (const std::string *program = text("Program"); program && !program->empty())
        return AppCatalog::LaunchJob{*label, *program};
    auto args = dict.find("ProgramArguments");
    if (args == dict.end())
        return std::nullopt;
    const Plist::Array *list = args->second.array();
    // One non-string entry rejects the whole job, even when the first entry is usable.
    if (!list || !std::all_of(list->begin(), list->end(), [](const Plist::Value &v) { return v.string(); }))
        return std::nullopt;
    // all_of accepts an empty list, so emptiness is tested before front().
    if (list->empty() || list->front().string()->empty())
        return std::nullopt;
    return AppCatalog::LaunchJob{*label, *list->front().string()};
}

} // namespace Networks
