/*
 * Decides whether an IP address may become a managed device and, if not, says why. The checks look
 * at the address itself, then this computer's own addresses, the router and the LANs. The first
 * one that fails supplies the message, and the public function wraps that text as a Phrase.
 */
#include "models/ClientChecks.h"

#include "devices/Validate.h"
#include "foundation/Localization.h"
#include "foundation/Texts.h"

namespace ClientChecks {

namespace {

std::string cidrList(const std::vector<Networks::LANSubnet> &lans) {
    std::string out;
    for (const auto &lan : lans) {
        if (!out.empty())
            out += ", ";
        out += lan.cidr();
    }
    return out;
}

std::optional<std::string> problemText(std::string_view ip, const std::set<std::string> &ownAddresses,
                                       const std::optional<std::string> &router,
                                       const std::vector<Networks::LANSubnet> &lans) {
    if (!Validate::isClientIP(ip))
        return loc("devices.errorNeedLocalIp", "Enter a local network IP address, e.g. 192.168.1.20.");
    if (ownAddresses.count(std::string(ip)))
        return loc("devices.errorMacOwnIp", "This is this computer's own address.");
    if (router && *router == ip)
        return loc("devices.errorRouterIp", "This is your router's address.");
    // Without this case the loop below would find no match and the last message would name an
    // empty list of networks.
    if (lans.empty())
        return loc("devices.errorNoLocalNetwork", "This computer is not connected to a local network.");
    for (const auto &lan : lans)
        if (lan.contains(ip))
            return std::nullopt;
    return L::devices::errorOutsideLocalNetwork(cidrList(lans));
}

} // namespace

std::optional<Phrase> problem(std::string_view ip, const std::set<std::string> &ownAddresses,
                              const std::optional<std::string> &router,
                              const std::vector<Networks::LANSubnet> &lans) {
    return Phrase::saidIf([&] { return problemText(ip, ownAddresses, router, lans); });
}

} // namespace ClientChecks
