// Settings, control directory, launch and stop, and the status reading of the gateway model.
#include "gateway/GatewayModel.h"

#include "foundation/Localization.h"
#include "foundation/Proc.h"
#include "foundation/Texts.h"
#include "gateway/LaunchMessages.h"
#include "gateway/PhaseDecision.h"
#include "gateway/StatusFile.h"
#include "platform/Bundle.h"
#include "platform/Elevation.h"
#include "platform/LoginItem.h"
#include "platform/Opener.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QGuiApplication>
#include <QStandardPaths>
#include <QTimer>

#include <charconv>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

constexpr auto kStatusPollInterval = std::chrono::milliseconds(1000);
constexpr auto kAutoStartDelay = std::chrono::milliseconds(700);
// Spans the password dialog. When the launch command returns 0, finishPrompt replaces this
// deadline with the shorter kStartWindow, counted from that moment.
constexpr auto kPromptWindow = std::chrono::seconds(600);
constexpr auto kStartWindow = std::chrono::seconds(15);
constexpr auto kStopWindow = std::chrono::seconds(10);

// An explicit setting wins. A test base keeps the folder inside itself, so a test does not touch
// the user's runtime folder. The constructor calls this from its initializer list with baseDir_
// and settings_, so both must be declared before ctl_ in the class.
std::string controlDirFor(const std::optional<std::string> &testBase, const std::string &baseDir,
                          const GatewaySettings &settings) {
    if (settings.controlDir)
        return *settings.controlDir;
    return testBase ? baseDir + "/ctl" : ControlDirectory::defaultPath(baseDir);
}

// Missing, empty or malformed text counts as heartbeat 0, the same as no heartbeat. "+12.5" gives
// 12.5, while "12.5x" gives 0.
double parseHeartbeat(const std::optional<std::string> &text) {
    if (!text || text->empty())
        return 0;
    std::string_view s = *text;
    // std::from_chars accepts a leading minus but no plus, so the plus is dropped first.
    if (s.front() == '+')
        s.remove_prefix(1);
    double value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // The whole text must be consumed; a number followed by anything else is refused rather than
    // cut short.
    if (ec != std::errc() || end != s.data() + s.size())
        return 0;
    return value;
}

} // namespace

// --- construction and settings ---

std::string GatewayModel::defaultBaseDir() {
    QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty())
        data = QDir::homePath() + "/.local/share";
    return (data + "/Corvane").toStdString();
}

// The order matters: stored settings are loaded before syncKillSwitchFile writes one of them out,
// and the status is read before the auto-start check, which depends on processAlive_ and
// otherUsersGateway_. With a test base the stored settings, the poll timer and the auto-start are
// left out, so after this one reading a test calls refreshStatus itself.
GatewayModel::GatewayModel(std::optional<std::string> testBase, Settings settings,
                           std::shared_ptr<Clock> clock, QObject *parent)
    : QObject(parent), settings_(std::move(settings)), clock_(clock ? std::move(clock) : Clock::system()),
      production_(!testBase), baseDir_(testBase ? *testBase : defaultBaseDir()),
      ctl_(baseDir_, controlDirFor(testBase, baseDir_, settings_)) {
    launchAtLogin_ = LoginItem::isEnabled();
    myPID_ = static_cast<int32_t>(::getpid());

    if (production_) {
        // Assigned directly, without publish: nothing can be connected to the signals of an object
        // still under construction.
        killSwitch_ = UserDefaults::boolean("killSwitch").value_or(true);
        autoStart_ = UserDefaults::boolean("autoStart").value_or(false);
        keepInMenuBar_ = UserDefaults::boolean("keepInMenuBar").value_or(true);
    }

    syncKillSwitchFile();
    if (production_)
        migrateVpnPolicy(baseDir_);
    refreshStatus();
    if (!production_)
        return;

    statusTimer_ = new QTimer(this);
    statusTimer_->setInterval(kStatusPollInterval);
    connect(statusTimer_, &QTimer::timeout, this, &GatewayModel::refreshStatus);
    statusTimer_->start();

    // The cast gives null when the application is no QGuiApplication, and then nothing is
    // connected. The login item can change outside the app, so it is read again when the app
    // becomes active.
    if (auto *gui = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        connect(gui, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive)
                readLoginItem();
        });

    // Only when no core runs at all: another user's gateway would refuse the launch, so the start waits
    // until that gateway has gone (refreshStatus).
    if (autoStart_ && !processAlive_) {
        if (otherUsersGateway_ == OtherUsersGateway::none)
            QTimer::singleShot(kAutoStartDelay, this, [this] { turnOn(); });
        else
            autoStartWaits_ = true;
    }
}

GatewayModel::~GatewayModel() = default;

// The field is stored before the signals go out, so a listener reads the new value. An equal value
// is dropped without a signal unless Announce::Always is given. The field's own signal, if any,
// comes before the general changed().
template <typename T>
void GatewayModel::publish(T &field, T value, void (GatewayModel::*signal)(), Announce when) {
    if (when == Announce::OnChange && field == value)
        return;
    field = std::move(value);
    if (signal)
        emit(this->*signal)();
    emit changed();
}

void GatewayModel::setPhase(Phase v) {
    publish(phase_, v, &GatewayModel::phaseChanged);
}
void GatewayModel::setEgress(std::string v) {
    publish(egress_, std::move(v));
}
void GatewayModel::setNatIfs(std::string v) {
    publish(natIfs_, std::move(v));
}
void GatewayModel::setVpn(bool v) {
    publish(vpn_, v);
}
void GatewayModel::setVpnExpected(bool v) {
    publish(vpnExpected_, v);
}
void GatewayModel::setVia(std::map<std::string, std::string> v) {
    publish(via_, std::move(v), &GatewayModel::viaChanged);
}
void GatewayModel::setBadVia(std::set<std::string> v) {
    publish(badVia_, std::move(v));
}
void GatewayModel::setAllow(std::map<std::string, std::string> v) {
    publish(allow_, std::move(v));
}
void GatewayModel::setNoLan(bool v) {
    publish(noLan_, v);
}
void GatewayModel::setOtherUsersGateway(OtherUsersGateway v) {
    publish(otherUsersGateway_, v);
}
void GatewayModel::setLeftBehind(LeftBehind v) {
    publish(leftBehind_, v);
}
void GatewayModel::setBusy(bool v) {
    publish(busy_, v);
}
void GatewayModel::setMessage(std::optional<Phrase> v) {
    publish(message_, std::move(v));
}

// The stored setting and the request file are written even when the value stays the same, so a
// repeated call also puts a missing or stray "killswitch-off" file right.
void GatewayModel::setKillSwitch(bool on) {
    publish(killSwitch_, on);
    UserDefaults::setBool("killSwitch", on);
    syncKillSwitchFile();
}

// Switching it off also cancels a start that is waiting for another user's gateway to end.
// Switching it on starts nothing by itself.
void GatewayModel::setAutoStart(bool on) {
    if (!on)
        autoStartWaits_ = false;
    publish(autoStart_, on);
    UserDefaults::setBool("autoStart", on);
}

void GatewayModel::setKeepInMenuBar(bool on) {
    publish(keepInMenuBar_, on, &GatewayModel::keepInMenuBarChanged);
    UserDefaults::setBool("keepInMenuBar", on);
}

void GatewayModel::setLaunchAtLogin(bool on) {
    auto error = on ? LoginItem::registerApp(Bundle::executablePath()) : LoginItem::unregisterApp();
    if (error)
        setMessage(Phrase::said([&] { return L::gateway::errorLaunchAtLogin(*error); }));
    // The value is what the system reports afterwards, not what was asked for. It is announced
    // even if unchanged: after a failed registration a switch that already shows "on" has to be
    // told to go back.
    publish(launchAtLogin_, LoginItem::isEnabled(), nullptr, Announce::Always);
}

void GatewayModel::readLoginItem() {
    publish(launchAtLogin_, LoginItem::isEnabled());
}

void GatewayModel::syncKillSwitchFile() {
    ctl_.syncKillSwitch(killSwitch_);
}

void GatewayModel::migrateVpnPolicy(const std::string &base) {
    ctl_.migrateVpnPolicy(base);
}

// False while a live core runs with a lost folder: that core holds the old folder, so a new one at
// the same path would not reach it. Such a folder is made again only after the core has ended.
bool GatewayModel::controlFolderReady() {
    if (ctl_.intact())
        return true;
    if (processAlive_)
        return false;
    if (!ctl_.remake())
        return false;
    // Remaking mirrors just the VPN record. Without this call a kill switch that is off would lack
    // its "killswitch-off" file and so read as on.
    syncKillSwitchFile();
    return true;
}

// A missing folder counts as lost only while a core is alive, so the state clears itself when that
// core ends. The signals go out only when the state flips.
void GatewayModel::checkControlFolder() {
    const bool lost = processAlive_ && !ctl_.intact();
    if (lost == controlFolderLost_)
        return;
    controlFolderLost_ = lost;
    emit controlFolderChanged();
    emit changed();
}

// --- launch and stop ---

std::optional<std::string> GatewayModel::scriptPath() const {
    if (settings_.scriptPath)
        return settings_.scriptPath;
    return Bundle::resourcePath("gateway-core", "sh");
}

std::optional<std::string> GatewayModel::readerPath() const {
    if (settings_.readerPath)
        return settings_.readerPath;
    return Bundle::programPath(LaunchCommand::kReaderName);
}

std::string GatewayModel::errorText(const std::string &code) {
    return LaunchMessages::errorText(code);
}

// The path has been prepared for use inside a single-quoted shell word. Use it in commands shown
// to the user, not to open the file.
std::string GatewayModel::cleanupScript() const {
    return LaunchCommand::singleQuoteInner(LaunchCommand::checkedCopy(settings_.runDir));
}

// Decides by shownLeftBehind(), as releaseCommand does, so that the text and its command appear
// and vanish together.
std::optional<std::string> GatewayModel::leftBehindText() const {
    LeftBehind left = shownLeftBehind();
    if (left == LeftBehind::none)
        return std::nullopt;
    return PhaseDisplay::leftBehindText(left);
}

std::optional<std::string> GatewayModel::releaseCommand() const {
    if (shownLeftBehind() == LeftBehind::none)
        return std::nullopt;
    return PhaseDisplay::releaseCommand(cleanupScript());
}

// Every check that can refuse comes before the first change of phase or busy state, so a refused
// launch leaves nothing but a message. processAlive_ dates from the last status reading; busy_
// covers the time before a new core shows up there.
void GatewayModel::turnOn() {
    if (busy_ || processAlive_)
        return;
    setMessage(std::nullopt);
    std::optional<std::string> script = scriptPath();
    // No path and a file that cannot be hashed both end as an empty hash, and so in the same
    // message.
    std::optional<std::string> hash = script ? LaunchCommand::scriptHash(*script) : std::nullopt;
    if (!hash) {
        setMessage(Phrase::said([] {
            return loc("gateway.errorMissingScript",
                       "App bundle is missing gateway-core.sh — rebuild Corvane with make");
        }));
        return;
    }
    std::optional<std::string> reader = readerPath();
    std::optional<std::string> readerHash = reader ? LaunchCommand::scriptHash(*reader) : std::nullopt;
    if (!readerHash) {
        setMessage(Phrase::said([] {
            return loc("gateway.errorMissingReader",
                       "App bundle is missing gateway-events — rebuild Corvane with make");
        }));
        return;
    }
    // The refusal is judged on the same paths and hashes that LaunchCommand::build receives below.
    // Keep the two in step.
    const LaunchCommand::Launch launch{.script = {*script, *hash},
                                       .recordedHash = settings_.recordedScriptHash,
                                       .reader = {*reader, *readerHash},
                                       .recordedReaderHash = settings_.recordedReaderHash,
                                       .ctlDir = ctl_.path(),
                                       .runDir = settings_.runDir,
                                       .pid = myPID_};
    if (auto refusal = Phrase::saidIf([&] { return LaunchCommand::refusal(launch); })) {
        setMessage(std::move(refusal));
        return;
    }
    // A folder that went while no core ran is made again, and what the core reads written into it.
    if (!ctl_.intact() && controlFolderReady())
        emit controlFolderChanged();
    // turnOff leaves its "stop" file behind; if it were still there, the new core would find a
    // request to stop.
    ctl_.withdraw("stop");
    syncKillSwitchFile();
    setBusy(true);
    setPhase(Phase::starting);
    // Wall-clock time, to be comparable with heartbeats. A heartbeat in whole seconds can lie
    // before the moment it was written: for an attempt at 1000.7 it may say 1000. With a second
    // taken off, the attempt is 999.7 and that heartbeat is still the later one.
    startAttempt_ = clock_->unixNow() - 1.0;
    lastLaunch_ = LaunchMessages::Reach::NotRun;
    startDeadline_ = clock_->monotonicNow() + kPromptWindow;
    std::string command =
        LaunchCommand::build(launch.script, launch.reader, myPID_, ctl_.path(), settings_.runDir);
    // The new number ties the prompt's answer to this launch; turnOff raises it too, which makes
    // an open prompt's answer outdated.
    runPrompt(settings_.promptProgram, std::move(command), ++launch_);
}

// The parameters are taken by value because the coroutine outlives the caller's statement: after
// the first suspension, references to the caller's strings would dangle. Elevation::argv has to
// yield at least the program, since front() on an empty vector is undefined.
Flow GatewayModel::runPrompt(std::vector<std::string> promptProgram, std::string command, uint64_t launch) {
    std::vector<std::string> argv = Elevation::argv(promptProgram, command);
    std::string program = argv.front();
    argv.erase(argv.begin());
    // No time limit: the dialog may stay open as long as the user leaves it.
    ProcResult result = co_await Proc::runAsync(std::move(program), std::move(argv), std::nullopt);
    finishPrompt(launch, result.code, result.output);
}

// promptFinished goes out on every path, last, when the state is settled. Example: turnOn makes
// launch_ 1, turnOff makes it 2, and the answer for launch 1 then changes nothing.
void GatewayModel::finishPrompt(uint64_t launch, int code, const std::string &output) {
    // A turn-off while the prompt was still returning already decided the phase; a late answer must
    // not reopen the start window (the model would show "starting" after the stop).
    if (launch != launch_) {
        emit promptFinished(code);
        return;
    }
    // Kept beyond this call: if the start window later runs out, applyDecision uses it for the
    // diagnostics.
    lastLaunch_ = LaunchMessages::reached(code, output);
    if (code == 0) {
        // Code 0 means that the command returned, not that the gateway is on. The phase stays
        // "starting" until a status reading decides it.
        startDeadline_ = clock_->monotonicNow() + kStartWindow;
        emit promptFinished(code);
        return;
    }
    startDeadline_.reset();
    publish(busy_, false, nullptr, Announce::Always);
    publish(phase_, Phase::off, &GatewayModel::phaseChanged, Announce::Always);
    setMessage(Phrase::said([&] { return LaunchMessages::promptFailed(code, output, settings_.runDir); }));
    emit promptFinished(code);
}

// The stop request is written even when no live core is known, because a launch may still be under
// way and its core should find it. Only with a live core is there something to wait for; otherwise
// the phase is off at once.
void GatewayModel::turnOff() {
    autoStartWaits_ = false; // the user wants it off
    ++launch_;
    setMessage(std::nullopt);
    startDeadline_.reset();
    ctl_.requestAgain("stop");
    if (processAlive_) {
        publish(busy_, true, nullptr, Announce::Always);
        publish(phase_, Phase::stopping, &GatewayModel::phaseChanged, Announce::Always);
        stopDeadline_ = clock_->monotonicNow() + kStopWindow;
        return;
    }
    publish(busy_, false, nullptr, Announce::Always);
    publish(phase_, Phase::off, &GatewayModel::phaseChanged, Announce::Always);
}

// --- status reading ---

std::map<std::string, std::string> GatewayModel::parsePairs(const std::string &value) {
    return StatusFile::parsePairs(value);
}

std::map<std::string, std::string> GatewayModel::parseAllow(const std::string &value) {
    return StatusFile::parseAllow(value);
}

bool GatewayModel::isCoreRunning(const std::string &statusPath) {
    return isCoreRunning(statusPath, static_cast<int32_t>(::getpid()));
}

// Reads the file afresh and needs no model, so the answer does not depend on the last poll.
bool GatewayModel::isCoreRunning(const std::string &statusPath, int32_t appPid) {
    return StatusFile::coreServes(StatusFile::parse(StatusFile::read(statusPath)), appPid);
}

void GatewayModel::openLog() const {
    Opener::open(settings_.logPath);
}

// While a core is alive, unchanged text is still evaluated: its process can die and its heartbeat
// grow old without the file changing. The same goes for a pending deadline.
void GatewayModel::refreshStatus() {
    std::optional<std::string> text = StatusFile::read(settings_.statusPath);
    // Nothing changed and nothing pending: the common case, once a second for the app's whole life. Another
    // user's core is watched like this app's own: it may end without a last word.
    if (didReadStatus_ && text == lastStatusRaw_ && !processAlive_ && !startDeadline_ && !stopDeadline_ &&
        otherUsersGateway_ == OtherUsersGateway::none)
        return;
    didReadStatus_ = true;
    // The setters publish field by field. These copies allow the summary signals to be sent once,
    // after the whole status is applied; networkChanged comes once even if both values changed.
    Phase phaseBefore = phase_;
    std::string egressBefore = egress_;
    std::string natIfsBefore = natIfs_;
    OtherUsersGateway otherUsersBefore = otherUsersGateway_;
    applyStatus(text);
    lastStatusRaw_ = std::move(text);
    checkControlFolder();

    onPhaseChange(phaseBefore);
    if (egress_ != egressBefore || natIfs_ != natIfsBefore)
        emit networkChanged();
    // Only the step from "on" to "none" schedules the start, so the polls that follow do not
    // schedule it again.
    if (autoStartWaits_ && otherUsersBefore == OtherUsersGateway::on &&
        otherUsersGateway_ == OtherUsersGateway::none)
        QTimer::singleShot(kAutoStartDelay, this, &GatewayModel::autoStartAfterOtherUser);
}

// Runs after a delay, so every condition is checked anew. If the other gateway is back by then,
// autoStartWaits_ stays set and its next end schedules another try.
void GatewayModel::autoStartAfterOtherUser() {
    // Another user's gateway that came back in the meantime is waited for again.
    if (!autoStartWaits_ || otherUsersGateway_ == OtherUsersGateway::on)
        return;
    autoStartWaits_ = false; // once per run of the app, as at its start
    // The user may have turned it on in the meantime: nothing to do then (turnOn refuses a second launch).
    if (phase_ == Phase::off)
        turnOn();
}

void GatewayModel::applyStatus(const std::optional<std::string> &text) {
    StatusFile::Keys keys = StatusFile::parse(text);
    // A killed service's firewall and routing stay whichever app it served: read before another app's
    // status is set aside.
    std::optional<std::string> diedInMode = StatusFile::diedInMode(keys);
    setOtherUsersGateway(StatusFile::servesOtherLiveApp(keys, myPID_) ? OtherUsersGateway::on
                                                                      : OtherUsersGateway::none);
    // Another app's status, running or ended: its routes, mode and errors are not this app's.
    if (StatusFile::namesOtherApp(keys, myPID_))
        keys.clear();
    // After keys.clear() each lookup finds nothing and the defaults below apply: mode "off", no
    // routes, no error. Another app's status thus resets the fields by the same path as a missing
    // file.
    auto get = [&keys](std::string_view key) { return StatusFile::value(keys, key); };
    std::string mode = get("mode").value_or("off");
    double heartbeat = parseHeartbeat(get("heartbeat"));
    lastHeartbeat_ = heartbeat;
    std::string error = get("error").value_or("");
    // Mode "off" outweighs the pid: a core that has reported its end counts as gone even if its
    // process lingers for a moment.
    processAlive_ = mode != "off" && StatusFile::pidAlive(get("pid"));

    setEgress(get("egress").value_or(""));
    setNatIfs(get("nat_ifs").value_or(""));
    setVpn(get("vpn") == "1");
    // The request file keeps the expectation visible while no core is running to report it.
    setVpnExpected(get("vpn_expected") == "1" || ctl_.has("vpn-expected"));
    setVia(StatusFile::parsePairs(get("via").value_or("")));
    setAllow(StatusFile::parseAllow(get("allow").value_or("")));
    setBadVia(StatusFile::parseWords(get("bad_via").value_or("")));
    setNoLan(error == "no_lan");

    // Only a live core's VPN is recorded; "vpn=1" left in a dead core's file is not proof enough.
    // The record is lasting, and the line above picks it up at the next reading.
    if (processAlive_ && vpn_)
        ctl_.expectVpn();
    // Filled by position, so the order must match the fields of PhaseReading. It carries both
    // clocks: monotonic time for the deadlines, wall-clock time for heartbeat and start attempt.
    PhaseReading reading{
        processAlive_,     mode,           heartbeat,     error,         clock_->monotonicNow(),
        clock_->unixNow(), startDeadline_, stopDeadline_, startAttempt_, diedInMode};
    applyDecision(decidePhase(reading), error);
}

// phaseFirst chooses whether listeners learn the phase before or after the busy state and the
// message; either way it is set once.
void GatewayModel::applyDecision(const PhaseDecision &decision, const std::string &error) {
    setLeftBehind(decision.leftBehind);
    if (decision.phaseFirst)
        setPhase(decision.phase);
    if (decision.endStop) {
        stopDeadline_.reset();
        setBusy(false);
    }
    // Both ends may come in one decision; the second setBusy(false) then finds the value unchanged
    // and emits nothing.
    if (decision.endStart) {
        startDeadline_.reset();
        setBusy(false);
    }
    switch (decision.message) {
    case PhaseDecision::Message::none:
        break;
    case PhaseDecision::Message::coreError:
        setMessage(Phrase::said([&] { return LaunchMessages::errorText(error); }));
        break;
    case PhaseDecision::Message::turnOnFailed:
        setMessage(Phrase::said([&] {
            return LaunchMessages::turnOnFailed() +
                   LaunchMessages::diagnostics(settings_.runDir, lastLaunch_);
        }));
        break;
    case PhaseDecision::Message::stopTimeout:
        // The message names a command to paste into a terminal: the path is quoted for the shell.
        setMessage(Phrase::said([&] { return L::gateway::errorTurnOffTimeout(cleanupScript()); }));
        break;
    }
    if (!decision.phaseFirst)
        setPhase(decision.phase);
}

// The first reading is announced even if the phase did not move, as lastPublicPhase_ is still
// empty. Later ones compare with the phase just before the reading, so "starting" set by turnOn is
// not announced here, but a reading that turns it into another phase is.
void GatewayModel::onPhaseChange(Phase before) {
    if (phase_ == before && lastPublicPhase_)
        return;
    lastPublicPhase_ = phase_;
    emit statusPhaseChanged(phase_);
}
