// A devices model on a private folder with stand-ins for every outside tool, a fake clock, short pauses
// and a status file the test writes as the gateway core would.
#pragma once

#include "gateway/GatewayModel.h"
#include "models/DevicesModel.h"

#include "support/FakeClock.h"
#include "support/TempDir.h"

#include <QFuture>
#include <QPromise>

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ModelsTest {

// The tools the model starts, answered by the test.
struct FakeTools {
    std::map<std::string, bool> pingAnswers; // missing: no answer
    std::vector<std::string> pinged;
    std::vector<std::vector<std::string>> pingRounds; // the addresses of each ping the model started
    bool holdPings = false;                           // pings wait for the test's answers
    std::vector<std::shared_ptr<QPromise<PingAnswer>>> heldPings;
    std::deque<PublicIP::Probe> probes; // answered in order; empty: an address
    std::vector<std::string> probed;
    bool holdProbes = false; // probes wait until released
    std::vector<std::shared_ptr<QPromise<PublicIP::Probe>>> heldProbes;
    Networks::NetworkSnapshot snapshot;
    int snapshots = 0;
    bool holdSnapshots = false;
    std::vector<std::shared_ptr<QPromise<Networks::NetworkSnapshot>>> heldSnapshots;
    std::vector<DiscoveredHost> hosts;
    std::vector<Networks::Iface> ifaces;
    std::vector<std::string> logins;

    DevicesServices services();
    void releaseProbe(std::size_t index, const PublicIP::Probe &probe);
    // One answer of a held ping; `finishPing` ends it.
    void answerPing(std::size_t index, const std::string &ip, bool answered);
    void finishPing(std::size_t index);
    void releaseSnapshot(std::size_t index);
};

// What the gateway core would write to its status file.
struct FakeStatus {
    std::string mode = "vpn";
    double heartbeat = 0; // 0: the clock's time
    std::string egress = "eth0";
    std::string allow;
    std::string badVia;
    std::string clients;

    FakeStatus &withMode(std::string v) {
        mode = std::move(v);
        return *this;
    }
    FakeStatus &withHeartbeat(double v) {
        heartbeat = v;
        return *this;
    }
    FakeStatus &withAllow(std::string v) {
        allow = std::move(v);
        return *this;
    }
    FakeStatus &withBadVia(std::string v) {
        badVia = std::move(v);
        return *this;
    }
    FakeStatus &withClients(std::string v) {
        clients = std::move(v);
        return *this;
    }
};

class Bench {
public:
    explicit Bench(DevicesTiming timing = fastTiming());
    ~Bench();

    static DevicesTiming fastTiming();

    std::string base() const { return dir.str("base"); }
    std::string statusPath() const { return dir.str("run/status"); }
    std::string ctlDir() const { return controlDir.value_or(base() + "/ctl"); }
    std::string clientsPath() const { return ctlDir() + "/clients"; }
    std::string devicesPath() const { return base() + "/devices.json"; }

    void writeStatus(const FakeStatus &status = FakeStatus());
    void removeStatus();
    // The gateway model reads the status now (its phase and values follow, and its callback fires).
    void readStatus();

    GatewayModel &makeGateway();
    // Both models gone and the data folder empty, then a new gateway model: a first start again.
    GatewayModel &startOver();
    DevicesModel &make(bool passive = true);
    // A model whose outside work is `services` (real pieces mixed with the stand-ins of `tools`).
    DevicesModel &make(bool passive, DevicesServices services);

    TestSupport::TempDir dir{"cv-models-"};
    // Where the gateway model keeps its control folder; none: "ctl" in the base folder.
    std::optional<std::string> controlDir;
    // A body for the administrator prompt's stand-in (a shell script), with a core script and event reader
    // that pass the launch's checks; none: the prompt is /bin/true, and a launch is refused before it
    // (the core script is not the one this build was made with).
    std::optional<std::string> prompt;
    std::shared_ptr<TestSupport::FakeClock> clock = std::make_shared<TestSupport::FakeClock>();
    FakeTools tools;
    DevicesTiming timing;
    std::unique_ptr<GatewayModel> gateway;
    std::unique_ptr<DevicesModel> model;
};

Device device(const std::string &ip, const std::string &name, const std::string &user = "bob");
Networks::NetworkSnapshot snapshotWithNetworks();
Networks::EgressPolicy policyOf(const std::vector<std::string> &keys);

} // namespace ModelsTest
