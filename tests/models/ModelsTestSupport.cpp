/*
 * Backs the tests of the devices model with scripted answers in place of pings, public address
 * probes, network snapshots and scans. A test sets fields on the tools object, builds a gateway
 * model and then a devices model that points at it, and writes the status file the gateway model
 * reads. Pings, probes and snapshots are answered at once, or held as open promises until the test
 * releases them by index. The devices model borrows the gateway model, so it is built after it and
 * destroyed before it.
 */
#include "ModelsTestSupport.h"

#include "support/FixtureFiles.h"
#include "support/TestApp.h"

#include <filesystem>

#include <unistd.h>

namespace ModelsTest {

namespace {

std::string number(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

// The name is what follows the first colon, so "svc:Ethernet" gives "Ethernet". An id without a
// colon is kept whole, because npos + 1 wraps to 0.
Networks::ThisComputerNetwork network(const std::string &id, const std::string &iface, Networks::NetKind kind,
                                      bool carriesThisComputer, const std::optional<std::string> &gateway) {
    Networks::ThisComputerNetwork n;
    n.id = id;
    n.iface = iface;
    n.name = id.substr(id.find(':') + 1);
    n.kind = kind;
    n.up = true;
    n.carriesThisComputer = carriesThisComputer;
    n.gateway = gateway;
    return n;
}

} // namespace

// The lambdas capture this and read the fields when called, so a test can change the answers after
// the model is made. This object must therefore stay in place and outlive every copy of the
// services.
DevicesServices FakeTools::services() {
    DevicesServices s;
    s.ping = [this](const std::vector<std::string> &ips) {
        pingRounds.push_back(ips);
        pinged.insert(pinged.end(), ips.begin(), ips.end());
        if (holdPings) {
            auto promise = std::make_shared<QPromise<PingAnswer>>();
            promise->start();
            // The index the test later passes counts held rounds only, while pingRounds also
            // counts those answered at once.
            heldPings.push_back(promise);
            return promise->future();
        }
        QList<PingAnswer> answers;
        for (const std::string &ip : ips) {
            auto found = pingAnswers.find(ip);
            answers.push_back(PingAnswer{ip, found != pingAnswers.end() && found->second});
        }
        // Each list element becomes a result of its own, matching the held branch, where results
        // are added one by one.
        return QtFuture::makeReadyFuture<PingAnswer>(answers);
    };
    s.fetchPublicIP = [this](const std::string &, const std::string &host) {
        probed.push_back(host);
        if (holdProbes) {
            auto promise = std::make_shared<QPromise<PublicIP::Probe>>();
            promise->start();
            heldProbes.push_back(promise);
            return promise->future();
        }
        // Queued probes are used up one per call: with two queued, the third call gets this fixed
        // address. Held calls leave the queue alone.
        PublicIP::Probe probe = PublicIP::Probe::ofAddress("203.0.113.9");
        if (!probes.empty()) {
            probe = probes.front();
            probes.pop_front();
        }
        return QtFuture::makeReadyFuture(probe);
    };
    s.snapshot = [this] {
        ++snapshots;
        if (holdSnapshots) {
            auto promise = std::make_shared<QPromise<Networks::NetworkSnapshot>>();
            promise->start();
            heldSnapshots.push_back(promise);
            return promise->future();
        }
        return QtFuture::makeReadyFuture(snapshot);
    };
    s.scan = [this](const std::map<std::string, std::string> &, const Networks::NetworkSnapshot &) {
        return QtFuture::makeReadyFuture(hosts);
    };
    s.interfaces = [this] { return ifaces; };
    s.ownAddresses = [] { return std::set<std::string>{"192.168.1.111"}; };
    s.resolveLogins = [this](const std::string &, const std::optional<std::string> &,
                             const std::optional<std::string> &, const std::vector<Device> &,
                             const KnownUsers &) { return logins; };
    return s;
}

// The result has to go in before finish, since a finished promise takes no more. The entry stays
// in the list, so later indexes do not shift; an index never held throws.
void FakeTools::releaseProbe(std::size_t index, const PublicIP::Probe &probe) {
    heldProbes.at(index)->addResult(probe);
    heldProbes.at(index)->finish();
}

void FakeTools::answerPing(std::size_t index, const std::string &ip, bool answered) {
    heldPings.at(index)->addResult(PingAnswer{ip, answered});
}

void FakeTools::finishPing(std::size_t index) {
    heldPings.at(index)->finish();
}

// Delivers the snapshot field as it is now, not as it was when the model asked.
void FakeTools::releaseSnapshot(std::size_t index) {
    heldSnapshots.at(index)->addResult(snapshot);
    heldSnapshots.at(index)->finish();
}

Bench::Bench(DevicesTiming t) : timing(t) {
    TestSupport::app();
}

// The model holds a plain pointer to the gateway, so it goes first.
Bench::~Bench() {
    model.reset();
    gateway.reset();
}

DevicesTiming Bench::fastTiming() {
    DevicesTiming t;
    using ms = std::chrono::milliseconds;
    // An hour, so that the periodic rounds stay out of a short test.
    t.pingInterval = ms(3'600'000);
    t.publicInterval = ms(3'600'000);
    t.refreshAfterPathChange = ms(80);
    t.refreshAfterActivation = ms(20);
    t.admissionPause = ms(10);
    t.egressPoll = ms(10);
    t.egressRetry = ms(20);
    t.gatewayWaitPause = ms(10);
    t.gatewayWaitRounds = 20;
    return t;
}

void Bench::writeStatus(const FakeStatus &s) {
    double heartbeat = s.heartbeat ? s.heartbeat : clock->unixNow();
    // The pid is the test's own, so a check for a living process succeeds.
    TestSupport::writeFile(statusPath(), "mode=" + s.mode + "\npid=" + std::to_string(::getpid()) +
                                             "\nheartbeat=" + number(heartbeat) + "\negress=" + s.egress +
                                             "\nallow=" + s.allow + "\nbad_via=" + s.badVia +
                                             "\nclients=" + s.clients + "\n");
}

void Bench::removeStatus() {
    std::filesystem::remove(statusPath());
}

// Needs a gateway model made beforehand.
void Bench::readStatus() {
    gateway->refreshStatus();
}

// Settings are taken from controlDir and prompt at this moment; changing either later takes effect
// only with a new gateway model. Drop a devices model that uses the old one first.
GatewayModel &Bench::makeGateway() {
    GatewaySettings s;
    s.runDir = dir.str("run");
    s.statusPath = statusPath();
    s.logPath = dir.str("corvane.log");
    s.promptProgram = {"/bin/true"};
    s.scriptPath = dir.str("core.sh");
    s.controlDir = controlDir;
    TestSupport::writeFile(*s.scriptPath, "#!/bin/sh\n");
    if (prompt) {
        s.promptProgram = {dir.str("prompt.sh")};
        TestSupport::writeFile(s.promptProgram.front(), "#!/bin/sh\n" + *prompt + "\n");
        // A newly written file is not executable, and the prompt is run as a program.
        std::filesystem::permissions(s.promptProgram.front(), std::filesystem::perms::owner_all);
        // Hashed after the script is written, so the recorded value matches the file on disk.
        s.recordedScriptHash = LaunchCommand::scriptHash(*s.scriptPath).value_or("");
        s.readerPath = dir.str("events");
        TestSupport::writeFile(*s.readerPath, "a stand-in for the event reader\n");
        s.recordedReaderHash = LaunchCommand::scriptHash(*s.readerPath).value_or("");
    }
    gateway = std::make_unique<GatewayModel>(base(), s, clock);
    return *gateway;
}

// Both models go before the folder is emptied, so neither is left working on deleted files. Only
// the base folder is cleared: the status file and a control folder set elsewhere remain.
GatewayModel &Bench::startOver() {
    model.reset();
    gateway.reset();
    std::filesystem::remove_all(base());
    return makeGateway();
}

DevicesModel &Bench::make(bool passive) {
    return make(passive, tools.services());
}

// An existing gateway is kept, which lets a test call makeGateway, save a device list and then
// have the new model start from it.
DevicesModel &Bench::make(bool passive, DevicesServices services) {
    if (!gateway)
        makeGateway();
    model = std::make_unique<DevicesModel>(gateway.get(), passive, std::move(services), timing, clock);
    return *model;
}

Device device(const std::string &ip, const std::string &name, const std::string &user) {
    Device d;
    d.ip = ip;
    d.name = name;
    d.user = user;
    d.enabled = true;
    return d;
}

// One LAN whose wired network carries this computer, a second physical network and a VPN without a
// gateway.
Networks::NetworkSnapshot snapshotWithNetworks() {
    Networks::NetworkSnapshot s;
    Networks::LANSubnet lan{"eth0", "192.168.1.111", *Networks::toInt("192.168.1.0"),
                            *Networks::toInt("255.255.255.0")};
    s.lans = {lan};
    s.primary = lan;
    s.router = "192.168.1.1";
    s.networks = {network("svc:Ethernet", "eth0", Networks::NetKind::physical, true, "192.168.1.1"),
                  network("svc:WiFi", "wlan0", Networks::NetKind::physical, false, "10.0.0.1"),
                  network("vpn:Work", "wg0", Networks::NetKind::vpn, false, std::nullopt)};
    s.thisComputerEgressIface = "eth0";
    s.loaded = true;
    return s;
}

Networks::EgressPolicy policyOf(const std::vector<std::string> &keys) {
    Networks::EgressPolicy p;
    auto net = snapshotWithNetworks();
    for (const auto &key : keys) {
        auto n = net.network(key);
        // A key not in the snapshot is still allowed, titled by the key itself and taken as
        // physical: "svc:Long0" keeps that whole text as its title.
        p.allowed.push_back(
            Networks::AllowedNet{key, n ? n->title() : key, n ? n->kind : Networks::NetKind::physical});
    }
    return p;
}

} // namespace ModelsTest
