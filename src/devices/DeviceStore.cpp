/*
 * Keeps the device list in memory and mirrors it to two files. The constructor loads the list, the
 * setters change memory only, and a change reaches the disk when one of the write methods or save
 * is called. Two flags set while loading remember that the file holds something memory lacks; they
 * stay set until a list write succeeds. The clients text is built afresh from the list each time.
 */
#include "devices/DeviceStore.h"

#include "foundation/JsonDocument.h"
#include "platform/Files.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>
#include <utility>

namespace {

constexpr unsigned kFileMode = 0600;

// Shared by loading and add, so a device that add accepts is not dropped at the next start.
bool acceptable(const Device &device) {
    return Validate::isClientIP(device.ip) && Validate::isOptionalUser(device.user);
}

std::string joinPath(const std::string &folder, const char *name) {
    return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

// A list file as read: its devices whose address and login pass their rules (first of each address
// wins), and whether it held entries that were dropped. None when it cannot be read or decoded.
struct Loaded {
    std::vector<Device> devices;
    bool dropped = false;
};

std::optional<Loaded> read(const std::string &file) {
    auto bytes = Files::readRegular(file, DeviceStore::kMaxListBytes, Files::Links::Follow);
    if (!bytes)
        return std::nullopt;
    auto list = JsonDocument::parse(*bytes, DeviceStore::kMaxListDepth);
    if (!list || !list->is_array())
        return std::nullopt;
    Loaded loaded;
    std::set<std::string> taken;
    for (const auto &object : *list) {
        auto device = Device::fromJson(object);
        if (!device)
            return std::nullopt; // one bad device fails the whole list
        // The rules come first, so a rejected entry does not claim its address and a later valid
        // entry with the same one is still kept.
        if (acceptable(*device) && taken.insert(device->ip).second)
            loaded.devices.push_back(std::move(*device));
        else
            loaded.dropped = true;
    }
    return loaded;
}

} // namespace

DeviceStore::DeviceStore(const std::string &directory, const std::string &ctlDir)
    : file(joinPath(directory, kFileName)), clientsFile(joinPath(ctlDir, kClientsFileName)) {
    // A loaded list stays in file order until the next add sorts it. Lookups scan the whole list
    // and do not depend on the order.
    if (auto loaded = read(file)) {
        devices = std::move(loaded->devices);
        keepFileOnSave_ = loaded->dropped;
        return;
    }
    // Unless this is the first launch, the file holds what the list lacks.
    unreadable_ = keepFileOnSave_ = Files::exists(file);
}

bool DeviceStore::contains(std::string_view ip) const {
    return find(ip) != nullptr;
}

// The pointer leads into the vector: add, which may reallocate and sorts, and remove can leave it
// dangling or on another device.
const Device *DeviceStore::find(std::string_view ip) const {
    auto it = std::find_if(devices.begin(), devices.end(), [&](const Device &d) { return d.ip == ip; });
    return it == devices.end() ? nullptr : &*it;
}

Device *DeviceStore::find(std::string_view ip) {
    // The cast only takes back the const that as_const added, so both overloads share one search.
    return const_cast<Device *>(std::as_const(*this).find(ip));
}

bool DeviceStore::add(Device device) {
    if (!acceptable(device) || contains(device.ip))
        return false;
    devices.push_back(std::move(device));
    sortByIpKey(devices, [](const Device &d) -> const std::string & { return d.ip; });
    return true;
}

void DeviceStore::remove(std::string_view ip) {
    std::erase_if(devices, [&](const Device &d) { return d.ip == ip; });
}

void DeviceStore::update(std::string_view ip, const std::optional<std::string> &name,
                         const std::optional<std::string> &user, const std::optional<std::string> &mac) {
    Device *device = find(ip);
    if (!device)
        return;
    if (name && !name->empty())
        device->name = *name;
    if (user && Validate::isUser(*user))
        device->user = *user;
    // A MAC that does not parse is stored as given rather than dropped.
    if (mac)
        device->mac = Validate::normalizeMAC(*mac).value_or(*mac);
}

void DeviceStore::setViaApp(std::string_view ip, std::optional<bool> viaApp) {
    // An empty value clears the mark.
    if (Device *device = find(ip))
        device->viaApp = viaApp;
}

void DeviceStore::setEnabled(std::string_view ip, bool enabled) {
    if (Device *device = find(ip))
        device->enabled = enabled;
}

void DeviceStore::setEgress(std::string_view ip, std::optional<Networks::EgressPolicy> egress) {
    // An empty policy pointer is not needed to reset this: nullopt makes the device follow this
    // computer again.
    if (Device *device = find(ip))
        device->egress = std::move(egress);
}

std::string DeviceStore::clientsText(const Resolver &resolve, const std::vector<std::string> &extra) const {
    // No addresses are passed as keep, so when room is short the routed devices get it by address
    // alone; the list of those left out is not passed on.
    return ClientsFile::build(devices, resolve, extra).text;
}

bool DeviceStore::writeClients(const Resolver &resolve, const std::vector<std::string> &extra) const {
    // writeAtomically gives a true value on failure, hence the negation.
    return !Files::writeAtomically(clientsFile, clientsText(resolve, extra), kFileMode);
}

ListFile::Result DeviceStore::writeList() {
    nlohmann::json array = nlohmann::json::array();
    for (const Device &device : devices)
        array.push_back(device.toJson());
    ListFile::Result result = ListFile::replace(file, array, kMaxListBytes, keepFileOnSave_);
    // After a failed write the flags stay set, so the next attempt still asks for a copy first.
    if (result.outcome == ListFile::Outcome::Written) {
        // A copy made only because some entries were dropped is not announced here; the result
        // still carries it.
        if (unreadable_)
            setAsideCopy = result.copy;
        keepFileOnSave_ = unreadable_ = false;
    }
    return result;
}

bool DeviceStore::save(const Resolver &resolve, const std::vector<std::string> &extra) {
    // Two separate statements, because joining the calls with && would skip the clients file when
    // the list could not be written.
    bool listWritten = writeList().outcome == ListFile::Outcome::Written;
    bool clientsWritten = writeClients(resolve, extra);
    return listWritten && clientsWritten;
}
