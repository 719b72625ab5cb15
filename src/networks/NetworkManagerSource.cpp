// nmcli's terse output read strictly and rendered into the macOS tool shapes.
#include "networks/NetworkManagerSource.h"

#include "foundation/Text.h"
#include "networks/CommandSource.h"
#include "platform/InterfaceName.h"

#include <algorithm>

namespace Networks::NetworkManager {

namespace {

constexpr std::string_view kEthernet = "802-3-ethernet";
constexpr std::string_view kWireless = "802-11-wireless";
constexpr std::string_view kVPN = "vpn";
constexpr std::string_view kWireGuard = "wireguard";
constexpr std::string_view kLoopback = "loopback";
// Must equal the number of fields requested in connectionListArgs; parseConnections drops every
// line with another count and reads the fields by position.
constexpr std::size_t kConnectionFields = 6;
// A D-Bus service name is at most 255 characters.
constexpr std::size_t kMaxServiceType = 255;

// Puts the global options in front of the command, where nmcli expects them. They fix the format
// the parsers rely on: fields split by colons, a backslash before a colon or backslash inside a
// value, and no colour sequences.
std::vector<std::string> terse(std::initializer_list<std::string> rest) {
    std::vector<std::string> args = {"--terse", "--escape", "yes", "--colors", "no"};
    args.insert(args.end(), rest);
    return args;
}

bool isTypeName(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
}

// The accepted characters leave out spaces, quotes and brackets, so the type can be placed inside
// "[VPN:...]" by renderVPNList without breaking that form. At least one dot is required, as in
// "org.example.vpn".
bool isServiceType(std::string_view text) {
    if (text.empty() || text.size() > kMaxServiceType || !Text::contains(text, "."))
        return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
               c == '_' || c == '-';
    });
}

// "GENERAL.IP-IFACE:", "Error:", "Warning:": a line that starts a field or one of nmcli's messages.
bool startsField(std::string_view line) {
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return false;
    return std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
               c == '_' || c == '-';
    });
}

// nmcli ends its lines with "\n" alone; other line breaks (U+2028, NEL) are parts of values and must
// reach the checks that refuse them, so this split never breaks at them.
std::vector<std::string_view> outputLines(std::string_view output) {
    return Text::words(output, '\n');
}

// An empty state is accepted because a profile that is not active has none. Any other unknown word
// makes parseConnections drop the line.
bool isKnownState(std::string_view state) {
    return state.empty() || state == "activated" || state == "activating" || state == "deactivating" ||
           state == "deactivated";
}

bool isVPNType(std::string_view type) {
    return type == kVPN || type == kWireGuard;
}

// Types without a macOS name pass through unchanged, so "bridge" is shown as "bridge".
std::string hardwarePort(std::string_view type) {
    if (type == kEthernet)
        return "Ethernet";
    if (type == kWireless)
        return "Wi-Fi";
    return std::string(type);
}

std::string ncState(const Connection &connection) {
    if (connection.state == "activated")
        return "(Connected)";
    if (connection.state == "activating")
        return "(Connecting)";
    if (connection.state == "deactivating")
        return "(Disconnecting)";
    // Covers "deactivated" as well as the empty state of an inactive profile.
    return "(Disconnected)";
}

// Profiles that are active (or coming up) first; the listing's order otherwise.
std::vector<Connection> activeFirst(std::vector<Connection> connections) {
    // The partition has to be stable to keep the listing's order within both groups. Active
    // profiles go first because the list builder lets the first service of a device decide for it;
    // an inactive profile ahead of them could take the device's place.
    std::stable_partition(connections.begin(), connections.end(),
                          [](const Connection &c) { return c.active; });
    return connections;
}

} // namespace

// ---- The nmcli calls ----

std::vector<std::string> connectionListArgs() {
    return terse({"--fields", "NAME,UUID,TYPE,DEVICE,ACTIVE,STATE", "connection", "show"});
}

// Asks for all profiles in one call by repeating the "uuid" keyword: two ids give "... connection
// show uuid A uuid B". An empty list would name no profile at all, so vpnList skips the call then.
std::vector<std::string> vpnServiceTypeArgs(const std::vector<std::string> &uuids) {
    std::vector<std::string> args =
        terse({"--fields", "connection.uuid,vpn.service-type", "connection", "show"});
    for (const std::string &uuid : uuids) {
        args.push_back("uuid");
        args.push_back(uuid);
    }
    return args;
}

// The "uuid" keyword makes nmcli match the value as an id only, so a profile whose name looks the
// same is not picked.
std::vector<std::string> ipInterfaceArgs(const std::string &uuid) {
    return terse({"--fields", "GENERAL.IP-IFACE", "connection", "show", "uuid", uuid});
}

std::vector<std::string> deviceConnectionArgs(const std::string &device) {
    return terse({"--fields", "GENERAL.TYPE,GENERAL.CON-UUID", "device", "show", device});
}

std::vector<std::string> ssidArgs(const std::string &uuid) {
    return terse({"--fields", "802-11-wireless.ssid", "connection", "show", "uuid", uuid});
}

// ---- Reading ----

std::optional<std::vector<std::string>> splitTerse(std::string_view line) {
    // Starts with one empty field, so a line with n unescaped colons gives n + 1 fields, empty
    // ones included. The text "Office\: A:x" becomes "Office: A" and "x".
    std::vector<std::string> fields(1);
    for (std::size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (c == '\\') {
            // Steps to the escaped character, which is taken literally. A backslash at the very
            // end has nothing to escape, so the whole line is refused.
            if (++i == line.size())
                return std::nullopt;
            fields.back() += line[i];
        } else if (c == ':') {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

// Accepts valid UTF-8 that is not blank and holds no control character or line break, tabs
// excepted. The renderers place such text inside line-based output, where a break would start a
// line of its own.
bool isOneLineText(std::string_view text) {
    if (!Text::isValidUtf8(text) || Text::trimBlanks(text).empty())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // char may be signed; without the cast, bytes from 0x80 up would be negative and count as
        // control characters below 0x20.
        auto byte = static_cast<unsigned char>(text[i]);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7F)
            return false;
        // C1 controls (NEL among them) and the line and paragraph separators U+2028, U+2029.
        auto next = [&](std::size_t k) {
            // Past the end this yields 0, which matches none of the ranges below, so the
            // look-ahead never reads outside the text.
            return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0;
        };
        // In UTF-8 the C1 controls are 0xC2 followed by 0x80 to 0x9F; NEL, U+0085, is C2 85. The
        // separators U+2028 and U+2029 are E2 80 A8 and E2 80 A9.
        if (byte == 0xC2 && next(1) >= 0x80 && next(1) <= 0x9F)
            return false;
        if (byte == 0xE2 && next(1) == 0x80 && (next(2) == 0xA8 || next(2) == 0xA9))
            return false;
    }
    return true;
}

// Each line stands alone: one that fails a check is dropped and the others are kept. Empty output,
// as well as output with no valid line, gives an empty list.
std::vector<Connection> parseConnections(std::string_view output) {
    std::vector<Connection> result;
    for (std::string_view line : outputLines(output)) {
        auto fields = splitTerse(line);
        if (!fields || fields->size() != kConnectionFields)
            continue;
        Connection c{(*fields)[0], (*fields)[1],          (*fields)[2],
                     (*fields)[3], (*fields)[4] == "yes", (*fields)[5]};
        // The ACTIVE text is checked here because the comparison above turns anything but "yes"
        // into false, which would hide an unexpected word.
        if (!isOneLineText(c.name) || !isServiceUUID(c.uuid) || !isTypeName(c.type) ||
            ((*fields)[4] != "yes" && (*fields)[4] != "no") || !isKnownState(c.state))
            continue;
        // The device later reaches commands and files: only names the interface rule accepts.
        if (!InterfaceName::isValid(c.device))
            c.device.clear();
        // A profile whose device was cleared is still kept; it is listed without a device.
        result.push_back(std::move(c));
    }
    return result;
}

// Pairs each uuid line with the type line that follows it, holding the uuid in current between the
// two. A profile without a usable type is simply absent from the map.
std::map<std::string, std::string> parseServiceTypes(std::string_view output) {
    constexpr std::string_view kUuidKey = "connection.uuid:";
    constexpr std::string_view kTypeKey = "vpn.service-type:";
    std::map<std::string, std::string> result;
    std::optional<std::string> current;
    for (std::string_view line : outputLines(output)) {
        if (Text::startsWith(line, kUuidKey)) {
            std::string_view uuid = line.substr(kUuidKey.size());
            // A malformed uuid clears current, so the type line after it is not credited to the
            // profile before.
            current = isServiceUUID(uuid) ? std::optional<std::string>(uuid) : std::nullopt;
        } else if (Text::startsWith(line, kTypeKey)) {
            std::string_view type = line.substr(kTypeKey.size());
            if (current && isServiceType(type))
                result[*current] = std::string(type);
            // One uuid serves one type line; a second type line without a new uuid is ignored.
            current.reset();
        }
    }
    return result;
}

// The first line that starts with the key decides. An empty value is returned as an empty string,
// not as none, so callers check the content themselves.
std::optional<std::string> fieldValue(std::string_view output, std::string_view key) {
    const std::string prefix = std::string(key) + ":";
    auto lines = outputLines(output);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!Text::startsWith(lines[i], prefix))
            continue;
        // A following line that does not start a field means the value itself ran over a line
        // break. A network name printed as "Home" and then "Net" gives none instead of the cut-off
        // "Home".
        if (i + 1 < lines.size() && !startsField(lines[i + 1]))
            return std::nullopt;
        return std::string(lines[i].substr(prefix.size()));
    }
    return std::nullopt;
}

// ---- Rendering ----

std::string renderServiceOrder(const std::vector<Connection> &connections) {
    std::string text = "An asterisk (*) denotes that a network service is disabled.\n";
    int number = 0;
    for (const Connection &c : activeFirst(connections)) {
        if (isVPNType(c.type) || c.type == kLoopback)
            continue;
        text += "(" + std::to_string(++number) + ") " + c.name + "\n";
        text += "(Hardware Port: " + hardwarePort(c.type) + ", Device: " + c.device + ")\n\n";
    }
    return text;
}

// Writes the form of scutil --nc list, with inactive VPN profiles included as "(Disconnected)". A
// VPN whose plugin type is unknown is marked "[VPN]"; WireGuard profiles have no plugin and are
// never looked up.
std::string renderVPNList(const std::vector<Connection> &connections,
                          const std::map<std::string, std::string> &serviceTypes) {
    std::string text = "Available network connection services in the current set (*=enabled):\n";
    for (const Connection &c : connections) {
        if (!isVPNType(c.type))
            continue;
        std::string kind = "[WireGuard]";
        if (c.type == kVPN) {
            auto plugin = serviceTypes.find(c.uuid);
            kind = plugin == serviceTypes.end() ? "[VPN]" : "[VPN:" + plugin->second + "]";
        }
        text += "* " + ncState(c) + " " + c.uuid + " VPN \"" + c.name + "\" " + kind + "\n";
    }
    return text;
}

// A missing or unacceptable interface name gives empty text, so "Connected" is written only
// together with a usable interface.
std::string renderVPNStatus(const std::optional<std::string> &iface) {
    if (!iface || !InterfaceName::isValid(*iface))
        return {};
    return "Connected\nInterfaceName : " + *iface + "\n";
}

std::string renderWifiNetwork(const std::optional<std::string> &ssid) {
    if (!ssid || !isOneLineText(*ssid))
        return {};
    return "Current Wi-Fi Network: " + *ssid + "\n";
}

// ---- The reader ----

Reader::Reader(Runner runner) : runner_(std::move(runner)) {}

// No readable profile gives empty text and not a lone header. If all profiles are VPNs or
// loopback, the header is still returned.
std::string Reader::serviceOrder(double timeout) {
    auto connections = parseConnections(runner_(connectionListArgs(), timeout));
    if (connections.empty())
        return {};
    return renderServiceOrder(connections);
}

// Makes up to two nmcli calls, the second only when a plugin VPN exists. Each call gets the full
// timeout, so the whole can take twice as long.
std::string Reader::vpnList(double timeout) {
    auto connections = parseConnections(runner_(connectionListArgs(), timeout));
    std::vector<std::string> plugins;
    for (const Connection &c : connections)
        if (c.type == kVPN)
            plugins.push_back(c.uuid);
    // WireGuard profiles count here although they are not in plugins, so a computer with only
    // WireGuard still gets a list.
    if (std::none_of(connections.begin(), connections.end(),
                     [](const Connection &c) { return isVPNType(c.type); }))
        return {};
    std::map<std::string, std::string> serviceTypes;
    if (!plugins.empty())
        serviceTypes = parseServiceTypes(runner_(vpnServiceTypeArgs(plugins), timeout));
    return renderVPNList(connections, serviceTypes);
}

// The uuid is checked before it becomes a command argument; a malformed one returns empty text
// without running nmcli.
std::string Reader::vpnStatus(const std::string &uuid, double timeout) {
    if (!isServiceUUID(uuid))
        return {};
    return renderVPNStatus(fieldValue(runner_(ipInterfaceArgs(uuid), timeout), "GENERAL.IP-IFACE"));
}

// Goes from the device to its profile uuid and from there to the network name, so it takes two
// calls. A failure at either step gives empty text.
std::string Reader::wifiNetwork(const std::string &device, double timeout) {
    if (!InterfaceName::isValid(device))
        return {};
    std::string shown = runner_(deviceConnectionArgs(device), timeout);
    auto uuid = fieldValue(shown, "GENERAL.CON-UUID");
    // The device listing says "wifi" where the profile listing says "802-11-wireless", so
    // kWireless would not match here. A missing type compares as unequal and ends the look-up as
    // well.
    if (fieldValue(shown, "GENERAL.TYPE") != "wifi" || !uuid || !isServiceUUID(*uuid))
        return {};
    return renderWifiNetwork(fieldValue(runner_(ssidArgs(*uuid), timeout), "802-11-wireless.ssid"));
}

} // namespace Networks::NetworkManager
