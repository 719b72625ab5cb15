// Records of the tunnel-owner inspection: sockets, processes, applications, owners, the catalog.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Networks {

// One utun kernel-control socket.
struct UtunSocket {
    int64_t unit = 0;
    std::optional<int64_t> pid;
    std::optional<std::string> procHint;
    bool operator==(const UtunSocket &) const = default;
};

// One process row of ps.
struct ProcessRef {
    int64_t pid = 0;
    std::string user;
    std::string comm;
    bool operator==(const ProcessRef &) const = default;
};

// The application found for a process or a bundle id.
struct AppRef {
    std::string displayName;
    std::optional<std::string> bundleId;
    std::optional<std::string> path;
    bool operator==(const AppRef &) const = default;
};

// The owner of one tunnel interface: named, hidden (operating system) or unnamed.
struct TunnelProgram {
    std::string iface;
    std::optional<std::string> name;
    std::optional<std::string> bundleId;
    bool hide = false;
    bool operator==(const TunnelProgram &) const = default;
};

// The remembered owner of one tunnel interface between readings.
struct CachedTunnel {
    std::string iface;
    std::string name; // "" for a hidden owner
    std::optional<std::string> bundleId;
    std::optional<int64_t> pid;
    std::optional<std::string> helper;
    std::optional<std::string> ip;
    bool hide = false;
    bool operator==(const CachedTunnel &) const = default;
};

// Installed applications, launchd jobs and file-name hits that the owner resolution reads.
struct AppCatalog {
    struct BundleEntry {
        std::string name;
        std::string path;
        bool operator==(const BundleEntry &) const = default;
    };
    struct PlistEntry {
        std::string name;
        std::string id; // "" when the Info.plist has none
        bool operator==(const PlistEntry &) const = default;
    };
    struct LaunchJob {
        std::string label;
        std::string program;
        bool operator==(const LaunchJob &) const = default;
    };

    std::map<std::string, std::vector<std::string>> fileNameHits; // file name -> paths, in the order added
    std::map<std::string, BundleEntry> byBundleId;                // bundle id -> name and .app path
    std::map<std::string, PlistEntry> plists;                     // .app path -> name and bundle id
    std::vector<LaunchJob> launchd;                               // in reading order
    bool operator==(const AppCatalog &) const = default;
};

using ProcessTable = std::map<int64_t, ProcessRef>;
using OwnerTable = std::map<std::string, TunnelProgram>;

} // namespace Networks
