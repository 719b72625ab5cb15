// The managed devices in memory and in devices.json, and the clients file that tells the gateway core,
// one line per device, whether the device may pass and through which of this computer's interfaces.
#pragma once

#include "devices/ClientsFile.h"
#include "devices/Device.h"
#include "devices/ListFile.h"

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
    // The list nests five levels (list, device, its egress policy, the allowed networks, one network);
    // the rest leaves room for what keys that a later version adds at any of them may hold, which are
    // ignored on reading and must not cost the list.
    static constexpr int kMaxListDepth = 64;

    using Resolver = ClientsFile::Resolver;

    // Reads devices.json from `directory`, writing nothing. The file stays as it is until the first
    // write replaces it; when it could not be read, or held entries this version cannot use, that write
    // first keeps a copy of it as devices.json.broken or, when an earlier copy holds that name, the first
    // free devices.json.broken-N. While no copy can be made, devices.json is not written at all.
    DeviceStore(const std::string &directory, const std::string &ctlDir);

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

    // The clients file's content (ClientsFile::build): device lines by address, then the extra
    // (admitted) addresses.
    std::string clientsText(const Resolver &resolve = {}, const std::vector<std::string> &extra = {}) const;
    // Writes the clients file only.
    bool writeClients(const Resolver &resolve = {}, const std::vector<std::string> &extra = {}) const;
    // Writes devices.json only (see the constructor; a list larger than the read limit is not written).
    ListFile::Result writeList();
    // Writes devices.json, then the clients file. The clients file is written from the list in memory
    // even when devices.json could not be, so the gateway follows what the user just changed; the
    // result is true only when both files were written.
    bool save(const Resolver &resolve = {}, const std::vector<std::string> &extra = {});

    // Far beyond any real device list (some 20,000 devices); a larger file is not ours and is set
    // aside. Decoding costs many times the file's length, so the bound is also what a start may cost.
    static constexpr std::size_t kMaxListBytes = 4 * 1024 * 1024;

    std::string file;        // devices.json
    std::string clientsFile; // ctl/clients
    std::vector<Device> devices;
    // Where the write that replaced an unreadable devices.json kept it; none before that write.
    std::optional<std::string> setAsideCopy;

private:
    // The file on disk holds entries that the list in memory lacks: a copy is kept before a write.
    bool keepFileOnSave_ = false;
    // The file could not be read at all.
    bool unreadable_ = false;
};
