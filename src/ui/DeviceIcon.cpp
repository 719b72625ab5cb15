/*
 * Picks a symbol in a fixed order: the router's own, then that of the first keyword found in the
 * lowercased name, then a fallback by SSH state.
 */
#include "ui/DeviceIcon.h"

#include "foundation/Text.h"
#include "ui/Symbols.h"

#include <array>
#include <string_view>
#include <vector>

namespace DeviceIcon {
namespace {

struct Rule {
    std::vector<std::string_view> keywords;
    const char *symbol;
};

// Order decides when a name fits two rules: "Android Switch" gets the game controller, because
// "switch" is tried before "android". Keywords must be lowercase to match.
const std::array<Rule, 6> &rules() {
    static const std::array<Rule, 6> table = {{
        {{"iphone"}, sym("iphone")},
        {{"ipad"}, sym("ipad")},
        {{"appletv", "apple-tv", "apple tv"}, sym("appletv")},
        {{"playstation", "ps5", "ps4", "xbox", "nintendo", "switch"}, sym("gamecontroller")},
        {{"macbook"}, sym("laptopcomputer")},
        {{"android", "pixel", "galaxy", "xiaomi"}, sym("smartphone")},
    }};
    return table;
}

} // namespace

std::string symbol(const std::optional<std::string> &name, std::optional<bool> ssh, bool isRouter) {
    if (isRouter)
        return sym("wifi.router");
    std::string lower = Text::asciiLower(name.value_or(""));
    for (const Rule &rule : rules())
        for (std::string_view keyword : rule.keywords)
            if (lower.find(keyword) != std::string::npos)
                return rule.symbol;
    // An unknown SSH state counts as true, so only a known false gives the network symbol.
    return ssh.value_or(true) ? sym("desktopcomputer") : sym("network");
}

} // namespace DeviceIcon
