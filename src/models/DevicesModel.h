// The observable model of the devices: the managed devices with their live states (ping, public
// address, last setup), the last LAN scan, this computer's networks, the open setup session and the
// checks of per-device allowed networks. Lives on the main thread; every published value has its own
// change signal, and `changed()` follows any of them.
#pragma once

#include "devices/DeviceStore.h"
#include "devices/Discovery.h"
#include "devices/KnownUsers.h"
#include "foundation/Clock.h"
#include "foundation/Flow.h"
#include "foundation/Phrase.h"
#include "gateway/GatewayModel.h"
#include "models/ClientChecks.h"
#include "models/DeviceRuntime.h"
#include "models/DevicesServices.h"
#include "models/EgressEdit.h"
#include "networks/ManualGatewayConfig.h"
#include "networks/NetworkList.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class NetworkMonitor;
class QTimer;
class SetupSession;

class DevicesModel : public QObject {
    Q_OBJECT

public:
    using Phase = GatewayModel::Phase;
    using ManualGatewayConfig = Networks::ManualGatewayConfig;
    using EgressNotice = ::EgressNotice;

    // Why a setup target could not be admitted through the gateway.
    enum class PrepareSetupFailure {
        invalidClientIP,   // not a client address
        gatewayNotRouting, // no gateway model, or the core does not route (mode vpn or direct)
        notListed,         // the core never listed the address within the checks
        routingFull,       // the clients file has no room for it (the core's limit)
    };

    // Passive: loads and saves, but no callbacks, monitor, observer, timers or start-up work.
    DevicesModel(GatewayModel *gateway, bool passive, DevicesServices services = DevicesServices::system(),
                 DevicesTiming timing = DevicesTiming(), std::shared_ptr<Clock> clock = Clock::system(),
                 QObject *parent = nullptr);
    ~DevicesModel() override;

    // Published state.
    // The devices as the window shows them: as asked, or after a failed write of the clients file as
    // that file routes them (the saved list keeps what was asked).
    const std::vector<Device> &managed() const { return managed_; }
    const std::vector<DiscoveredHost> &discovered() const { return discovered_; }
    bool scanning() const { return scanning_; }
    const std::map<std::string, DeviceState> &states() const { return states_; }
    SetupSession *session() const { return session_; }
    // What did not go as asked with the list or its routing, said in every language.
    const std::optional<Phrase> &notice() const { return notice_; }
    const Networks::NetworkSnapshot &net() const { return net_; }
    const std::set<std::string> &egressChecking() const { return egressChecking_; }
    const std::map<std::string, std::string> &egressVerified() const { return egressVerified_; }
    const std::map<std::string, EgressNotice> &egressNotice() const { return egressNotice_; }

    // The sidebar binds the notice both ways; self-tests and renders set the snapshot directly.
    void setNotice(std::optional<Phrase> notice);
    void setNet(Networks::NetworkSnapshot net);
    // The setup session writes its outcome here.
    void setActivity(const std::string &ip, DeviceActivity activity);
    // The hosts of a scan, and one device's live state, set directly (renders and the window's tests).
    void setDiscovered(std::vector<DiscoveredHost> hosts);
    void setState(const std::string &ip, DeviceState state);

    // Runtime reads.
    DeviceState state(const std::string &ip) const;
    std::optional<DeviceActivity> activity(const std::string &ip) const;
    std::string publicLine(const std::string &ip) const;

    // Persistence and edits.
    void persist();
    void syncClients();
    DeviceStore::Resolver resolver() const;
    bool addManaged(const Device &device);
    bool addManualDevice(const DiscoveredHost &host);
    void remove(const std::string &ip);
    void setEnabled(const std::string &ip, bool enabled);
    void enableAll();
    void disableAll();
    void startGatewayIfNeeded();
    std::optional<Phrase> clientProblem(const std::string &ip) const;
    std::optional<ManualGatewayConfig> manualGatewayConfig(const std::string &ip) const;
    // The managed device at `ip` (none when it is not listed); valid until the list changes.
    const Device *device(const std::string &ip) const;
    std::optional<DiscoveredHost> discoveredInfo(const std::string &ip) const;
    std::vector<DiscoveredHost> discoveredUnmanaged() const;
    bool anyEnabled() const;
    bool setupBusy(const std::string &ip) const;

    // Reachability, scans and public addresses (each starts its work and returns at once).
    void pingAll();
    void scan();
    bool canShowPublic() const;
    bool canShowPublic(const std::string &ip) const;
    void refreshPublic(const std::string &ip, bool force);
    void refreshAllPublic(bool force);

    // Networks.
    void refreshNetworks();
    void gatewayPhaseChanged(Phase phase);
    // The delay of the pending network refresh, none when nothing is pending (for tests).
    std::optional<std::chrono::milliseconds> pendingNetworkRefresh() const;
    // The network monitor's report (the monitor calls it; tests may too).
    void pathChanged(const std::string &key);
    // The application became active.
    void applicationActivated();

    // Setup admission: `done` gets none when the core listed the address.
    void prepareSetupClient(const std::string &ip,
                            std::function<void(std::optional<PrepareSetupFailure>)> done);
    bool coreRoutingActive() const;
    bool gatewayClientsContain(const std::string &ip) const;
    const std::set<std::string> &pendingSetupIPs() const { return pendingSetupIPs_; }
    // The setup run ended: the address leaves the admitted ones (release also rewrites the clients file
    // when the address is no managed device; drop leaves that to the save that follows).
    void releaseSetupClient(const std::string &ip);
    void dropSetupClient(const std::string &ip) { pendingSetupIPs_.erase(ip); }

    // Setup sessions: the logins are resolved on the I/O pool, then the session is published. Refused
    // while the open session checks or runs.
    void openSession(SessionMode mode, const std::string &ip, const std::optional<std::string> &mac,
                     const std::optional<std::string> &hostname, const std::string &fallbackName,
                     const std::optional<std::string> &preferredUser);
    // Publishes a session built elsewhere (the UI self-test); the model takes ownership.
    void setSession(SetupSession *session);
    // The sheet closed: the session's password is wiped and the session dropped.
    void closeSession();

    // Egress policies.
    Networks::EgressPolicy policyToggling(const Device &device, const std::string &key, bool on) const;
    void setEgress(const std::string &ip, std::optional<Networks::EgressPolicy> policy);
    std::optional<std::string> egressNow(const Device &device) const;
    bool egressUnavailable(const Device &device) const;
    void verifyEgress(const std::string &ip);
    static bool allowMatchesPolicy(const std::optional<std::string> &allow,
                                   const std::set<std::string> &allowedIfs,
                                   const std::string &thisComputerEgress) {
        return EgressEdit::allowMatchesPolicy(allow, allowedIfs, thisComputerEgress);
    }
    bool egressDue(const std::string &ip) const { return egressUnverified_.count(ip) > 0; }

    // Plain fields other parts of the program use.
    DeviceStore &store() { return store_; }
    KnownUsers &knownUsers() { return knownUsers_; }
    // The blocking login look-up of setup sessions and the add sheet; run it on the I/O pool.
    const DevicesServices::LoginResolver &loginResolver() const { return services_.resolveLogins; }
    GatewayModel *gateway() const { return gateway_.data(); }
    bool passive() const { return passive_; }
    const DevicesTiming &timing() const { return timing_; }
    const std::string &statusPath() const { return statusPath_; }
    const std::string &lastClientsText() const { return lastClientsText_; }

signals:
    void managedChanged();
    void discoveredChanged();
    void scanningChanged();
    void statesChanged();
    void sessionChanged();
    void noticeChanged();
    void netChanged();
    // After any published value changed (those above right after their own signal).
    void changed();
    // A ping round (with the devices added while it ran) or a scan ended (tests wait for these).
    void pingRoundFinished();
    void scanFinished();

private:
    using Then = std::function<void()>;

    template <typename T> void publish(T &field, T value, void (DevicesModel::*signal)() = nullptr) {
        if (field == value)
            return;
        field = std::move(value);
        announce(signal);
    }
    void announce(void (DevicesModel::*signal)());

    // Why the clients file was not written: an errno value, or the control folder went while the core
    // held it.
    struct ClientsFailure {
        int error = 0;
        bool folderGone = false;
    };

    void startBackgroundWork();
    // The start's save (devices.json, the clients file); the notice for what did not go as asked.
    std::optional<Phrase> saveAtStart();
    // The notice for a list file (devices.json, known-users.json) whose last write left it as it was.
    std::optional<Phrase> listProblem() const;
    // Where an unreadable list was set aside.
    Phrase listCorrupted() const;
    bool clientsDeferred() const;
    // Writes devices.json, and known-users.json again when its last save failed.
    void writeList();
    // The clients file for the list in memory and the `admitted` addresses; the devices the core
    // routes now get the room first.
    ClientsFile::Built clientsFile(const std::vector<std::string> &admitted) const;
    std::optional<ClientsFailure> writeClientsFile(const std::string &text);
    Phrase clientsFailureText(const ClientsFailure &failure) const;
    // The clients file for the list in memory, and the notice when a device did not fit.
    struct Fitted {
        std::string text;
        std::optional<Phrase> notice;
    };
    // Devices the core would route past its limit: a device that it routes keeps what it had, the
    // others stay off.
    Fitted fitLimit(const std::vector<Device> &before);
    // Writes the clients file `text`, the window having shown `before` until this change. The list the
    // window shows now: the one in the store after a write; after a failed one, what the file in place
    // routes, with the notice that says so. A failed write undoes the change that asked for it (since the
    // last write) in the store as well, and nothing else there: the saved list keeps what was asked of the
    // other devices, for the next write that goes through to route (no device is switched off for good
    // by a folder that was full for a while).
    struct Routed {
        std::vector<Device> shown;
        std::optional<Phrase> notice;
    };
    Routed route(const std::vector<Device> &before, const std::string &text);
    // Saves the list, fitted to the core's limits, and routes it (unless the clients file waits for the
    // networks): what the window shows then, and the notice of the limit or of the failed write.
    Routed saveAndRoute(const std::vector<Device> &before);
    // After a failed write, in `shown` (a copy of the store): every device shows what the clients file in
    // place routes (read back from it; nothing when it or its folder is gone), a device removed since
    // `before` that it routes comes back, and allowed networks it does not hold are what they were. The
    // notice names each device shown otherwise than asked, and why.
    Phrase showWhatIsRouted(const std::vector<Device> &before, const ClientsFailure &failure,
                            DeviceStore &shown);
    void showSaveNotice(std::optional<Phrase> routing, bool copyKept);
    void controlFolderChanged();
    bool roomToAdmit(const std::string &ip) const;
    void setPublicIP(const std::string &ip, const PublicIPView &view);
    // A ping answer: the state changes at once, its announcement waits for the end of the event-loop
    // turn, so a round of thousands of answers redraws the views a few times, not once per answer.
    void setReachable(const std::string &ip, bool reachable);
    void announceStatesNow();
    void scheduleNetworkRefresh(std::chrono::milliseconds delay);
    void timerTick();
    std::vector<std::string> pendingSetupList() const;

    // Pings the managed devices the running round does not cover (all of them when none runs); `then`
    // runs when the round ends, or at once when there was nothing to ping.
    void pingRound(Then then);
    void pingAnswered(const PingAnswer &answer);
    void endPingRound();

    // Flows (each ends with its `then`, when given).
    Flow networksFlow(Then then);
    Flow scanFlow();
    Flow publicFlow(std::vector<std::string> ips, bool force, Then then);
    Flow admissionFlow(std::string ip, std::function<void(std::optional<PrepareSetupFailure>)> done);
    Flow openSessionFlow(SessionMode mode, std::string ip, std::optional<std::string> mac,
                         std::optional<std::string> hostname, std::string fallbackName,
                         std::optional<std::string> preferredUser, uint64_t generation);
    Flow verifyFlow(std::string ip, Then then);
    void verifyInTurn(std::vector<std::string> ips);
    // A forced public-address refresh of the enabled devices, then the checks of the policies still due.
    void refreshThenCheckDue();
    // Policies are checked while the core runs and answers: routing, or blocking only the devices that
    // follow this computer (a device with networks of its own may still go out through them).
    bool canCheckEgress() const;

    // Probe bookkeeping shared by the flows: starts one (false when it may not run) and applies its end.
    bool beginProbe(const std::string &ip, bool force, std::string &user);
    void endProbe(const std::string &ip, const PublicIP::Probe &probe);

    // Egress check steps.
    bool stillChecking(const std::string &ip, const Networks::EgressPolicy &policy);
    void revertEgress(const std::string &ip);
    void finishEgress(const std::string &ip, const PublicIP::Probe &probe);
    void egressPolicyChanged(const std::string &ip);
    void leaveEgressCheck(const std::string &ip);
    void endVerify(const Then &then);

    DevicesServices services_;
    DevicesTiming timing_;
    std::shared_ptr<Clock> clock_;

    // Published.
    std::vector<Device> managed_;
    // The store's list as the last write of the clients file (or its undoing) left it: a change is what
    // differs from it.
    std::vector<Device> lastAsked_;
    std::vector<DiscoveredHost> discovered_;
    bool scanning_ = false;
    std::map<std::string, DeviceState> states_;
    SetupSession *session_ = nullptr;
    std::optional<Phrase> notice_;
    std::map<std::string, DeviceActivity> activities_;
    Networks::NetworkSnapshot net_;
    std::set<std::string> egressChecking_;
    std::map<std::string, std::string> egressVerified_;
    std::map<std::string, EgressNotice> egressNotice_;

    // Not published.
    std::set<std::string> egressUnverified_;
    std::map<std::string, double> egressWrittenAt_;
    // The policy a device had before the change awaiting its check (none: it followed this computer).
    std::map<std::string, std::optional<Networks::EgressPolicy>> egressPrevious_;
    std::string lastClientsText_;
    // The addresses that the clients file in place routes, as far as the app knows.
    std::set<std::string> routedByCore_;
    bool networksRefreshing_ = false;
    bool networksRefreshAgain_ = false;
    // The running ping round: the addresses it pings or pinged, its pings still out (one for the round,
    // one for each batch of devices added while it runs), and what waits for its end.
    std::set<std::string> roundCovers_;
    int pingsOut_ = 0;
    bool statesAnnouncePending_ = false;
    std::vector<Then> afterRound_;
    std::set<std::string> pendingSetupIPs_;
    DeviceStore store_;
    KnownUsers knownUsers_;
    QPointer<GatewayModel> gateway_;
    std::string statusPath_;
    bool passive_;
    bool noticeIsSaveFailure_ = false;
    ListFile::Result lastListWrite_;
    std::vector<QTimer *> timers_;
    std::set<std::string> inFlight_;
    NetworkMonitor *pathMonitor_ = nullptr;
    QTimer *pendingNetworkRefresh_ = nullptr;
    std::vector<Networks::Iface> lastIfacesFingerprint_;
    std::optional<std::string> lastPathKey_;
    uint64_t sessionGeneration_ = 0;
};
