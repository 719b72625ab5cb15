// What a devices model in a benchmark gets instead of the real tools: every ping answers, every probe finds
// an address, snapshots and scans are empty. Nothing reaches the LAN.
#pragma once

#include "models/DevicesServices.h"

#include <QFuture>

inline DevicesServices standInServices() {
    DevicesServices s;
    s.ping = [](const std::vector<std::string> &ips) {
        QList<PingAnswer> answers;
        for (const std::string &ip : ips)
            answers.push_back(PingAnswer{ip, true});
        return QtFuture::makeReadyFuture<PingAnswer>(answers);
    };
    s.fetchPublicIP = [](const std::string &, const std::string &) {
        return QtFuture::makeReadyFuture(PublicIP::Probe::ofAddress("203.0.113.9"));
    };
    s.snapshot = [] { return QtFuture::makeReadyFuture(Networks::NetworkSnapshot{}); };
    s.scan = [](const std::map<std::string, std::string> &, const Networks::NetworkSnapshot &) {
        return QtFuture::makeReadyFuture(std::vector<DiscoveredHost>{});
    };
    s.interfaces = [] { return std::vector<Networks::Iface>{}; };
    s.ownAddresses = [] { return std::set<std::string>{}; };
    s.resolveLogins = [](const std::string &, const std::optional<std::string> &,
                         const std::optional<std::string> &, const std::vector<Device> &,
                         const KnownUsers &) { return std::vector<std::string>{}; };
    return s;
}
