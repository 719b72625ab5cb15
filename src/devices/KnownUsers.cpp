#include "devices/KnownUsers.h"

#include "devices/Validate.h"
#include "foundation/JsonDocument.h"
#include "platform/Files.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace {

// Far beyond one entry per device ever set up; a larger file is not ours.
constexpr std::size_t kMaxFileBytes = 4 * 1024 * 1024;

std::optional<std::string> optionalString(const nlohmann::json &object, const char *key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    return it->get<std::string>(); // throws on another type: the whole file is rejected
}

KnownUser decode(const nlohmann::json &object) {
    if (!object.is_object())
        throw std::runtime_error("entry is not an object");
    return KnownUser{object.at("ip").get<std::string>(), object.at("user").get<std::string>(),
                     optionalString(object, "mac"), optionalString(object, "name")};
}

nlohmann::json encode(const KnownUser &entry) {
    nlohmann::json object = {{"ip", entry.ip}, {"user", entry.user}};
    if (entry.mac)
        object["mac"] = *entry.mac;
    if (entry.name)
        object["name"] = *entry.name;
    return object;
}

bool sameMAC(const std::optional<std::string> &stored, const std::string &wanted) {
    return matchableMAC(stored) == wanted;
}

} // namespace

std::optional<std::string> matchableMAC(const std::optional<std::string> &mac) {
    if (!mac)
        return std::nullopt;
    return Validate::normalizeMAC(*mac);
}

KnownUsers KnownUsers::open(const std::string &file) {
    KnownUsers known;
    known.file = file;
    auto bytes = Files::readRegular(file, kMaxFileBytes, Files::Links::Follow);
    if (!bytes) {
        known.keepFileOnSave = Files::exists(file);
        return known;
    }
    known.keepFileOnSave = true; // until the whole file was read
    auto list = JsonDocument::parse(*bytes, kMaxFileDepth);
    if (!list || !list->is_array())
        return known;
    std::vector<KnownUser> kept;
    try {
        for (const auto &object : *list)
            kept.push_back(decode(object));
    } catch (const nlohmann::json::exception &) {
        return known;
    } catch (const std::runtime_error &) {
        return known;
    }
    known.keepFileOnSave = false;
    for (KnownUser &entry : kept) {
        if (Validate::isClientIP(entry.ip) && Validate::isUser(entry.user))
            known.entries.push_back(std::move(entry));
        else
            known.keepFileOnSave = true;
    }
    return known;
}

bool KnownUsers::save() {
    nlohmann::json list = nlohmann::json::array();
    for (const KnownUser &entry : entries)
        list.push_back(encode(entry));
    lastSave = ListFile::replace(file, list, kMaxFileBytes, keepFileOnSave).outcome;
    if (lastSave != ListFile::Outcome::Written)
        return false;
    keepFileOnSave = false;
    return true;
}

bool KnownUsers::remember(const std::string &ip, const std::string &user,
                          const std::optional<std::string> &mac, const std::optional<std::string> &name,
                          Write write) {
    if (!Validate::isClientIP(ip) || !Validate::isUser(user))
        return false;
    // A MAC is kept normalised when it can be; an empty one means none was seen.
    std::optional<std::string> storedMAC;
    if (mac && !mac->empty())
        storedMAC = Validate::normalizeMAC(*mac).value_or(*mac);
    std::optional<std::string> matchMAC = matchableMAC(mac);
    bool hasName = name && !name->empty();

    auto sameIP =
        std::find_if(entries.begin(), entries.end(), [&](const KnownUser &e) { return e.ip == ip; });
    if (sameIP != entries.end()) {
        sameIP->user = user;
        if (storedMAC)
            sameIP->mac = storedMAC;
        if (hasName)
            sameIP->name = name;
        return write == Write::Later || save();
    }
    if (matchMAC) {
        auto moved = std::find_if(entries.begin(), entries.end(),
                                  [&](const KnownUser &e) { return sameMAC(e.mac, *matchMAC); });
        if (moved != entries.end()) {
            moved->ip = ip;
            moved->user = user;
            if (hasName)
                moved->name = name;
            return write == Write::Later || save();
        }
    }
    entries.push_back(KnownUser{ip, user, storedMAC, name});
    return write == Write::Later || save();
}

const KnownUser *KnownUsers::byIP(std::string_view ip) const {
    auto it = std::find_if(entries.begin(), entries.end(), [&](const KnownUser &e) { return e.ip == ip; });
    return it == entries.end() ? nullptr : &*it;
}

const KnownUser *KnownUsers::byMAC(const std::optional<std::string> &mac) const {
    auto wanted = matchableMAC(mac);
    if (!wanted)
        return nullptr;
    auto it = std::find_if(entries.begin(), entries.end(),
                           [&](const KnownUser &e) { return sameMAC(e.mac, *wanted); });
    return it == entries.end() ? nullptr : &*it;
}

std::optional<std::string> KnownUsers::user(std::string_view ip,
                                            const std::optional<std::string> &mac) const {
    if (const KnownUser *entry = byIP(ip))
        return entry->user;
    if (const KnownUser *entry = byMAC(mac))
        return entry->user;
    return std::nullopt;
}

std::optional<std::string> KnownUsers::name(std::string_view ip,
                                            const std::optional<std::string> &mac) const {
    if (const KnownUser *entry = byIP(ip); entry && entry->name && !entry->name->empty())
        return entry->name;
    if (mac) {
        const KnownUser *entry = byMAC(mac);
        if (entry && entry->name && !entry->name->empty())
            return entry->name;
    }
    return std::nullopt;
}
