#include "models/DevicesServices.h"

#include "devices/LoginCandidates.h"
#include "foundation/IoPool.h"
#include "foundation/Proc.h"
#include "networks/Snapshot.h"
#include "platform/SystemTools.h"

namespace {

constexpr double kPingLimit = 2.0;

std::vector<std::string> pingArgs(const std::string &ip) {
    return {"-n", "-c", "1", "-W", "1", ip};
}

} // namespace

DevicesServices DevicesServices::system() {
    DevicesServices s;
    s.ping = [](const std::string &ip) {
        return Proc::start(SystemTools::kPing, pingArgs(ip), kPingLimit).then([](const ProcResult &r) {
            return r.code == 0;
        });
    };
    s.fetchPublicIP = [](const std::string &user, const std::string &host) {
        return PublicIP::start(user, host);
    };
    s.snapshot = [] { return IoPool::run([] { return Networks::snapshot(); }); };
    s.scan = [](const std::map<std::string, std::string> &known, const Networks::NetworkSnapshot &net) {
        return Discovery::startScan(known, net);
    };
    s.interfaces = [] { return Networks::interfaces(); };
    s.ownAddresses = [] { return Networks::ownAddresses(); };
    s.resolveLogins = [](const std::string &ip, const std::optional<std::string> &mac,
                         const std::optional<std::string> &hostname, const std::vector<Device> &managed,
                         const KnownUsers &known) {
        return LoginCandidates::resolve(ip, mac, hostname, managed, known);
    };
    return s;
}
