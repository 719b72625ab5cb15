/*
 * Produces the texts of the manual setup guide from a device name and its gateway values. guess
 * picks a platform from the name, values turns a config or its absence into four strings, and
 * steps puts those strings into the instructions of one platform. revertHint gives the matching
 * way back. The functions keep no state between calls except a constant keyword table, and the
 * texts are looked up at each call, so a caller has to ask again after a change of language.
 */
#include "ui/ManualGuide.h"

#include "foundation/Localization.h"
#include "foundation/Text.h"
#include "foundation/TextFormat.h"
#include "foundation/Texts.h"

#include <utility>

namespace ManualGuide {
namespace {

// The keywords are views, so they must point to text that outlives the table, as string literals
// do. They are written in lower case because guess compares them with a lowered name.
struct Rule {
    std::vector<std::string_view> keywords;
    ManualGuidePlatform platform;
};

// The order of the rules is their priority, since guess stops at the first hit: a name with both
// "ipad" and "pc" counts as ios. Within a rule the order does not matter, as its keywords lead to
// the same platform. The table is built on the first call and then shared.
const std::vector<Rule> &rules() {
    static const std::vector<Rule> table = {
        {{"iphone", "ipad"}, ManualGuidePlatform::ios},
        {{"android", "pixel", "galaxy", "xiaomi", "oneplus", "samsung"}, ManualGuidePlatform::android},
        {{"playstation", "ps5", "ps4", "xbox", "nintendo", "switch", "appletv", "apple-tv", "apple tv", "tv"},
         ManualGuidePlatform::console},
        {{"win", "desktop-", "pc"}, ManualGuidePlatform::windows},
    };
    return table;
}

// Made from a view of the string, so the string should live until formatText returns; the members
// of Values do.
Formatter::Arg arg(const std::string &s) {
    return Formatter::Arg{std::string_view(s)};
}

std::vector<Step> iosSteps(const Values &v) {
    return {
        {loc("guide.ios.openTitle", "Open Wi-Fi details on iPhone / iPad"),
         loc("guide.ios.openDesc",
             "Settings → Wi-Fi → tap the blue (i) button next to your current network.")},
        {loc("guide.ios.ipTitle", "Set Configure IP to Manual"),
         L::guide::iosIpDesc(v.ip, v.mask, v.gateway)},
        {loc("guide.ios.dnsTitle", "Set Configure DNS to Manual"), L::guide::iosDnsDesc(v.dns)},
        {loc("guide.ios.doneTitle", "Done — verify connection"),
         loc("guide.ios.doneDesc",
             "Open https://ifconfig.me in Safari to confirm it shows this computer's (or "
             "VPN's) public IP. You can now switch VPN/networks right from this app.")},
    };
}

std::vector<Step> androidSteps(const Values &v) {
    // The prefix length follows the real mask; a mask that is not contiguous falls back to 24.
    int64_t prefix = Networks::prefixLength(v.mask).value_or(24);
    return {
        {loc("guide.android.openTitle", "Open current Wi-Fi network settings"),
         loc("guide.android.openDesc",
             "Settings → Network & internet → Wi-Fi → tap the gear icon next to your "
             "network → Edit (pencil icon).")},
        {loc("guide.android.ipTitle", "Switch IP settings to Static"),
         formatText(
             "guide.android.ipDesc",
             "Expand Advanced options → IP settings → Static and enter:\n• IP address: %1$@\n• Gateway: "
             "%2$@\n• Network prefix length: %3$d (mask %4$@)\n• DNS 1: %5$@",
             {arg(v.ip), arg(v.gateway), Formatter::Arg{prefix}, arg(v.mask), arg(v.dns)})},
        {loc("guide.android.saveTitle", "Save settings"),
         loc("guide.android.saveDesc",
             "Tap Save. All Android traffic will now route through this computer and its selected VPN.")},
    };
}

std::vector<Step> windowsSteps(const Values &v) {
    // The arguments run address, mask, gateway, DNS. That differs from the Android list, where the
    // gateway comes second, so the lists cannot be swapped between the two.
    return {
        {loc("guide.windows.openTitle", "Open network properties in Windows"),
         loc("guide.windows.openDesc",
             "Settings → Network & internet → Wi-Fi (or Ethernet) → connection properties.")},
        {loc("guide.windows.ipTitle", "Set IP assignment to Manual"),
         formatText(
             "guide.windows.ipDesc",
             "Next to IP assignment click Edit → Manual → turn on IPv4 and enter:\n• IP address: %1$@\n• "
             "Subnet mask: %2$@\n• Gateway: %3$@\n• Preferred DNS: %4$@",
             {arg(v.ip), arg(v.mask), arg(v.gateway), arg(v.dns)})},
        {loc("guide.windows.saveTitle", "Save changes"),
         loc("guide.windows.saveDesc",
             "Click Save. Windows will start routing internet traffic through this computer.")},
    };
}

std::vector<Step> consoleSteps(const Values &v) {
    return {
        {loc("guide.console.openTitle", "Open advanced network settings"),
         loc("guide.console.openDesc",
             "On PS5 / Xbox / Apple TV go to Settings → Network → current connection → "
             "Configure IP / Advanced Settings.")},
        {loc("guide.console.ipTitle", "Enter settings manually"),
         formatText(
             "guide.console.ipDesc",
             "Choose Manual and enter:\n• IP Address: %1$@\n• Subnet Mask: %2$@\n• Default Gateway (Router): "
             "%3$@\n• Primary DNS: %4$@",
             {arg(v.ip), arg(v.mask), arg(v.gateway), arg(v.dns)})},
        {loc("guide.console.doneTitle", "Confirm and test connection"),
         loc("guide.console.doneDesc",
             "Save and run the connection test — traffic will now route through this computer and its VPN.")},
    };
}

} // namespace

// These strings are also what fromRaw compares against, so changing one changes what can be read
// back.
std::string_view rawValue(ManualGuidePlatform platform) {
    switch (platform) {
    case ManualGuidePlatform::ios:
        return "ios";
    case ManualGuidePlatform::android:
        return "android";
    case ManualGuidePlatform::windows:
        return "windows";
    case ManualGuidePlatform::console:
        return "console";
    }
    // Reached only by a value outside the enumeration. The switch has no default, which lets a
    // compiler warn when a new platform lacks a case.
    return "ios";
}

// Searches the platforms through rawValue, so the mapping is written down once. A platform has to
// be in kAllGuidePlatforms to be found, and the match is exact: "iOS" or an empty text gives no
// value.
std::optional<ManualGuidePlatform> fromRaw(std::string_view raw) {
    for (ManualGuidePlatform p : kAllGuidePlatforms)
        if (rawValue(p) == raw)
            return p;
    return std::nullopt;
}

// Looks for the keywords anywhere in the name, regardless of ASCII case. "DESKTOP-4F2" becomes
// "desktop-4f2", passes the first three rules without a hit and matches "desktop-" in the windows
// rule.
ManualGuidePlatform guess(std::string_view name) {
    std::string lower = Text::asciiLower(name);
    for (const Rule &rule : rules())
        for (std::string_view keyword : rule.keywords)
            if (lower.find(keyword) != std::string::npos)
                return rule.platform;
    // An empty name or one without a keyword ends here, so the caller gets a platform in any case
    // and cannot tell a match from this fallback.
    return ManualGuidePlatform::ios;
}

// Product names are the same in each language; only the console title goes through the
// translations.
std::string segmentTitle(ManualGuidePlatform platform) {
    switch (platform) {
    case ManualGuidePlatform::ios:
        return "iPhone / iPad";
    case ManualGuidePlatform::android:
        return "Android";
    case ManualGuidePlatform::windows:
        return "Windows";
    case ManualGuidePlatform::console:
        return loc("guide.platformConsole", "PS5 / TV");
    }
    return {};
}

// With a config targetIP is ignored, and the device address comes from the config.
Values values(const std::optional<Networks::ManualGatewayConfig> &config, std::string_view targetIP) {
    if (config)
        return {config->deviceIP, config->subnetMask, config->gatewayIP, config->dns};
    // Without a config the gateway is a translated phrase, not an address. The result is meant for
    // display and must not be parsed as a set of addresses.
    return {std::string(targetIP), kFallbackMask, loc("guide.thisMacIpPlaceholder", "this computer's IP"),
            Networks::kManualDNS};
}

// Picks the step builder of the platform; the values go in as they are, so a placeholder gateway
// appears in the instructions word for word.
std::vector<Step> steps(ManualGuidePlatform platform, const Values &v) {
    switch (platform) {
    case ManualGuidePlatform::ios:
        return iosSteps(v);
    case ManualGuidePlatform::android:
        return androidSteps(v);
    case ManualGuidePlatform::windows:
        return windowsSteps(v);
    case ManualGuidePlatform::console:
        return consoleSteps(v);
    }
    return {};
}

// Takes no values, because going back to automatic settings needs no address. An unknown platform
// gives an empty text.
std::string revertHint(ManualGuidePlatform platform) {
    switch (platform) {
    case ManualGuidePlatform::ios:
        return loc("guide.ios.rollbackHint",
                   "To restore direct router Wi-Fi: Settings → Wi-Fi → (i) → Configure "
                   "IP → Automatic and Configure DNS → Automatic.");
    case ManualGuidePlatform::android:
        return loc(
            "guide.android.rollbackHint",
            "To restore direct router Wi-Fi: switch IP settings back to DHCP in the network properties.");
    case ManualGuidePlatform::windows:
        return loc("guide.windows.rollbackHint",
                   "To restore direct internet: switch IP assignment back to Automatic (DHCP).");
    case ManualGuidePlatform::console:
        return loc("guide.console.rollbackHint",
                   "To restore direct internet: switch IP and DNS back to Automatic (DHCP).");
    }
    return {};
}

} // namespace ManualGuide
