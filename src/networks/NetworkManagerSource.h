// NetworkManager as the source of what the network inspection asks the macOS tools for: the service
// list, the VPN list, a connected VPN's interface and a wireless device's network name. Read with
// `nmcli --terse` and rendered into the text shapes the tool parsers read, so their rules and
// fallbacks apply unchanged. Without NetworkManager every answer is empty text.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Networks::NetworkManager {

// One connection profile of `nmcli connection show`.
struct Connection {
    std::string name;
    std::string uuid;
    std::string type;   // "802-3-ethernet", "802-11-wireless", "vpn", "wireguard", …
    std::string device; // empty when the profile is not active (or names no valid interface)
    bool active = false;
    std::string state; // "activated", "activating", "deactivating", "deactivated" or empty
    bool operator==(const Connection &) const = default;
};

// ---- The nmcli calls: the arguments after the program ----

std::vector<std::string> connectionListArgs();
std::vector<std::string> vpnServiceTypeArgs(const std::vector<std::string> &uuids);
std::vector<std::string> ipInterfaceArgs(const std::string &uuid);
std::vector<std::string> deviceConnectionArgs(const std::string &device);
std::vector<std::string> ssidArgs(const std::string &uuid);

// ---- Reading nmcli's output (pure; lines that do not fit are dropped) ----

// One line of terse tabular output split at its unescaped ":"; "\:" and "\\" stand for ":" and "\".
// Nothing when the line ends inside an escape.
std::optional<std::vector<std::string>> splitTerse(std::string_view line);

// The profiles in listing order; a line without six fields, a canonical uuid and a known active
// flag, or whose name cannot stand on one line, is dropped.
std::vector<Connection> parseConnections(std::string_view output);

// `connection.uuid` / `vpn.service-type` blocks: the VPN plugin of each profile.
std::map<std::string, std::string> parseServiceTypes(std::string_view output);

// The value of the first "KEY:value" line of terse multi-line output. Nothing when the value runs
// over several lines (a line follows that is neither a field nor nmcli's own message).
std::optional<std::string> fieldValue(std::string_view output, std::string_view key);

// True for text that can stand on one line of a rendered listing: valid UTF-8 without control
// characters or line separators, and not blank.
bool isOneLineText(std::string_view text);

// ---- Rendering into the macOS tool shapes ----

// `networksetup -listnetworkserviceorder`: every profile that is not a VPN, active ones first;
// Ethernet and Wi-Fi under their hardware-port names.
std::string renderServiceOrder(const std::vector<Connection> &connections);

// `scutil --nc list`: the `vpn` and `wireguard` profiles, with the VPN plugin as provider.
std::string renderVPNList(const std::vector<Connection> &connections,
                          const std::map<std::string, std::string> &serviceTypes);

// `scutil --nc status`: "InterfaceName : X", or nothing.
std::string renderVPNStatus(const std::optional<std::string> &iface);

// `networksetup -getairportnetwork`: "Current Wi-Fi Network: NAME", or nothing.
std::string renderWifiNetwork(const std::optional<std::string> &ssid);

// ---- The reader ----

// Runs nmcli with the arguments and time limit; returns its output, empty when nmcli cannot run.
using Runner = std::function<std::string(const std::vector<std::string> &args, double timeout)>;

// Answers the macOS questions from nmcli; every call runs with the caller's time limit.
class Reader {
public:
    explicit Reader(Runner runner);

    std::string serviceOrder(double timeout);
    std::string vpnList(double timeout);
    std::string vpnStatus(const std::string &uuid, double timeout);     // only canonical uuids
    std::string wifiNetwork(const std::string &device, double timeout); // only valid interface names

private:
    Runner runner_;
};

} // namespace Networks::NetworkManager
