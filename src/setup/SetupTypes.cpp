/*
 * Turns the helper's line-based answer into a map of values and a list of profiles, then judges
 * whether setup can go on. parse() reports no errors: it skips what it cannot use. blocker() works
 * on the finished result and turns what is absent or unsuitable there into one localized reason.
 */
#include "setup/SetupTypes.h"

#include "foundation/Localization.h"
#include "foundation/Text.h"

namespace {

constexpr std::size_t kProfileFields = 5;

// Splits at every "|", keeping empty parts.
std::vector<std::string> splitBars(std::string_view text) {
    // Gives one part more than there are bars: "a||b" becomes a, an empty part and b, and an empty
    // text becomes one empty part.
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t bar = text.find('|', start);
        parts.emplace_back(
            text.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
        if (bar == std::string_view::npos)
            return parts;
        start = bar + 1;
    }
}

} // namespace

PreflightInfo PreflightInfo::parse(std::string_view text) {
    PreflightInfo info;
    for (std::string_view line : Text::lines(text)) {
        // Only the first "=" splits, so "a=b=c" is key a with value b=c.
        std::size_t eq = line.find('=');
        if (eq == std::string_view::npos)
            continue;
        std::string key(line.substr(0, eq));
        std::string_view value = line.substr(eq + 1);
        if (key != "profile") {
            info.values[key] = std::string(value);
            continue;
        }
        auto parts = splitBars(value);
        // An empty field still counts towards the five; a sixth is ignored.
        if (parts.size() < kProfileFields)
            continue;
        info.profiles.push_back({parts[0], parts[1], parts[2], parts[3], parts[4]});
    }
    return info;
}

std::string PreflightInfo::value(const std::string &key) const {
    auto it = values.find(key);
    return it == values.end() ? std::string() : it->second;
}

std::optional<std::string> PreflightInfo::blocker() const {
    // The order picks the reason: an empty answer would also fail the nm_active test and be blamed
    // on networking.
    if (values.empty())
        return loc("setup.blockerNoResponse", "The computer did not respond to the check.");
    if (value("nm_active") != "1")
        return loc("setup.blockerUnsupportedNetwork",
                   "The remote computer cannot be configured automatically: its networking is not managed by "
                   "NetworkManager. Nothing was changed on the computer.");
    if (profiles.empty())
        return loc("setup.blockerNoMatchingProfile",
                   "Could not find a matching local network profile. Nothing was changed on the computer.");
    // Only an exact 0 blocks; an answer without gw_ping passes.
    if (auto it = values.find("gw_ping"); it != values.end() && it->second == "0")
        return loc(
            "setup.blockerCannotReachMac",
            "The remote computer cannot reach this computer on the local network — setup cannot proceed.");
    return std::nullopt;
}
