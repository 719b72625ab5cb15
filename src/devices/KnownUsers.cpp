/*
 * Keeps the remembered logins in a vector, with two hash indexes from address and normalised MAC
 * to positions in it, and reads and writes the list as JSON. open() fills the vector through
 * append(); remember() finds an entry by address, else by MAC, and updates it or appends one;
 * save() writes the whole list back. Entries are never removed or reordered, so a position stays
 * valid. The indexes stay right only while address and MAC changes go through append(), setIP()
 * and setMAC().
 */
#include "devices/KnownUsers.h"

#include "devices/Validate.h"
#include "foundation/JsonDocument.h"
#include "platform/Files.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace {

// Far beyond one entry per device ever set up; a larger file is not ours.
constexpr std::size_t kMaxFileBytes = 4 * 1024 * 1024;

// An absent key and a JSON null both read as none.
std::optional<std::string> optionalString(const nlohmann::json &object, const char *key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    return it->get<std::string>(); // throws on another type: the whole file is rejected
}

// A missing `ip` or `user` makes at() throw, which open() takes as a malformed file.
KnownUser decode(const nlohmann::json &object) {
    if (!object.is_object())
        throw std::runtime_error("entry is not an object");
    return KnownUser{object.at("ip").get<std::string>(), object.at("user").get<std::string>(),
                     optionalString(object, "mac"), optionalString(object, "name")};
}

// Presence is tested, not content: an absent name leaves its key out, while an empty one is
// written and reads back as present and empty.
nlohmann::json encode(const KnownUser &entry) {
    nlohmann::json object = {{"ip", entry.ip}, {"user", entry.user}};
    if (entry.mac)
        object["mac"] = *entry.mac;
    if (entry.name)
        object["name"] = *entry.name;
    return object;
}

// The first entry under `key`, none when there is none.
template <typename Index> const std::size_t *first(const Index &index, const std::string &key) {
    auto found = index.find(key);
    return found == index.end() || found->second.empty() ? nullptr : &found->second.front();
}

// Enters `at` under `key`, in order (an entry is appended far more often than moved).
template <typename Index> void enter(Index &index, const std::string &key, std::size_t at) {
    // Positions stay ascending, so first() gives the earliest entry: 5 entered into {2, 7} gives
    // {2, 5, 7}.
    std::vector<std::size_t> &list = index[key];
    list.insert(std::upper_bound(list.begin(), list.end(), at), at);
}

template <typename Index> void leave(Index &index, const std::string &key, std::size_t at) {
    auto found = index.find(key);
    if (found == index.end())
        return;
    // The emptied list goes too, or keys that no entry uses would pile up as devices change
    // address.
    std::erase(found->second, at);
    if (found->second.empty())
        index.erase(found);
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
        // Saving over a missing file loses nothing; one that exists but could not be read must be
        // kept.
        known.keepFileOnSave = Files::exists(file);
        return known;
    }
    known.keepFileOnSave = true; // until the whole file was read
    auto list = JsonDocument::parse(*bytes, kMaxFileDepth);
    if (!list || !list->is_array())
        return known;
    // Entries are decoded apart first, so that one malformed entry rejects the file before any
    // reaches the list. Both handlers are needed: the JSON library's exceptions do not derive from
    // std::runtime_error.
    std::vector<KnownUser> kept;
    try {
        for (const auto &object : *list)
            kept.push_back(decode(object));
    } catch (const nlohmann::json::exception &) {
        return known;
    } catch (const std::runtime_error &) {
        return known;
    }
    // Everything was decoded; from here only an entry that fails the rules, and so is missing from
    // the list, sets the mark again.
    known.keepFileOnSave = false;
    for (KnownUser &entry : kept) {
        if (Validate::isClientIP(entry.ip) && Validate::isUser(entry.user))
            known.append(std::move(entry));
        else
            known.keepFileOnSave = true;
    }
    return known;
}

void KnownUsers::append(KnownUser entry) {
    // The position the entry is about to take. The indexes are filled first because they read the
    // entry before it is moved from.
    const std::size_t at = entries_.size();
    enter(ipIndex_, entry.ip, at);
    if (auto mac = matchableMAC(entry.mac))
        enter(macIndex_, *mac, at);
    entries_.push_back(std::move(entry));
}

void KnownUsers::setIP(std::size_t at, const std::string &ip) {
    // The old address is the key to leave, so this comes before it is overwritten.
    leave(ipIndex_, entries_[at].ip, at);
    entries_[at].ip = ip;
    enter(ipIndex_, ip, at);
}

// The entry holds the MAC as stored, the index its normalised form, so the key is derived before
// and again after the change. An unparseable MAC is stored but not indexed.
void KnownUsers::setMAC(std::size_t at, std::optional<std::string> mac) {
    if (auto old = matchableMAC(entries_[at].mac))
        leave(macIndex_, *old, at);
    entries_[at].mac = std::move(mac);
    if (auto now = matchableMAC(entries_[at].mac))
        enter(macIndex_, *now, at);
}

bool KnownUsers::save() {
    nlohmann::json list = nlohmann::json::array();
    for (const KnownUser &entry : entries_)
        list.push_back(encode(entry));
    ListFile::Result result = ListFile::replace(file, list, kMaxFileBytes, keepFileOnSave);
    lastSave = result.outcome;
    lastSaveError = result.error;
    if (lastSave != ListFile::Outcome::Written)
        return false;
    // Cleared only after a successful write, so that a retry still asks for the copy.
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

    // The address wins over the MAC. The entry takes the new MAC even if another entry has it too;
    // a look-up by that MAC then finds the earlier of the two.
    if (const std::size_t *at = first(ipIndex_, ip)) {
        const std::size_t same = *at;
        entries_[same].user = user;
        // A MAC that was not seen this time leaves the remembered one alone.
        if (storedMAC)
            setMAC(same, storedMAC);
        if (hasName)
            entries_[same].name = name;
        // Write::Later gives true without touching the disk. After a failed save the change stays
        // in memory, so a later save can still write it.
        return write == Write::Later || save();
    }
    if (const std::size_t *at = matchMAC ? first(macIndex_, *matchMAC) : nullptr) {
        // The device moved: its entry goes with it.
        const std::size_t moved = *at;
        setIP(moved, ip);
        entries_[moved].user = user;
        if (hasName)
            entries_[moved].name = name;
        return write == Write::Later || save();
    }
    append(KnownUser{ip, user, storedMAC, name});
    return write == Write::Later || save();
}

// The pointer leads into entries_ and is good only until the next append, which may move the
// vector.
const KnownUser *KnownUsers::byIP(std::string_view ip) const {
    const std::size_t *at = first(ipIndex_, std::string(ip));
    return at ? &entries_[*at] : nullptr;
}

const KnownUser *KnownUsers::byMAC(const std::optional<std::string> &mac) const {
    auto wanted = matchableMAC(mac);
    const std::size_t *at = wanted ? first(macIndex_, *wanted) : nullptr;
    return at ? &entries_[*at] : nullptr;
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
    // Unlike in user(), an entry at the address does not end the search when it has no name: the
    // MAC may lead to one that has.
    if (const KnownUser *entry = byIP(ip); entry && entry->name && !entry->name->empty())
        return entry->name;
    if (mac) {
        const KnownUser *entry = byMAC(mac);
        if (entry && entry->name && !entry->name->empty())
            return entry->name;
    }
    return std::nullopt;
}
