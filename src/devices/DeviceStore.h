// The managed devices in memory and in devices.json, and the clients file that tells the gateway core,
// one line per device, whether the device may pass and through which of this computer's interfaces.
#pragma once

#include "devices/Device.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class DeviceStore {
public:
    static constexpr const char *kFileName = "devices.json";
    static constexpr const char *kBrokenFileName = "devices.json.broken";
    static constexpr const char *kClientsFileName = "clients";
    // Interface names one allow list may carry.
    static constexpr std::size_t kMaxAllowedInterfaces = 8;
    // The list nests five levels (list, device, its egress policy, the allowed networks, one network);
    // the rest leaves room for what keys that a later version adds at any of them may hold, which are
    // ignored on reading and must not cost the list.
    static constexpr int kMaxListDepth = 64;

    // The interfaces a policy allows on the current network reading, in order.
    using Resolver = std::function<std::vector<std::string>(const Networks::EgressPolicy &)>;

    // Loads devices.json from `directory`. An unreadable list is moved aside at once, to
    // devices.json.broken or, when an earlier copy holds that name, to the first free
    // devices.json.broken-N; a list with entries this version cannot use is moved aside the same way
    // by the first save, so that no entry the user had is lost.
    DeviceStore(const std::string &directory, const std::string &ctlDir);

    // A list file as read: its devices whose address and login pass their rules (first of each
    // address wins), and whether it held entries that were dropped.
    struct Loaded {
        std::vector<Device> devices;
        bool dropped = false;
    };
    // None when the file cannot be read or decoded.
    static std::optional<Loaded> read(const std::string &file);
    static std::optional<std::vector<Device>> load(const std::string &file);

    bool contains(std::string_view ip) const;
    // The device with that address; none when there is no such device.
    const Device *find(std::string_view ip) const;
    Device *find(std::string_view ip);
    // Appends and re-sorts by address; false (no change) for a bad address or login or a taken address.
    bool add(Device device);
    void remove(std::string_view ip);
    // Changes the given fields: a non-empty name, a valid login, a MAC (normalised when it parses).
    void update(std::string_view ip, const std::optional<std::string> &name,
                const std::optional<std::string> &user, const std::optional<std::string> &mac);
    void setViaApp(std::string_view ip, std::optional<bool> viaApp);
    void setEnabled(std::string_view ip, bool enabled);
    void setEgress(std::string_view ip, std::optional<Networks::EgressPolicy> egress);

    // The clients file's content: device lines by address, then the extra (admitted) addresses.
    std::string clientsText(const Resolver &resolve = {}, const std::vector<std::string> &extra = {}) const;
    // Writes the clients file only.
    bool writeClients(const Resolver &resolve = {}, const std::vector<std::string> &extra = {}) const;
    // Writes devices.json only; first moves aside a file that holds entries the list lacks.
    bool writeList();
    // Writes devices.json, then the clients file. The clients file is written from the list in memory
    // even when devices.json could not be, so the gateway follows what the user just changed; the
    // result is true only when both files were written.
    bool save(const Resolver &resolve = {}, const std::vector<std::string> &extra = {});

    // The pretty, key-sorted devices.json text of a list.
    static std::string encode(const std::vector<Device> &devices);

    std::string file;        // devices.json
    std::string clientsFile; // ctl/clients
    std::vector<Device> devices;
    std::optional<std::string> setAsideCopy; // where an unreadable list was moved at start

private:
    // The file on disk holds entries that the list in memory lacks: it is moved aside before a write.
    bool keepFileOnSave_ = false;
};
