// Settings, control directory, launch and stop, and the status reading of the gateway model.
#include "gateway/GatewayModel.h"

#include "foundation/Localization.h"
#include "foundation/Proc.h"
#include "foundation/Sha256.h"
#include "foundation/Text.h"
#include "foundation/Texts.h"
#include "gateway/BundledCore.h"
#include "gateway/StatusFile.h"
#include "platform/Bundle.h"
#include "platform/Elevation.h"
#include "platform/Files.h"
#include "platform/LoginItem.h"
#include "platform/Opener.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QGuiApplication>
#include <QStandardPaths>
#include <QTimer>

#include <cctype>
#include <charconv>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto kStatusPollInterval = std::chrono::milliseconds(1000);
constexpr auto kAutoStartDelay = std::chrono::milliseconds(700);
constexpr auto kPromptWindow = std::chrono::seconds(600);
constexpr auto kStartWindow = std::chrono::seconds(15);
constexpr auto kStopWindow = std::chrono::seconds(10);
constexpr double kStaleAfterSeconds = 8.0;
constexpr std::size_t kMaxScriptBytes = 16 * 1024 * 1024;
constexpr std::size_t kMaxDiagnosticBytes = 64 * 1024;

bool exists(const std::string &path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Request files are empty; only their presence counts, so every result is ignored.
void createEmpty(const std::string &path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd >= 0)
        ::close(fd);
}

void removeFile(const std::string &path) {
    ::unlink(path.c_str());
}

std::string defaultBaseDir() {
    QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty())
        data = QDir::homePath() + "/.local/share";
    return (data + "/Corvane").toStdString();
}

// First n non-empty lines of a UTF-8 file; an unreadable file gives nothing.
std::string head(const std::string &path, std::size_t n) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return {};
    std::string text(kMaxDiagnosticBytes, '\0');
    ssize_t got = ::read(fd, text.data(), text.size());
    ::close(fd);
    if (got <= 0)
        return {};
    text.resize(static_cast<std::size_t>(got));
    if (text.size() == kMaxDiagnosticBytes) // the last line may be cut mid-character
        text.resize(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n'));
    if (!Text::isValidUtf8(text))
        return {};
    std::string out;
    std::size_t count = 0;
    for (std::string_view line : Text::words(text, '\n')) {
        if (count++ == n)
            break;
        if (!out.empty())
            out += '\n';
        out += line;
    }
    return out;
}

double parseHeartbeat(const std::optional<std::string> &text) {
    if (!text || text->empty())
        return 0;
    std::string_view s = *text;
    if (s.front() == '+')
        s.remove_prefix(1);
    double value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size())
        return 0;
    return value;
}

bool isLowerHex64(const std::string &hash) {
    if (hash.size() != 64)
        return false;
    for (char c : hash)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

bool hasControlCharacters(const std::string &text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f)
            return true;
    return false;
}

// A value between single quotes for the shell, without the outer quotes.
std::string singleQuoteInner(const std::string &value) {
    std::string out;
    for (char c : value) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out;
}

std::string genericTurnOnError() {
    return loc("gateway.errorTurnOnGeneric", "Could not turn on Corvane.");
}

} // namespace

std::string bundledCoreScriptHash() {
    return kBundledCoreSha256;
}

// --- construction and settings ---

GatewayModel::GatewayModel(std::optional<std::string> testBase, Settings settings,
                           std::shared_ptr<Clock> clock, QObject *parent)
    : QObject(parent), settings_(std::move(settings)), clock_(clock ? std::move(clock) : Clock::system()),
      production_(!testBase) {
    launchAtLogin_ = LoginItem::isEnabled();
    myPID_ = static_cast<int32_t>(::getpid());

    baseDir_ = testBase ? *testBase : defaultBaseDir();
    ctlDir_ = baseDir_ + "/ctl";

    std::error_code ec;
    fs::create_directories(ctlDir_, ec);
    ::chmod(baseDir_.c_str(), 0700);
    ::chmod(ctlDir_.c_str(), 0700);

    if (production_) {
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

    if (auto *gui = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        connect(gui, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive)
                readLoginItem();
        });

    if (autoStart_ && !processAlive_)
        QTimer::singleShot(kAutoStartDelay, this, [this] { turnOn(); });
}

GatewayModel::~GatewayModel() = default;

template <typename T>
void GatewayModel::publish(T &field, T value, void (GatewayModel::*signal)(), Announce when) {
    if (when == Announce::OnChange && field == value)
        return;
    field = std::move(value);
    emit(this->*signal)();
    emit changed();
}

void GatewayModel::setPhase(Phase v) {
    publish(phase_, v, &GatewayModel::phaseChanged);
}
void GatewayModel::setEgress(std::string v) {
    publish(egress_, std::move(v), &GatewayModel::egressChanged);
}
void GatewayModel::setNatIfs(std::string v) {
    publish(natIfs_, std::move(v), &GatewayModel::natIfsChanged);
}
void GatewayModel::setVpn(bool v) {
    publish(vpn_, v, &GatewayModel::vpnChanged);
}
void GatewayModel::setVpnExpected(bool v) {
    publish(vpnExpected_, v, &GatewayModel::vpnExpectedChanged);
}
void GatewayModel::setVia(std::map<std::string, std::string> v) {
    publish(via_, std::move(v), &GatewayModel::viaChanged);
}
void GatewayModel::setBadVia(std::set<std::string> v) {
    publish(badVia_, std::move(v), &GatewayModel::badViaChanged);
}
void GatewayModel::setAllow(std::map<std::string, std::string> v) {
    publish(allow_, std::move(v), &GatewayModel::allowChanged);
}
void GatewayModel::setNoLan(bool v) {
    publish(noLan_, v, &GatewayModel::noLanChanged);
}
void GatewayModel::setBusy(bool v) {
    publish(busy_, v, &GatewayModel::busyChanged);
}
void GatewayModel::setMessage(std::optional<std::string> v) {
    publish(message_, std::move(v), &GatewayModel::messageChanged);
}

void GatewayModel::setKillSwitch(bool on) {
    publish(killSwitch_, on, &GatewayModel::killSwitchChanged);
    UserDefaults::setBool("killSwitch", on);
    syncKillSwitchFile();
}

void GatewayModel::setAutoStart(bool on) {
    publish(autoStart_, on, &GatewayModel::autoStartChanged);
    UserDefaults::setBool("autoStart", on);
}

void GatewayModel::setKeepInMenuBar(bool on) {
    publish(keepInMenuBar_, on, &GatewayModel::keepInMenuBarChanged);
    UserDefaults::setBool("keepInMenuBar", on);
}

void GatewayModel::setLaunchAtLogin(bool on) {
    auto error = on ? LoginItem::registerApp(Bundle::executablePath()) : LoginItem::unregisterApp();
    if (error)
        setMessage(L::gateway::errorLaunchAtLogin(*error));
    publish(launchAtLogin_, LoginItem::isEnabled(), &GatewayModel::launchAtLoginChanged, Announce::Always);
}

void GatewayModel::readLoginItem() {
    publish(launchAtLogin_, LoginItem::isEnabled(), &GatewayModel::launchAtLoginChanged);
}

std::string GatewayModel::ctlFile(const char *name) const {
    return ctlDir_ + "/" + name;
}

void GatewayModel::syncKillSwitchFile() {
    std::string path = ctlFile("killswitch-off");
    if (killSwitch_) {
        removeFile(path);
        return;
    }
    if (!exists(path))
        createEmpty(path);
}

void GatewayModel::migrateVpnPolicy(const std::string &base) {
    std::string marker = base + "/.vpn-policy-migrated";
    if (exists(marker))
        return;
    std::string expected = ctlFile("vpn-expected");
    if (exists(base + "/devices.json") && !exists(expected))
        createEmpty(expected);
    createEmpty(marker);
}

// --- display ---

bool GatewayModel::isOn(Phase phase) {
    return phase != Phase::off && phase != Phase::stopping;
}

std::string GatewayModel::subtitle() const {
    switch (phase_) {
    case Phase::off:
        return loc("gateway.descOff", "Devices are not currently routing through this Mac");
    case Phase::starting:
        return loc("gateway.descStarting",
                   "Starting gateway on this Mac. Administrator password may be required.");
    case Phase::vpn:
        return loc("gateway.descRunningVpn", "Devices are accessing the internet through this Mac's VPN");
    case Phase::blocked:
        return loc("gateway.descBlockedNoVpn",
                   "VPN disconnected on this Mac, so device internet is blocked to prevent bypassing VPN.");
    case Phase::direct:
        if (vpnExpected_)
            return loc(
                "gateway.descUnprotectedNoVpn",
                "VPN is not connected on this Mac. Devices are accessing the internet directly without VPN.");
        return loc("gateway.descRunningDirect",
                   "No VPN on this Mac: devices share the same internet connection as this Mac.");
    case Phase::stopping:
        return loc("gateway.descStopping", "Turning off gateway on this Mac");
    case Phase::stale:
        return loc("gateway.descError", "Gateway service is not responding. Open the log or restart.");
    }
    return {};
}

std::string GatewayModel::iconName() const {
    switch (phase_) {
    case Phase::off:
        return "network.slash";
    case Phase::starting:
    case Phase::stopping:
        return "hourglass";
    case Phase::vpn:
        return "checkmark.shield.fill";
    case Phase::blocked:
        return "exclamationmark.shield.fill";
    case Phase::direct:
        return vpnExpected_ ? "shield.slash" : "checkmark.circle.fill";
    case Phase::stale:
        return "exclamationmark.triangle.fill";
    }
    return {};
}

GatewayModel::Colour GatewayModel::iconColor() const {
    switch (phase_) {
    case Phase::vpn:
        return Colour::systemGreen;
    case Phase::blocked:
    case Phase::stale:
        return Colour::systemOrange;
    case Phase::direct:
        return vpnExpected_ ? Colour::systemRed : Colour::systemGreen;
    default:
        return Colour::secondaryLabel;
    }
}

std::string GatewayModel::vpnLine() const {
    if (!isOn())
        return "—";
    if (vpn_)
        return loc("gateway.vpnConnected", "connected");
    if (!vpnExpected_)
        return loc("gateway.vpnNoneUnused", "none (not used)");
    if (killSwitch_)
        return loc("gateway.vpnDisconnectedBlocked", "disconnected — device internet blocked");
    return loc("gateway.vpnDisconnectedDirect", "disconnected — devices routing without VPN");
}

// --- launch and stop ---

std::optional<std::string> GatewayModel::scriptPath() const {
    if (settings_.scriptPath)
        return settings_.scriptPath;
    return Bundle::resourcePath("gateway-core", "sh");
}

std::string GatewayModel::singleQuoted(const std::string &value) {
    return "'" + singleQuoteInner(value) + "'";
}

std::string GatewayModel::launchCommand(const std::string &script, const std::string &hash, int32_t pid,
                                        const std::string &ctl, const std::string &runDir) {
    // Runs as root. Whatever stands at the copy's name or at the log is removed before either is
    // written, so a planted link cannot redirect a root write.
    const std::vector<std::string> parts = {
        "umask 022",
        "D=" + singleQuoted(runDir),
        "L=\"$D/launch.log\"",
        "[ -L \"$D\" ] && /bin/rm -f \"$D\"",
        "/bin/mkdir -p \"$D\" && /bin/chmod 755 \"$D\" && /bin/chown -h root:root \"$D\" || exit 1",
        "/bin/rm -rf \"$D/gateway-core.sh.new\" \"$L\" || exit 1",
        // clang-format off
        "{ if /bin/cp " + singleQuoted(script) +
            " \"$D/gateway-core.sh.new\" && [ \"$(/usr/bin/sha256sum \"$D/gateway-core.sh.new\" | /usr/bin/cut -d' ' -f1)\" = " +
            singleQuoted(hash) +
            " ]; then /bin/chmod 755 \"$D/gateway-core.sh.new\" && /bin/mv -f \"$D/gateway-core.sh.new\" \"$D/gateway-core.sh\""
            " && /bin/bash \"$D/gateway-core.sh\" launch " + std::to_string(pid) + " " + singleQuoted(ctl) +
            "; else echo 'gateway-core.sh copy failed SHA-256 verification — launch aborted'; false; fi; } > \"$L\" 2>&1",
        // clang-format on
        "rc=$?",
        "/bin/chmod 644 \"$L\"",
        "exit $rc",
    };
    return Text::join(parts, "; ");
}

std::string GatewayModel::errorText(const std::string &code) {
    if (code == "start_failed")
        return loc("gateway.errorTurnOnCheckLog", "Could not turn on Corvane — open the log for details.");
    if (code == "bad_app_pid")
        return loc("gateway.errorInvalidPid", "Could not start: invalid application PID.");
    return L::gateway::errorTurnOnDetails(code);
}

std::string GatewayModel::diagnostics(const std::string &runDir) {
    std::string launchLog = runDir + "/launch.log";
    std::string launch = head(launchLog, 8);
    std::string core = head(runDir + "/core.out", 4);
    std::string out;
    if (!launch.empty())
        out += loc("gateway.diagLaunchHeader", "\n— launch:\n") + launch;
    if (!core.empty())
        out += loc("gateway.diagCoreHeader", "\n— service process:\n") + core;
    if (out.empty())
        return L::gateway::diagNoOutput(launchLog);
    return out;
}

std::optional<std::string> GatewayModel::refuseLaunch(const std::string &script,
                                                      const std::string &hash) const {
    // clang-format off
    if (hash != settings_.recordedScriptHash)
        return loc("gateway.errorScriptModified", "gateway-core.sh in the app bundle is not the one this version of Corvane was built with. Reinstall Corvane.");
    if (hasControlCharacters(script) || hasControlCharacters(ctlDir_) || hasControlCharacters(settings_.runDir))
        return loc("gateway.errorUnsafePath", "Could not turn on Corvane: the path of the app or of its data folder contains control characters.");
    // clang-format on
    if (!isLowerHex64(hash))
        return genericTurnOnError();
    if (myPID_ <= 1)
        return loc("gateway.errorInvalidPid", "Could not start: invalid application PID.");
    return std::nullopt;
}

void GatewayModel::turnOn() {
    if (busy_ || processAlive_)
        return;
    setMessage(std::nullopt);
    std::optional<std::string> script = scriptPath();
    std::optional<std::string> content =
        script ? Files::readRegular(*script, kMaxScriptBytes, Files::Links::Follow) : std::nullopt;
    if (!content) {
        setMessage(loc("gateway.errorMissingScript",
                       "App bundle is missing gateway-core.sh — rebuild with build.sh"));
        return;
    }
    std::string hash = Sha256::hex(*content);
    if (auto refusal = refuseLaunch(*script, hash)) {
        setMessage(*refusal);
        return;
    }
    removeFile(ctlFile("stop"));
    syncKillSwitchFile();
    setBusy(true);
    setPhase(Phase::starting);
    startAttempt_ = clock_->unixNow() - 1.0;
    startDeadline_ = clock_->monotonicNow() + kPromptWindow;
    std::string command = launchCommand(*script, hash, myPID_, ctlDir_, settings_.runDir);
    runPrompt(settings_.promptProgram, std::move(command), ++launch_);
}

Flow GatewayModel::runPrompt(std::vector<std::string> promptProgram, std::string command, uint64_t launch) {
    std::vector<std::string> argv = Elevation::argv(promptProgram, command);
    std::string program = argv.front();
    argv.erase(argv.begin());
    // No time limit: the dialog may stay open as long as the user leaves it.
    ProcResult result = co_await Proc::runAsync(std::move(program), std::move(argv), std::nullopt);
    finishPrompt(launch, result.code, result.output);
}

void GatewayModel::finishPrompt(uint64_t launch, int code, const std::string &output) {
    // A turn-off while the prompt was still returning already decided the phase; a late answer must
    // not reopen the start window (the model would show "starting" after the stop).
    if (launch != launch_) {
        emit promptFinished(code);
        return;
    }
    if (code == 0) {
        startDeadline_ = clock_->monotonicNow() + kStartWindow;
        emit promptFinished(code);
        return;
    }
    startDeadline_.reset();
    publish(busy_, false, &GatewayModel::busyChanged, Announce::Always);
    publish(phase_, Phase::off, &GatewayModel::phaseChanged, Announce::Always);
    if (Elevation::classify(code) == Elevation::Outcome::Cancelled) {
        setMessage(loc("gateway.cancelled", "Cancelled."));
    } else {
        std::string text = genericTurnOnError();
        std::string_view trimmed = Text::trimWhitespace(output);
        if (!trimmed.empty())
            text += "\n" + std::string(trimmed);
        setMessage(text + diagnostics(settings_.runDir));
    }
    emit promptFinished(code);
}

void GatewayModel::turnOff() {
    ++launch_;
    setMessage(std::nullopt);
    startDeadline_.reset();
    createEmpty(ctlFile("stop"));
    if (processAlive_) {
        publish(busy_, true, &GatewayModel::busyChanged, Announce::Always);
        publish(phase_, Phase::stopping, &GatewayModel::phaseChanged, Announce::Always);
        stopDeadline_ = clock_->monotonicNow() + kStopWindow;
        return;
    }
    publish(busy_, false, &GatewayModel::busyChanged, Announce::Always);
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
    return StatusFile::coreAlive(StatusFile::parse(StatusFile::read(statusPath)));
}

void GatewayModel::openLog() const {
    Opener::open(settings_.logPath);
}

void GatewayModel::refreshStatus() {
    std::optional<std::string> text = StatusFile::read(settings_.statusPath);
    // Nothing changed and nothing pending: the common case, once a second for the app's whole life.
    if (didReadStatus_ && text == lastStatusRaw_ && !processAlive_ && !startDeadline_ && !stopDeadline_)
        return;
    didReadStatus_ = true;
    Phase phaseBefore = phase_;
    std::string egressBefore = egress_;
    std::string natIfsBefore = natIfs_;
    applyStatus(text);
    lastStatusRaw_ = std::move(text);

    onPhaseChange(phaseBefore);
    if ((egress_ != egressBefore || natIfs_ != natIfsBefore) && onNetworkChange)
        onNetworkChange();
}

void GatewayModel::applyStatus(const std::optional<std::string> &text) {
    StatusFile::Keys keys = StatusFile::parse(text);
    auto get = [&keys](std::string_view key) { return StatusFile::value(keys, key); };
    std::string mode = get("mode").value_or("off");
    double heartbeat = parseHeartbeat(get("heartbeat"));
    lastHeartbeat_ = heartbeat;
    std::string error = get("error").value_or("");
    processAlive_ = mode != "off" && StatusFile::pidAlive(get("pid"));

    setEgress(get("egress").value_or(""));
    setNatIfs(get("nat_ifs").value_or(""));
    setVpn(get("vpn") == "1");
    setVpnExpected(get("vpn_expected") == "1" || exists(ctlFile("vpn-expected")));
    setVia(StatusFile::parsePairs(get("via").value_or("")));
    setAllow(StatusFile::parseAllow(get("allow").value_or("")));
    setBadVia(StatusFile::parseWords(get("bad_via").value_or("")));
    setNoLan(error == "no_lan");

    derivePhase(mode, heartbeat, error);
}

void GatewayModel::derivePhase(const std::string &mode, double heartbeat, const std::string &error) {
    const Clock::TimePoint now = clock_->monotonicNow();
    if (processAlive_) {
        std::string expected = ctlFile("vpn-expected");
        if (vpn_ && !exists(expected))
            createEmpty(expected);
        if (!stopDeadline_) {
            Phase next = Phase::starting;
            if (clock_->unixNow() - heartbeat > kStaleAfterSeconds)
                next = Phase::stale;
            else if (mode == "vpn")
                next = Phase::vpn;
            else if (mode == "blocked")
                next = Phase::blocked;
            else if (mode == "direct")
                next = Phase::direct;
            setPhase(next);
            if (next != Phase::starting) {
                startDeadline_.reset();
                setBusy(false);
            }
            return;
        }
        setPhase(Phase::stopping);
        if (now > *stopDeadline_) {
            stopDeadline_.reset();
            setBusy(false);
            // The message names a command to paste into a terminal: the path is quoted for the shell.
            setMessage(
                L::gateway::errorTurnOffTimeout(singleQuoteInner(scriptPath().value_or("gateway-core.sh"))));
        }
        return;
    }

    if (stopDeadline_) {
        stopDeadline_.reset();
        setBusy(false);
    }
    if (startDeadline_) {
        bool freshError = heartbeat >= startAttempt_ && !error.empty() && error != "no_lan";
        if (!freshError && now < *startDeadline_) {
            setPhase(Phase::starting);
            return;
        }
        startDeadline_.reset();
        setBusy(false);
        setMessage(freshError ? errorText(error) : genericTurnOnError() + diagnostics(settings_.runDir));
    }
    setPhase(Phase::off);
}

void GatewayModel::onPhaseChange(Phase before) {
    if (phase_ == before && lastPublicPhase_)
        return;
    lastPublicPhase_ = phase_;
    if (onPhase)
        onPhase(phase_);
}
