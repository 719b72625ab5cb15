// The SSH login remembered per device (by address and MAC address) in known-users.json, so that a later
// setup, a re-added device or a device that moved to another address is offered the right login.
#pragma once

#include "devices/ListFile.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct KnownUser {
    std::string ip;
    std::string user;
    std::optional<std::string> mac;  // normalised when it could be, else as given
    std::optional<std::string> name; // may be present and empty

    bool operator==(const KnownUser &) const = default;
};

struct KnownUsers {
    static constexpr const char *kFileName = "known-users.json";
    // A list of flat entries is two levels deep; the rest leaves room for what a key that a later
    // version adds to an entry may hold, which is ignored on reading and must not cost the file.
    static constexpr int kMaxFileDepth = 64;

    // When `remember` writes the file: at once, or with the caller's one `save()` after a batch.
    enum class Write { Now, Later };

    std::string file; // known-users.json in the application-support folder
    // The file holds entries that `entries()` lacks (it could not be read, or some of its entries fail
    // the rules): the next save keeps a copy of it first, so no remembered login is ever lost.
    bool keepFileOnSave = false;
    // What the last save came to, and with Failed why (an errno value).
    ListFile::Outcome lastSave = ListFile::Outcome::Written;
    int lastSaveError = 0;

    // Insertion order (file order after loading).
    const std::vector<KnownUser> &entries() const { return entries_; }

    // The list of `file`: the entries whose address and login pass their rules, in file order; none when
    // the file is missing, unreadable or malformed anywhere. keepFileOnSave is set when the file exists
    // and not all of it could be taken.
    static KnownUsers open(const std::string &file);

    // Rewrites the whole file (ListFile::replace, bounded as the reading is). With keepFileOnSave it
    // first keeps a copy of the file as known-users.json.broken (or the first free .broken-N) and writes
    // nothing while that copy cannot be made; the file stays in place until the new one replaces it.
    // False when setting aside, fitting or writing failed (lastSave says which).
    bool save();

    // Updates the entry of the address, else the entry of the MAC address (the device moved), else
    // appends one; then saves (with Write::Later the caller saves). False for an invalid address or login
    // (nothing changes) or a failed save. An empty or unparseable MAC never matches another entry.
    bool remember(const std::string &ip, const std::string &user, const std::optional<std::string> &mac,
                  const std::optional<std::string> &name, Write write = Write::Now);

    // The login remembered for the address, else for the MAC address.
    std::optional<std::string> user(std::string_view ip, const std::optional<std::string> &mac) const;
    // The non-empty name remembered for the address, else for the MAC address.
    std::optional<std::string> name(std::string_view ip, const std::optional<std::string> &mac) const;

private:
    // The entries of each address and of each matchable MAC, in insertion order: a look-up, however
    // long the list (a start remembers every managed device).
    using Index = std::unordered_map<std::string, std::vector<std::size_t>>;

    const KnownUser *byIP(std::string_view ip) const;
    const KnownUser *byMAC(const std::optional<std::string> &mac) const;
    void append(KnownUser entry);
    void setIP(std::size_t at, const std::string &ip);
    void setMAC(std::size_t at, std::optional<std::string> mac);

    std::vector<KnownUser> entries_;
    Index ipIndex_;
    Index macIndex_;
};

// The MAC a look-up may match on: the normalised form; none for an absent, empty or unparseable MAC.
std::optional<std::string> matchableMAC(const std::optional<std::string> &mac);
