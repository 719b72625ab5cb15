#include "ui/NetworkTexts.h"

#include "foundation/Localization.h"
#include "foundation/Text.h"
#include "foundation/TextFormat.h"
#include "ui/Symbols.h"

#include <algorithm>
#include <bit>

namespace NetworkTexts {

std::string symbol(const Networks::ThisComputerNetwork &network) {
    if (network.kind != Networks::NetKind::physical)
        return sym("lock.shield");
    if (network.ssid)
        return sym("wifi");
    if (Text::asciiLower(network.name).find("wi-fi") != std::string::npos)
        return sym("wifi");
    return sym("cable.connector");
}

ColorName symbolTint(const Networks::ThisComputerNetwork &network) {
    return network.up ? ColorName::secondaryLabel : ColorName::tertiaryLabel;
}

std::string subnetText(const Networks::LANSubnet &lan) {
    return Networks::toString(lan.net) + "/" + std::to_string(std::popcount(lan.mask)) + " · " + lan.iface;
}

std::string
sameAsThisComputerSubtitle(bool hasOwnPolicy,
                           const std::optional<Networks::ThisComputerNetwork> &thisComputerEgress) {
    if (hasOwnPolicy)
        return loc("network.policy.onlyEnabledNote",
                   "Only the enabled networks below are allowed (if none are up, the device stays offline)");
    if (!thisComputerEgress)
        return loc("network.policy.sameAsMacDesc", "Routes through whichever network this computer uses");
    std::string title = thisComputerEgress->title();
    return formatText("network.policy.sameAsMacDescVia",
                      "Routes through whichever network this computer uses — currently \"%@\"",
                      {Formatter::Arg{std::string_view(title)}});
}

bool needsBypassConfirmation(bool turnedOn, const std::optional<Networks::EgressPolicy> &before,
                             const Networks::EgressPolicy &after, const Networks::NetworkSnapshot &snapshot) {
    return turnedOn && before && !snapshot.bypassesVPN(*before) && snapshot.bypassesVPN(after);
}

std::string straightQuotes(std::string_view title) {
    std::string out;
    out.reserve(title.size());
    for (std::size_t i = 0; i < title.size(); ++i) {
        std::string_view rest = title.substr(i);
        if (rest.starts_with("\u00AB") || rest.starts_with("\u00BB")) {
            out += '"';
            ++i; // both are two bytes in UTF-8
            continue;
        }
        out += title[i];
    }
    return out;
}

std::string networksFootnote(const Networks::NetworkSnapshot &snapshot) {
    bool fromNetworkManager =
        std::any_of(snapshot.networks.begin(), snapshot.networks.end(), [](const auto &n) {
            return n.kind == Networks::NetKind::vpn ||
                   (n.kind == Networks::NetKind::physical && n.name != n.iface);
        });
    if (fromNetworkManager)
        return loc("network.sectionThisMacNetworksNote",
                   "Names come from NetworkManager. You can pick allowed networks individually on each "
                   "device's page.");
    return loc("network.sectionThisMacNetworksInterfaceNote",
               "Networks are named after their interfaces. You can pick allowed networks individually on "
               "each device's page.");
}

} // namespace NetworkTexts
