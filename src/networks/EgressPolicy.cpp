// Egress policies: their JSON form, how they relate to a reading, and the display texts of a network.
#include "networks/EgressPolicy.h"

#include "foundation/JsonDocument.h"
#include "foundation/Localization.h"
#include "foundation/Text.h"
#include "foundation/Texts.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace Networks {

// Only the key decides: a stored name or kind that no longer matches the network does not matter,
// and an empty list allows nothing.
bool EgressPolicy::allows(std::string_view key) const {
    return std::any_of(allowed.begin(), allowed.end(), [&](const AllowedNet &net) { return net.key == key; });
}

nlohmann::json EgressPolicy::toJson() const {
    nlohmann::json list = nlohmann::json::array();
    for (const AllowedNet &net : allowed)
        list.push_back({{"key", net.key}, {"name", net.name}, {"kind", std::string(rawValue(net.kind))}});
    return nlohmann::json{{"allowed", std::move(list)}};
}

std::string EgressPolicy::toJsonText() const {
    return toJson().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

EgressPolicyDecoding failure(std::string message) {
    return EgressPolicyDecoding{std::nullopt, std::move(message)};
}

// A required string member; sets the error text when it is missing or of another type.
std::optional<std::string> stringMember(const nlohmann::json &object, const char *member,
                                        std::string &error) {
    auto it = object.find(member);
    if (it == object.end()) {
        error = std::string("missing member \"") + member + "\"";
        return std::nullopt;
    }
    if (!it->is_string()) {
        error = std::string("member \"") + member + "\" is not a string";
        return std::nullopt;
    }
    return it->get<std::string>();
}

} // namespace

EgressPolicyDecoding EgressPolicy::fromJson(const nlohmann::json &value) {
    if (!value.is_object())
        return failure("egress policy is not an object");
    auto list = value.find("allowed");
    if (list == value.end())
        return failure("missing member \"allowed\"");
    if (!list->is_array())
        return failure("member \"allowed\" is not an array");
    EgressPolicy policy;
    // The first bad entry fails the whole policy, so a caller never receives a shortened list. The
    // index in the message counts from zero, as in: allowed[1]: member "key" is not a string.
    for (std::size_t i = 0; i < list->size(); ++i) {
        const nlohmann::json &entry = (*list)[i];
        std::string where = "allowed[" + std::to_string(i) + "]: ";
        if (!entry.is_object())
            return failure(where + "not an object");
        std::string error;
        auto key = stringMember(entry, "key", error);
        // Each lookup runs only if the one before succeeded. The error text therefore describes
        // the first failure, and an empty kindText stands for a failure of any of the three
        // members.
        auto name = key ? stringMember(entry, "name", error) : std::nullopt;
        auto kindText = name ? stringMember(entry, "kind", error) : std::nullopt;
        if (!kindText)
            return failure(where + error);
        auto kind = netKindFromRaw(*kindText);
        if (!kind)
            return failure(where + "unknown kind \"" + *kindText + "\"");
        policy.allowed.push_back(AllowedNet{*key, *name, *kind});
    }
    // An empty "allowed" array also ends here: it is a valid policy that allows nothing, distinct
    // from a failed decoding. Repeated keys are kept as they came.
    return EgressPolicyDecoding{std::move(policy), {}};
}

EgressPolicyDecoding EgressPolicy::fromJsonText(std::string_view text) {
    auto value = JsonDocument::parse(text, kMaxJsonDepth);
    if (!value)
        return failure("egress policy is not valid JSON");
    return fromJson(*value);
}

EgressPolicy NetworkSnapshot::initialPolicy() const {
    EgressPolicy policy;
    // A physical network gets in only if it carries this computer's traffic, while other kinds
    // need only be up. With Wi-Fi carrying the traffic, an idle Ethernet link and a connected VPN,
    // the policy holds Wi-Fi and the VPN. The title is stored now so that the entry can still be
    // named later.
    for (const ThisComputerNetwork &row : networks)
        if (row.up && (row.carriesThisComputer || row.kind != NetKind::physical))
            policy.allowed.push_back(AllowedNet{row.id, row.title(), row.kind});
    return policy;
}

bool NetworkSnapshot::bypassesVPN(const EgressPolicy &policy) const {
    // Without a known egress interface, or when this computer itself leaves through a non-tunnel,
    // there is no VPN to bypass. Past this point one allowed physical network that is up is enough
    // for true.
    if (!thisComputerEgressIface || !isTunnel(*thisComputerEgressIface))
        return false;
    return std::any_of(networks.begin(), networks.end(), [&](const ThisComputerNetwork &row) {
        return row.kind == NetKind::physical && row.up && policy.allows(row.id);
    });
}

// Keeps the policy's order and returns the stored entries, whose saved names are what is left to
// show for a network not in this snapshot.
std::vector<AllowedNet> NetworkSnapshot::missing(const EgressPolicy &policy) const {
    std::vector<AllowedNet> result;
    for (const AllowedNet &net : policy.allowed)
        if (!network(net.key))
            result.push_back(net);
    return result;
}

// The SSID wins over the program, and a program equal to the name is dropped to avoid showing it
// twice.
std::string ThisComputerNetwork::title() const {
    if (ssid)
        return name + " \u2014 \u00AB" + *ssid + "\u00BB";
    if (program && *program != name)
        return name + " \u2014 " + *program;
    return name;
}

std::string ThisComputerNetwork::statusLine() const {
    std::vector<std::string> parts;
    if (!iface.empty())
        parts.push_back(iface);
    parts.push_back(up ? loc("network.stateConnected", "connected")
                       : loc("network.stateDisconnected", "disconnected"));
    if (up && ip)
        parts.push_back(*ip);
    return Text::join(parts, " \u00B7 ");
}

namespace {
// How many routes a fact names before it shortens the list with an ellipsis.
constexpr std::size_t kRoutesShown = 2;
} // namespace

std::vector<std::string> ThisComputerNetwork::facts() const {
    std::vector<std::string> result;
    if (carriesThisComputer)
        result.push_back(loc("network.route.defaultRoute", "currently this computer's default route"));
    if (isLAN)
        result.push_back(loc("network.route.managedDevices", "managed devices connect via this network"));
    if (!up)
        return result;
    // For a physical network the gateway alone matters, so its route list is not described.
    if (kind == NetKind::physical) {
        if (!gateway)
            result.push_back(
                loc("network.route.noDefaultGateway", "no default gateway — cannot route internet"));
        return result;
    }
    // A default route makes the list of narrower routes uninformative. The empty case must also
    // stop here, because all_of below is true for an empty list and would claim private routes
    // only.
    if (hasDefault || routes.empty())
        return result;
    // The min keeps the end iterator inside the list when there is a single route. With three
    // routes, two are named, an ellipsis follows and the count passed on is still 3.
    std::string shown =
        Text::join({routes.begin(), routes.begin() + std::min(routes.size(), kRoutesShown)}, ", ");
    if (routes.size() > kRoutesShown)
        shown += "\u2026";
    result.push_back(L::network::routeNonDefaultRoutes(static_cast<int64_t>(routes.size()), shown));
    // Tests the full list, not just the routes shown, so a public route hidden behind the ellipsis
    // still prevents this fact.
    if (std::all_of(routes.begin(), routes.end(), [](const std::string &r) { return routeIsPrivate(r); }))
        result.push_back(loc("network.route.privateOnly", "private network routes only"));
    return result;
}

} // namespace Networks
