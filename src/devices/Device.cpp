/*
 * Converts a device to and from its stored JSON object and derives its SSH address. Reading passes
 * the plain members one by one through a typed helper that stops at the first fault, and a Device
 * is filled in only once they have all passed. The egress policy is the exception: it is decoded
 * last and cannot make the reading fail.
 */
#include "devices/Device.h"

#include <nlohmann/json.hpp>

bool Device::hasSSHLogin() const {
    return Validate::isUser(user);
}

std::optional<std::string> Device::sshURL() const {
    if (!Validate::isUser(user) || !Validate::isClientIP(ip))
        return std::nullopt;
    // Both parts hold only characters that are legal in a URL as they are.
    return "ssh://" + user + "@" + ip;
}

nlohmann::json Device::toJson() const {
    nlohmann::json object = {{"ip", ip}, {"name", name}, {"user", user}, {"enabled", enabled}};
    // Absent values are left out rather than stored as null; fromJson reads both the same way.
    if (mac)
        object["mac"] = *mac;
    if (viaApp)
        object["viaApp"] = *viaApp;
    if (egress)
        object["egress"] = egress->toJson();
    return object;
}

namespace {

enum class Presence { Required, Optional };

// Member `key` when it is present and not null; fails (sets the error) on a wrong type or a missing
// required member.
template <typename T>
bool readMember(const nlohmann::json &object, const char *key, Presence presence, std::optional<T> &out,
                std::string &error) {
    auto it = object.find(key);
    // For an optional member this is success with out left empty, so the caller chooses the
    // default.
    if (it == object.end() || it->is_null()) {
        if (presence == Presence::Required) {
            error = std::string("missing member \"") + key + "\"";
            return false;
        }
        return true;
    }
    // The type is tested first because get throws on a mismatch, while this helper reports through
    // error.
    bool rightType = false;
    if constexpr (std::is_same_v<T, bool>)
        rightType = it->is_boolean();
    else
        rightType = it->is_string();
    if (!rightType) {
        error = std::string("member \"") + key + "\" has the wrong type";
        return false;
    }
    out = it->get<T>();
    return true;
}

} // namespace

std::optional<Device> Device::fromJson(const nlohmann::json &value, std::string *error) {
    std::string why;
    // Captures why by reference, so it passes on whatever text readMember left there.
    auto fail = [&]() -> std::optional<Device> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    if (!value.is_object()) {
        why = "device is not an object";
        return fail();
    }
    std::optional<std::string> ip, name, user, mac;
    std::optional<bool> viaApp, enabled;
    // The chain stops at the first member that fails, so error names that one.
    if (!readMember(value, "ip", Presence::Required, ip, why) ||
        !readMember(value, "name", Presence::Required, name, why) ||
        !readMember(value, "user", Presence::Optional, user, why) ||
        !readMember(value, "mac", Presence::Optional, mac, why) ||
        !readMember(value, "viaApp", Presence::Optional, viaApp, why) ||
        !readMember(value, "enabled", Presence::Optional, enabled, why))
        return fail();

    Device device;
    // Both can be dereferenced: a required member that is missing or null has already returned
    // above.
    device.ip = *ip;
    device.name = *name;
    device.user = user.value_or("");
    device.mac = mac;
    device.viaApp = viaApp;
    // A stored device without this member counts as enabled.
    device.enabled = enabled.value_or(true);
    auto egress = value.find("egress");
    if (egress != value.end() && !egress->is_null()) {
        // A policy in an older or damaged form: the device follows this computer.
        device.egress = Networks::EgressPolicy::fromJson(*egress).policy;
    }
    return device;
}
