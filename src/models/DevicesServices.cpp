/*
 * Wires the devices model's outside work to the real tools by filling a table of callables. Pings,
 * probes, snapshots and scans hand back futures, while the interface, address and login look-ups
 * return their values directly.
 */
#include "models/DevicesServices.h"

#include "devices/LoginCandidates.h"
#include "foundation/IoPool.h"
#include "networks/Snapshot.h"

DevicesServices DevicesServices::system() {
    DevicesServices s;
    s.ping = [](const std::vector<std::string> &ips) { return Ping::start(ips); };
    s.fetchPublicIP = [](const std::string &user, const std::string &host) {
        return PublicIP::start(user, host);
    };
    // Networks::snapshot() returns its value directly, so the pool turns it into a future here.
    s.snapshot = [] { return IoPool::run([] { return Networks::snapshot(); }); };
    s.scan = [](const std::map<std::string, std::string> &known, const Networks::NetworkSnapshot &net) {
        return Discovery::startScan(known, net);
    };
    s.interfaces = [] { return Networks::interfaces(); };
    s.ownAddresses = [] { return Networks::ownAddresses(); };
    // This runs on the calling thread; openSessionFlow is what moves it to the pool.
    s.resolveLogins = [](const std::string &ip, const std::optional<std::string> &mac,
                         const std::optional<std::string> &hostname, const std::vector<Device> &managed,
                         const KnownUsers &known) {
        return LoginCandidates::resolve(ip, mac, hostname, managed, known);
    };
    return s;
}
