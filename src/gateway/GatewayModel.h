// The application's side of the root gateway core: settings, the control directory, the launch
// through the administrator prompt, the stop request and the status reading that yields the phase.
#pragma once

#include "foundation/Clock.h"
#include "foundation/Flow.h"
#include "foundation/Phrase.h"
#include "gateway/ControlDirectory.h"
#include "gateway/GatewayPhase.h"
#include "gateway/LaunchCommand.h"
#include "gateway/LaunchMessages.h"
#include "gateway/PhaseDisplay.h"
#include "platform/Elevation.h"

#include <QObject>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QTimer;

inline constexpr const char *kGatewayRunDir = LaunchCommand::kDefaultRunDir;

struct PhaseDecision;

// Where the gateway model meets the core and the system; tests replace every path.
struct GatewaySettings {
    std::string runDir = kGatewayRunDir;
    std::string statusPath = std::string(kGatewayRunDir) + "/status";
    std::string logPath = "/var/log/corvane.log";
    std::vector<std::string> promptProgram = Elevation::kDefaultPromptProgram;
    // None: the bundle's gateway-core.sh.
    std::optional<std::string> scriptPath;
    // None: ControlDirectory::defaultPath (the runtime folder), or "ctl" in a test base.
    std::optional<std::string> controlDir;
    // The hash the script must have before it may be launched.
    std::string recordedScriptHash = LaunchCommand::bundledScriptHash();
    // None: the bundle's gateway-events, beside the program. The core runs it as root, so it is checked
    // as the script is.
    std::optional<std::string> readerPath;
    std::string recordedReaderHash = LaunchCommand::bundledReaderHash();
};

class GatewayModel : public QObject {
    Q_OBJECT

public:
    using Phase = GatewayPhase;
    using Colour = PhaseDisplay::Colour;

    using Settings = GatewaySettings;
    static constexpr const char *kDefaultRunDir = kGatewayRunDir;

    // No test base: production (Application Support folder, user defaults, timer, auto start, also once
    // another user's gateway that was on at the start has gone).
    explicit GatewayModel(std::optional<std::string> testBase = std::nullopt, Settings settings = Settings(),
                          std::shared_ptr<Clock> clock = Clock::system(), QObject *parent = nullptr);
    ~GatewayModel() override;

    // Published state.
    Phase phase() const { return phase_; }
    const std::string &egress() const { return egress_; }
    const std::string &natIfs() const { return natIfs_; }
    bool vpn() const { return vpn_; }
    bool vpnExpected() const { return vpnExpected_; }
    const std::map<std::string, std::string> &via() const { return via_; }
    const std::set<std::string> &badVia() const { return badVia_; }
    const std::map<std::string, std::string> &allow() const { return allow_; }
    bool noLan() const { return noLan_; }
    OtherUsersGateway otherUsersGateway() const { return otherUsersGateway_; }
    // What a service that ended without its own stop left in force, while the gateway is off.
    LeftBehind leftBehind() const { return leftBehind_; }
    bool busy() const { return busy_; }
    // The last failure to show (a turn-on, a stop, a setting), said in every language.
    const std::optional<Phrase> &message() const { return message_; }
    bool launchAtLogin() const { return launchAtLogin_; }
    bool killSwitch() const { return killSwitch_; }
    bool autoStart() const { return autoStart_; }
    bool keepInMenuBar() const { return keepInMenuBar_; }
    // The control folder was removed while this app's core ran with it: the core hears nothing more.
    bool controlFolderLost() const { return controlFolderLost_; }

    // Views and self-tests may set published state directly (announced only on change).
    void setPhase(Phase v);
    void setEgress(std::string v);
    void setNatIfs(std::string v);
    void setVpn(bool v);
    void setVpnExpected(bool v);
    void setVia(std::map<std::string, std::string> v);
    void setBadVia(std::set<std::string> v);
    void setAllow(std::map<std::string, std::string> v);
    void setNoLan(bool v);
    void setOtherUsersGateway(OtherUsersGateway v);
    void setBusy(bool v);
    void setMessage(std::optional<Phrase> v);

    // Settings: every assignment is stored, even an unchanged one.
    void setKillSwitch(bool on);
    void setAutoStart(bool on);
    void setKeepInMenuBar(bool on);
    void setLaunchAtLogin(bool on);

    // Derived display values, computed on every read.
    static bool isOn(Phase phase) { return PhaseDisplay::isOn(phase); }
    bool isOn() const { return isOn(phase_); }
    std::string subtitle() const {
        return PhaseDisplay::subtitle(phase_, vpnExpected_, otherUsersGateway_, shownLeftBehind());
    }
    std::string iconName() const { return PhaseDisplay::iconName(phase_, vpnExpected_, shownLeftBehind()); }
    Colour iconColor() const { return PhaseDisplay::iconColor(phase_, vpnExpected_, shownLeftBehind()); }
    // While off, what a dead service left in force and what releases it, and the command that does so by
    // hand; none when it left nothing.
    std::optional<std::string> leftBehindText() const;
    std::optional<std::string> releaseCommand() const;
    std::string vpnLine() const { return PhaseDisplay::vpnLine(phase_, vpn_, vpnExpected_, killSwitch_); }

    // Launch and stop.
    void turnOn();
    void turnOff();
    static std::string launchCommand(const LaunchCommand::CheckedFile &script,
                                     const LaunchCommand::CheckedFile &reader, int32_t pid,
                                     const std::string &ctl, const std::string &runDir = kDefaultRunDir) {
        return LaunchCommand::build(script, reader, pid, ctl, runDir);
    }
    static std::string errorText(const std::string &code);
    static std::string singleQuoted(const std::string &value) { return LaunchCommand::singleQuoted(value); }

    // Status reading.
    void refreshStatus();
    // A core runs for this process (a core that serves another app is not this one's); the second form
    // asks for the app `appPid`.
    static bool isCoreRunning(const std::string &statusPath = std::string(kDefaultRunDir) + "/status");
    static bool isCoreRunning(const std::string &statusPath, int32_t appPid);
    bool coreRunning() const { return isCoreRunning(settings_.statusPath, myPID_); }
    void openLog() const;
    static std::map<std::string, std::string> parsePairs(const std::string &value);
    static std::map<std::string, std::string> parseAllow(const std::string &value);

    // The data folder of a production run: "Corvane" in the XDG data folder (~/.local/share).
    static std::string defaultBaseDir();

    // Plain fields other parts of the program read.
    const std::string &baseDir() const { return baseDir_; }
    const std::string &ctlDir() const { return ctl_.path(); }
    int32_t myPID() const { return myPID_; }
    void setMyPIDForTesting(int32_t pid) { myPID_ = pid; }
    const Settings &settings() const { return settings_; }
    std::optional<Clock::TimePoint> startDeadline() const { return startDeadline_; }
    std::optional<Clock::TimePoint> stopDeadline() const { return stopDeadline_; }
    double startAttempt() const { return startAttempt_; }
    // How far the last turn-on's command got, as its prompt told: which launch files are its own.
    LaunchMessages::Reach lastLaunch() const { return lastLaunch_; }
    bool processAlive() const { return processAlive_; }
    bool didReadStatus() const { return didReadStatus_; }
    const std::optional<std::string> &lastStatusRaw() const { return lastStatusRaw_; }
    double lastHeartbeat() const { return lastHeartbeat_; }

    // Runs once per installation (marker in the base folder); production construction calls it.
    void migrateVpnPolicy(const std::string &base);
    void syncKillSwitchFile();
    // The control folder is in place for what the app writes next: it is the one the core reads, or no
    // core of this app runs and it was made again after it went. False while a core holds a removed one.
    bool controlFolderReady();

signals:
    void phaseChanged();
    void viaChanged();
    void keepInMenuBarChanged();
    // After any published value changed (those above right after their own signal).
    void changed();
    // A status reading ended in another phase than the last reading did (the first reading always
    // reports): the core's phase, without the model's own steps in between (turning on and off).
    void statusPhaseChanged(Phase phase);
    // A status reading changed the outgoing interface or the shared (NAT) interfaces.
    void networkChanged();
    // The administrator prompt returned (its exit code); the status reading decides the rest.
    void promptFinished(int code);
    // The control folder was lost, or is in place again: what the core reads must be written anew.
    void controlFolderChanged();

private:
    // The bundle's core script and event reader, unless the settings name others.
    std::optional<std::string> scriptPath() const;
    std::optional<std::string> readerPath() const;

    enum class Announce { OnChange, Always };

    template <typename T>
    void publish(T &field, T value, void (GatewayModel::*signal)() = nullptr,
                 Announce when = Announce::OnChange);

    void readLoginItem();
    // Only the status reading knows what a dead service left.
    void setLeftBehind(LeftBehind v);
    // Shown only while off: a start or a stop under way says what it does.
    LeftBehind shownLeftBehind() const { return phase_ == Phase::off ? leftBehind_ : LeftBehind::none; }
    // The checked copy of the core in the run folder, quoted for the inside of single quotes: the one a
    // cleanup by hand runs.
    std::string cleanupScript() const;
    void applyStatus(const std::optional<std::string> &text);
    void checkControlFolder();
    void applyDecision(const PhaseDecision &decision, const std::string &error);
    void onPhaseChange(Phase before);
    void autoStartAfterOtherUser();
    Flow runPrompt(std::vector<std::string> promptProgram, std::string command, uint64_t launch);
    void finishPrompt(uint64_t launch, int code, const std::string &output);

    Settings settings_;
    std::shared_ptr<Clock> clock_;
    bool production_ = false;

    Phase phase_ = Phase::off;
    std::string egress_;
    std::string natIfs_;
    bool vpn_ = false;
    bool vpnExpected_ = false;
    std::map<std::string, std::string> via_;
    std::set<std::string> badVia_;
    std::map<std::string, std::string> allow_;
    bool noLan_ = false;
    OtherUsersGateway otherUsersGateway_ = OtherUsersGateway::none;
    LeftBehind leftBehind_ = LeftBehind::none;
    bool busy_ = false;
    std::optional<Phrase> message_;
    bool launchAtLogin_ = false;
    bool killSwitch_ = true;
    bool autoStart_ = false;
    bool keepInMenuBar_ = true;
    bool controlFolderLost_ = false;

    std::string baseDir_;
    ControlDirectory ctl_;
    int32_t myPID_ = 0;
    std::optional<Clock::TimePoint> startDeadline_;
    double startAttempt_ = 0;
    LaunchMessages::Reach lastLaunch_ = LaunchMessages::Reach::NotRun;
    uint64_t launch_ = 0; // counts turn-ons and turn-offs: a prompt answers only the launch that opened it
    std::optional<Clock::TimePoint> stopDeadline_;
    bool processAlive_ = false;
    QTimer *statusTimer_ = nullptr;
    bool didReadStatus_ = false;
    std::optional<std::string> lastStatusRaw_;
    double lastHeartbeat_ = 0;
    std::optional<Phase> lastPublicPhase_;
    // Auto start found another user's gateway at the app's start: it starts this user's once that
    // gateway has gone, unless the user turned auto start or the gateway off in the meantime.
    bool autoStartWaits_ = false;
};
