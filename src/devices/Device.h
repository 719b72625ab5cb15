// One managed device: the record the device list keeps, its stored JSON form, and address ordering.
#pragma once

#include "devices/Validate.h"
#include "networks/EgressPolicy.h"

#include <nlohmann/json_fwd.hpp>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

struct Device {
    std::string ip;   // dotted quad on this computer's LAN; the device's identity
    std::string name; // display name
    std::string user; // SSH login; empty when none is known (phones, consoles, hand-made setups)
    std::optional<std::string> mac; // as last seen; lower case with colons when it came from discovery
    std::optional<bool> viaApp;     // set while this program's remote setup is in place
    bool enabled = true;            // may use this computer as its gateway
    std::optional<Networks::EgressPolicy> egress; // own allowed networks; none: follows this computer

    const std::string &id() const { return ip; }

    // The login passes the login rule.
    bool hasSSHLogin() const;
    // "ssh://user@ip" when both the login and the address pass their rules.
    std::optional<std::string> sshURL() const;

    // The stored object: "ip", "name", "user", "enabled" always; "mac", "viaApp", "egress" when present.
    nlohmann::json toJson() const;
    // Strict about the types of known members; an undecodable "egress" reads as absent. Sets `error`
    // (when given) on failure. Neither the address nor the login is checked here.
    static std::optional<Device> fromJson(const nlohmann::json &value, std::string *error = nullptr);

    bool operator==(const Device &) const = default;
};

// Sorts stably, ascending by the ipKey of each item's address.
template <typename T, typename IpOf> void sortByIpKey(std::vector<T> &items, IpOf ipOf) {
    std::stable_sort(items.begin(), items.end(),
                     [&](const T &a, const T &b) { return ipKey(ipOf(a)) < ipKey(ipOf(b)); });
}

inline void sortByIpKey(std::vector<std::string> &addresses) {
    sortByIpKey(addresses, [](const std::string &ip) -> const std::string & { return ip; });
}
