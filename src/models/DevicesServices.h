// The outside work the devices model starts (pings, probes, snapshots, scans, login look-ups) and the
// pauses it keeps. Production uses the real tools and the documented times; tests and benchmarks hand
// the model stand-ins and shorter pauses.
#pragma once

#include "devices/Device.h"
#include "devices/Discovery.h"
#include "devices/KnownUsers.h"
#include "devices/Ping.h"
#include "devices/PublicIP.h"
#include "networks/Ipv4.h"
#include "networks/NetworkList.h"

#include <QFuture>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

struct DevicesServices {
    // One ping round: every address pinged once (1 s wait) by one process outside the command limiter;
    // the future gets each address's answer as it comes, then finishes.
    std::function<QFuture<PingAnswer>(const std::vector<std::string> &ips)> ping;
    // One public-address probe over SSH.
    std::function<QFuture<PublicIP::Probe>(const std::string &user, const std::string &host)> fetchPublicIP;
    // One network snapshot through the shared gate.
    std::function<QFuture<Networks::NetworkSnapshot>()> snapshot;
    // One LAN scan.
    std::function<QFuture<std::vector<DiscoveredHost>>(const std::map<std::string, std::string> &known,
                                                       const Networks::NetworkSnapshot &net)>
        scan;
    // The interface list (no child process), compared on every 10 s tick.
    std::function<std::vector<Networks::Iface>()> interfaces;
    // Every address of this computer.
    std::function<std::set<std::string>()> ownAddresses;
    // Blocking login resolution; runs on the I/O pool.
    using LoginResolver =
        std::function<std::vector<std::string>(const std::string &ip, const std::optional<std::string> &mac,
                                               const std::optional<std::string> &hostname,
                                               const std::vector<Device> &managed, const KnownUsers &known)>;
    LoginResolver resolveLogins;

    static DevicesServices system();
};

struct DevicesTiming {
    using ms = std::chrono::milliseconds;
    ms pingInterval{10000};
    ms publicInterval{45000};
    ms refreshAfterPathChange{800};
    ms refreshAfterActivation{200}; // also after the gateway reports a network change
    ms admissionPause{500};
    int admissionChecks = 10;
    ms egressPoll{500};
    int egressPolls = 16;
    ms egressRetry{2000};
    ms gatewayWaitPause{500};
    int gatewayWaitRounds = 240;
};
