#include "setup/SetupEngine.h"

#include "devices/Validate.h"
#include "foundation/Localization.h"
#include "foundation/Sha256.h"
#include "foundation/Text.h"
#include "foundation/Texts.h"
#include "setup/SetupExplain.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <regex>
#include <thread>

double SetupEngine::defaultPollInterval = 3.0;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMinTimer = 30;
constexpr int kMaxTimer = 900;
constexpr double kKeyTestTimeout = 15;
constexpr double kOperationKeyTestTimeout = 20;
constexpr double kStepTimeout = 40;
constexpr double kSudoCheckTimeout = 25;
constexpr double kStatusTimeout = 15;
constexpr double kRollbackTimeout = 60;
constexpr int kMaxStatusPolls = 15;
// After an answer was lost, the computer's state is asked until it answers this many times in a row...
constexpr int kStatusTries = 3;
// ...or says this many times that the step whose answer was lost still runs.
constexpr int kBusyStatusTries = 20;
// The route check ends this long before the computer's own revert fires, so that confirm gets there first.
constexpr auto kConfirmReserve = std::chrono::seconds(10);
// A status poll is not started with less time than this left before that point.
constexpr double kMinPollWindow = 2;
constexpr double kMaxPollInterval = 600;
constexpr std::size_t kHashPrefix = 16;
// The helper's answers are a few dozen lines; more than this is a computer that writes without end.
constexpr std::size_t kStepMaxOutput = 4 * 1024 * 1024;
constexpr const char *kMask = "\u2022\u2022\u2022";
constexpr const char *kNoInput = "\u2014";

// Each title of `list` in every language, for the failure messages that name their step.
std::vector<Phrase> saidTitles(const std::function<std::vector<std::string>()> &list) {
    std::vector<Phrase> titles;
    for (std::size_t i = 0; i < list().size(); ++i)
        titles.push_back(Phrase::said([&] { return list()[i]; }));
    return titles;
}

bool isTransportFailure(int code) {
    return code == 9 || code == 15 || code == 255 || code == -1;
}

// Answer keys whose values are protocol words, numbers or addresses: read raw, so that masking a short
// password can never change them. Every other value is free text and leaves the engine masked.
bool isProtocolValue(const std::string &key, const std::string &value) {
    static const std::regex digits("[0-9]{1,6}");
    static const std::regex state("running|done|failed");
    static const std::regex quad("([0-9]{1,3}\\.){3}[0-9]{1,3}|");
    static const std::regex quads("(([0-9]{1,3}\\.){3}[0-9]{1,3})(,([0-9]{1,3}\\.){3}[0-9]{1,3})*|");
    if (key == "nm_active" || key == "gw_ping" || key == "sudo_nopasswd" || key == "via_gw" ||
        key == "backup" || key == "profiles_n")
        return std::regex_match(value, digits);
    if (key == "apply_state")
        return std::regex_match(value, state);
    if (key == "default_via")
        return std::regex_match(value, quad);
    if (key == "default_routes")
        return std::regex_match(value, quads);
    if (key == "restore")
        return value == "pending";
    if (key == "settings_back")
        return value == "0" || value == "1";
    return false;
}

bool validKey(const std::string &key) {
    if (key.find('\n') != std::string::npos)
        return false;
    return Text::startsWith(key, "ssh-ed25519 ") || Text::startsWith(key, "ssh-rsa ") ||
           Text::startsWith(key, "ecdsa-sha2-");
}

bool validPassword(std::string_view password) {
    return password.find_first_of(std::string_view("\n\r\0", 3)) == std::string_view::npos;
}

} // namespace

std::unique_ptr<SetupEngine> SetupEngine::create(std::string user, std::string host, std::string gw,
                                                 std::string password, int timer, std::string dns,
                                                 std::string script, std::optional<std::string> pubKey) {
    if (!Validate::isUser(user) || !Validate::isClientIP(host) || !Validate::isClientIP(gw))
        return nullptr;
    if (!Validate::isDNSList(dns) || timer < kMinTimer || timer > kMaxTimer)
        return nullptr;
    if (pubKey) {
        pubKey = std::string(Text::trimWhitespace(*pubKey));
        if (!validKey(*pubKey))
            return nullptr;
    }
    if (!validPassword(password))
        return nullptr;
    std::unique_ptr<SetupEngine> engine(new SetupEngine());
    engine->user_ = std::move(user);
    engine->host_ = std::move(host);
    engine->gw_ = std::move(gw);
    engine->dns_ = std::move(dns);
    engine->timer_ = timer;
    engine->password_ = std::move(password);
    engine->script_ = std::move(script);
    engine->pubKey_ = std::move(pubKey);
    engine->pollInterval = defaultPollInterval;
    return engine;
}

std::string SetupEngine::scriptHash() const {
    return Sha256::hex(script_);
}

// ---- steps ---------------------------------------------------------------------------------------

std::string SetupEngine::sudoForm() const {
    return passwordlessSudo ? "env LC_ALL=C sudo -n" : "env LC_ALL=C sudo -S -p ''";
}

// The helper reaches root only through these root shells (run by sudo as `/bin/sh -c`), never through a
// file the login can write: the helper comes on standard input (the last `size` bytes: a sudo password
// line that sudo did not read stays in front), is checked in a root-only folder and only then installed;
// every later run checks the installed file's hash and starts the very file it checked.
namespace {

const std::string kHelperFile = std::string("f=") + SetupEngine::kInstallPath + "; ";

std::string receiveHelper(const std::string &hash, std::size_t size) {
    return "d=$(mktemp -d) || exit 1; "
           "tail -c " +
           std::to_string(size) +
           " >\"$d/h\"; "
           "h=$(sha256sum <\"$d/h\"); "
           "if [ \"${h%% *}\" != " +
           hash +
           " ]; then "
           "rm -rf \"$d\"; "
           "echo \"corvane-setup: the helper did not arrive intact (SHA-256 mismatch); nothing was "
           "installed\" >&2; "
           "exit 1; "
           "fi; "
           "install -m 755 -o root -g root \"$d/h\" \"$f\" || { rm -rf \"$d\"; exit 1; }; ";
}

std::string checkInstalled(const std::string &hash) {
    return "exec 3<\"$f\"; "
           "h=$(sha256sum <&3); "
           "[ \"${h%% *}\" = " +
           hash +
           " ] || { "
           "echo \"corvane-setup: $f is not the helper of this version of Corvane (SHA-256 mismatch); it was "
           "not run\" >&2; "
           "exit 1; }; ";
}

constexpr const char *kRunChecked = "exec /bin/bash /dev/fd/3 \"$@\"";

std::string rootShell(const std::string &sudo, const std::string &script, const std::string &name) {
    return sudo + " /bin/sh -c '" + script + "' " + name;
}

std::string inputKind(bool passwordlessSudo, const char *what) {
    return passwordlessSudo ? what : std::string("sudo password, ") + what;
}

SSHCall privileged(std::string title, std::string remote, bool passwordlessSudo) {
    return {std::move(title), std::move(remote), false, true, passwordlessSudo ? kNoInput : "sudo password"};
}

} // namespace

std::string SetupEngine::helperCommand(const std::string &subcommand) const {
    return rootShell(sudoForm(), kHelperFile + checkInstalled(scriptHash()) + kRunChecked,
                     "corvane-setup " + subcommand);
}

SSHCall SetupEngine::keyTestCall() const {
    return {loc("setup.stepVerifyKey", "Verifying login from this computer"), "true", false, false, kNoInput};
}

SSHCall SetupEngine::preflightCall() const {
    return {loc("setup.stepPreflight", "Inspecting computer (read-only)"), "bash -s -- preflight --gw " + gw_,
            true, false, "setup script (stdin bash)"};
}

// Marked for password login: when this computer's key was refused, the check reaches the computer the
// way the inspection did (the key is authorized only later, by apply).
SSHCall SetupEngine::sudoCheckCall() const {
    return {loc("setup.stepCheckSudo", "Checking sudo password"), "env LC_ALL=C sudo -S -p '' true", true,
            true, "sudo password"};
}

// A file whose last line lacks its line feed gets one first, so the key never joins that line.
SSHCall SetupEngine::keyInstallCall() const {
    return {loc("setup.stepInstallKey", "Authorizing login from this computer"),
            "umask 077; mkdir -p ~/.ssh; k=$(cat); touch ~/.ssh/authorized_keys; "
            "[ -z \"$(tail -c 1 ~/.ssh/authorized_keys)\" ] || echo >> ~/.ssh/authorized_keys; "
            "grep -qxF \"$k\" ~/.ssh/authorized_keys || printf '%s\\n' \"$k\" >> ~/.ssh/authorized_keys",
            true, false, "public key"};
}

// Proves that the helper arrives intact through the login's shell before anything runs as root. Nothing
// is left in the login's home (a copy there would be the login's to change); the copy that earlier
// versions left is removed.
SSHCall SetupEngine::uploadCall() const {
    return {loc("setup.stepUpload", "Uploading setup helper"),
            "rm -f \"$HOME/.corvane-setup.sh\"; sha256sum | cut -d' ' -f1", false, false, "setup script"};
}

SSHCall SetupEngine::installCall() const {
    SSHCall call = privileged(loc("setup.stepInstall", "Installing setup helper"),
                              rootShell(sudoForm(),
                                        kHelperFile + receiveHelper(scriptHash(), script_.size()) +
                                            "rm -rf \"$d\"; h=$(sha256sum <\"$f\"); echo \"${h%% *}\"",
                                        "corvane-install"),
                              passwordlessSudo);
    call.stdinKind = inputKind(passwordlessSudo, "setup script");
    return call;
}

SSHCall SetupEngine::backupCall() const {
    return privileged(loc("setup.stepBackup", "Backing up current network settings"),
                      helperCommand("backup --gw " + gw_), passwordlessSudo);
}

SSHCall SetupEngine::applyCall() const {
    return privileged(
        L::setup::stepApply(timer_),
        helperCommand("apply --gw " + gw_ + " --dns '" + dns_ + "' --timer " + std::to_string(timer_)),
        passwordlessSudo);
}

SSHCall SetupEngine::statusCall() const {
    return privileged(loc("setup.stepStatus", "Checking that routing via this computer is active"),
                      helperCommand("status"), passwordlessSudo);
}

SSHCall SetupEngine::confirmCall() const {
    return privileged(loc("setup.stepConfirm", "Confirming setup"), helperCommand("confirm"),
                      passwordlessSudo);
}

// A computer set up by an earlier version has that version's helper: rollback brings this version's
// (checked like an install) rather than leave the computer routed here. A computer without any helper
// still fails as one that Corvane never set up.
SSHCall SetupEngine::rollbackCall() const {
    const std::string hash = scriptHash();
    const std::string replaceDiffering = "exec 3<\"$f\"; "
                                         "h=$(sha256sum <&3); "
                                         "if [ \"${h%% *}\" != " +
                                         hash + " ]; then " + receiveHelper(hash, script_.size()) +
                                         "exec 3<\"$d/h\"; "
                                         "rm -rf \"$d\"; "
                                         "fi; ";
    SSHCall call = privileged(
        loc("setup.stepRollback", "Restoring direct internet via router"),
        rootShell(sudoForm(), kHelperFile + replaceDiffering + kRunChecked, "corvane-setup rollback"),
        passwordlessSudo);
    call.stdinKind = inputKind(passwordlessSudo, "setup script");
    return call;
}

std::vector<std::string> SetupEngine::applyStepTitles() const {
    return {loc("setup.stepInstallKey", "Authorizing login from this computer"),
            loc("setup.stepVerifyKey", "Verifying login from this computer"),
            loc("setup.stepUpload", "Uploading setup helper"),
            loc("setup.stepInstall", "Installing setup helper"),
            loc("setup.stepBackup", "Backing up current network settings"),
            L::setup::stepApply(timer_),
            loc("setup.stepVerifyConnection", "Waiting for and verifying connection to this computer"),
            loc("setup.stepConfirm", "Confirming setup")};
}

std::vector<std::string> SetupEngine::rollbackStepTitles() const {
    return {loc("setup.stepVerifyKey", "Verifying login from this computer"),
            loc("setup.stepRollback", "Restoring direct internet via router"),
            loc("setup.stepVerifyRollback", "Verify connection remains active")};
}

// ---- the runner ----------------------------------------------------------------------------------

std::string SetupEngine::mask(std::string_view text) const {
    return Text::replaceAll(text, password_, kMask);
}

SetupEngine::Run SetupEngine::runStep(const SSHCall &call, const std::optional<std::string> &stdinData,
                                      bool forceKey, double timeout) const {
    bool withPassword = call.password && !useKey && !forceKey;
    std::map<std::string, std::string> env;
    if (withPassword) {
        auto askpass = SSHExec::askpassPath();
        if (!askpass) {
            SSHResult missing{-1, "",
                              loc("setup.errorMissingAskpass",
                                  "The application is missing askpass.sh — reinstall Corvane.")};
            return {missing, missing};
        }
        env["SSH_ASKPASS"] = *askpass;
        env["SSH_ASKPASS_REQUIRE"] = "force";
        env["CV_PW"] = password_;
    }
    // sudo -S reads the password line byte by byte; the rest of the input is the command's.
    std::optional<std::string> input = stdinData;
    if (call.sudo && !passwordlessSudo)
        input = password_ + "\n" + stdinData.value_or("");
    std::vector<std::string> args = SSHExec::options(withPassword);
    args.push_back(user_ + "@" + host_);
    args.push_back(call.remote);
    SSHResult raw = SSHExec::exec(args, env, input, timeout, kStepMaxOutput);
    SSHResult masked{raw.code, mask(raw.out), mask(raw.err)};
    return {std::move(raw), std::move(masked)};
}

SSHResult SetupEngine::run(const SSHCall &call, const std::optional<std::string> &stdinData, bool forceKey,
                           double timeout) const {
    return runStep(call, stdinData, forceKey, timeout).masked;
}

SetupError SetupEngine::stepError(const Phrase &title, const Run &run, bool keyAttempt) const {
    return {Phrase::said(
                [&] { return SetupExplain::failText(title.text(), run.raw, run.masked, keyAttempt, user_); }),
            SetupExplain::isSudoPasswordResult(run.raw),
            keyAttempt && SetupExplain::isKeyRejectedResult(run.raw, true)};
}

PreflightInfo SetupEngine::maskedInfo(const PreflightInfo &info) const {
    if (password_.empty())
        return info;
    PreflightInfo out;
    for (const auto &[key, value] : info.values)
        out.values[mask(key)] = isProtocolValue(key, value) ? value : mask(value);
    for (const auto &p : info.profiles)
        out.profiles.push_back({p.uuid, mask(p.name), mask(p.type), mask(p.dev), mask(p.reason)});
    return out;
}

void SetupEngine::pause() const {
    double seconds = pollIntervalSeconds();
    if (seconds > 0)
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

double SetupEngine::pollIntervalSeconds() const {
    if (!std::isfinite(pollInterval) || pollInterval < 0)
        return 0;
    return std::min(pollInterval, kMaxPollInterval);
}

// ---- operations ----------------------------------------------------------------------------------

SetupEngine::PreflightResult SetupEngine::preflight() {
    Run test = runStep(keyTestCall(), std::nullopt, true, kKeyTestTimeout);
    useKey = test.raw.code == 0;
    if (!useKey && password_.empty())
        return SetupError{
            Phrase::said([&] { return SetupExplain::explain(test.raw, test.masked, true, user_); }),
            SetupExplain::isSudoPasswordResult(test.raw), SetupExplain::isKeyRejectedResult(test.raw, true)};
    Run inspection = runStep(preflightCall(), script_, false, kStepTimeout);
    if (inspection.raw.code != 0)
        return SetupError{Phrase::said([&] {
                              return SetupExplain::explain(inspection.raw, inspection.masked, useKey, user_);
                          }),
                          SetupExplain::isSudoPasswordResult(inspection.raw),
                          SetupExplain::isKeyRejectedResult(inspection.raw, useKey)};
    PreflightInfo info = PreflightInfo::parse(inspection.raw.out);
    passwordlessSudo = useKey && info.value("sudo_nopasswd") == "1";
    return maskedInfo(info);
}

std::optional<Phrase> SetupEngine::checkSudoPassword() {
    if (passwordlessSudo || password_.empty())
        return std::nullopt;
    Run check = runStep(sudoCheckCall(), std::nullopt, false, kSudoCheckTimeout);
    if (check.raw.code == 0)
        return std::nullopt;
    return Phrase::said([&] {
        return SetupExplain::failText(loc("setup.stepCheckSudoTitle", "Sudo password"), check.raw,
                                      check.masked, false, std::nullopt);
    });
}

std::optional<SetupError> SetupEngine::precondition() const {
    if (passwordlessSudo || !password_.empty())
        return std::nullopt;
    return SetupError{Phrase::said([] {
                          return loc(
                              "setup.errorSudoPasswordNeeded",
                              "SSH key login succeeded, but this user needs a password to change network "
                              "settings (passwordless sudo is not configured). Enter the user's password "
                              "on the remote computer.");
                      }),
                      true, false};
}

std::optional<SetupError> SetupEngine::apply(const Progress &progress) {
    if (auto refused = precondition())
        return refused;
    const std::vector<Phrase> titles = saidTitles([this] { return applyStepTitles(); });
    progress(0, false);
    if (!useKey) {
        if (!pubKey_)
            return SetupError{Phrase::said([] {
                                  return loc("setup.errorMissingPubKey",
                                             "Could not find this computer's public SSH key. "
                                             "Create one with: ssh-keygen -t ed25519");
                              }),
                              false, false};
        Run install = runStep(keyInstallCall(), *pubKey_ + "\n", false, kStepTimeout);
        if (install.raw.code != 0)
            return stepError(titles[0], install, false);
    }
    progress(0, true);

    progress(1, false);
    Run test = runStep(keyTestCall(), std::nullopt, true, kOperationKeyTestTimeout);
    if (test.raw.code != 0)
        return stepError(titles[1], test, true);
    useKey = true;
    progress(1, true);

    const std::string hash = scriptHash();
    progress(2, false);
    Run upload = runStep(uploadCall(), script_, false, kStepTimeout);
    if (upload.raw.code != 0)
        return stepError(titles[2], upload, false);
    // Accepted when the output ends with the hash: a login banner or a chatty rc file may come first.
    if (!Text::endsWith(Text::trimWhitespace(upload.raw.out), hash))
        return SetupError{Phrase::said([&] { return L::setup::errorUploadHashMismatch(titles[2].text()); }),
                          false, false};
    progress(2, true);

    progress(3, false);
    Run install = runStep(installCall(), script_, false, kStepTimeout);
    if (install.raw.code != 0)
        return stepError(titles[3], install, false);
    if (!Text::endsWith(Text::trimWhitespace(install.raw.out), hash)) {
        std::string_view shown = Text::trimWhitespace(install.masked.out);
        return SetupError{
            Phrase::said([&] {
                std::string got = shown.empty()
                                      ? loc("setup.valueEmpty", "empty")
                                      : SetupExplain::prefixScalars(
                                            Text::trimBlanks(SetupExplain::lastLine(shown)), kHashPrefix) +
                                            "\u2026";
                return L::setup::errorInstallHashMismatch(titles[3].text(), hash.substr(0, kHashPrefix), got);
            }),
            false, false};
    }
    progress(3, true);

    progress(4, false);
    Run backup = runStep(backupCall(), std::nullopt, false, kStepTimeout);
    if (backup.raw.code != 0)
        return stepError(titles[4], backup, false);
    progress(4, true);

    progress(5, false);
    Run applied = runStep(applyCall(), std::nullopt, false, kStepTimeout);
    if (applied.raw.code != 0) {
        SetupError failed{Phrase::said([&] {
                              return L::setup::errorApplyFailed(
                                  titles[5].text(),
                                  SetupExplain::explain(applied.raw, applied.masked, false, std::nullopt));
                          }),
                          SetupExplain::isSudoPasswordResult(applied.raw), false};
        // A refused apply may have stopped an earlier one's restore, and one whose answer was lost may have
        // run: unless the rollback worked, the computer's status decides.
        if (runStep(rollbackCall(), script_, false, kStepTimeout).raw.code != 0) {
            std::optional<PreflightInfo> status = askStatus();
            failed.mayStillRouteHere = !status || !settingsBack(*status);
        }
        return failed;
    }
    auto revertAt = Clock::now() + std::chrono::seconds(timer_);
    progress(5, true);

    progress(6, false);
    if (auto unconfirmed = confirmRoute(revertAt))
        return unconfirmed;
    progress(6, true);

    progress(7, false);
    Run confirm = runStep(confirmCall(), std::nullopt, false, kStepTimeout);
    if (confirm.raw.code == 0) {
        progress(7, true);
        return std::nullopt;
    }
    SetupError failed = stepError(titles[7], confirm, false);
    if (!isTransportFailure(confirm.raw.code)) {
        // A refused confirm says what it did; whether the computer has its settings back, its status says.
        std::optional<PreflightInfo> status = askStatus();
        failed.mayStillRouteHere = !status || !settingsBack(*status);
        return failed;
    }
    // The answer was lost, not necessarily the confirm: the computer's own state decides.
    std::optional<bool> confirmed = askConfirmed();
    if (confirmed == true) {
        progress(7, true);
        return std::nullopt;
    }
    if (confirmed == false) {
        Run rollback = runStep(rollbackCall(), script_, false, kStepTimeout);
        if (rollback.raw.code == 0) {
            failed.message = Phrase::said([&] {
                return failed.message.text() + " " +
                       loc("setup.errorRollbackOkTail", "Original settings were restored.");
            });
            return failed;
        }
    }
    // Nobody knows what became of the computer: it may route through this computer for good.
    failed.message = Phrase::said([&] { return L::setup::errorConfirmUnknown(failed.message.text()); });
    failed.mayStillRouteHere = true;
    return failed;
}

// The helper's status, asked after an answer was lost; nothing when the computer does not answer, or
// when the step whose answer was lost still runs there after every try.
std::optional<PreflightInfo> SetupEngine::askStatus() {
    int unanswered = 0;
    for (int attempt = 0; attempt < kBusyStatusTries && unanswered < kStatusTries; ++attempt) {
        pause();
        Run status = runStep(statusCall(), std::nullopt, false, kStatusTimeout);
        if (status.raw.code != 0) {
            ++unanswered;
            continue;
        }
        PreflightInfo info = PreflightInfo::parse(status.raw.out);
        if (info.value("busy") != "1")
            return info;
    }
    return std::nullopt;
}

// Whether the computer holds a confirmed setup, as its helper's status says; nothing when it does not
// answer.
std::optional<bool> SetupEngine::askConfirmed() {
    std::optional<PreflightInfo> status = askStatus();
    if (!status)
        return std::nullopt;
    return status->value("confirmed") == "1";
}

// Whether the computer runs its own settings again, as its helper decides from what its devices run
// (routes, DNS servers, IPv6) against its backup. Anything else (no answer, an older answer) is "not back":
// the computer may still route through this computer.
bool SetupEngine::settingsBack(const PreflightInfo &status) {
    return status.value("settings_back") == "1";
}

// Whether a rollback took effect: the backup is retired only then, and the computer runs its own settings.
bool SetupEngine::isRestored(const PreflightInfo &status) {
    return status.value("backup") == "0" && settingsBack(status);
}

// The closing sentence of an unconfirmed route whose rollback failed or lost its answer: what the computer
// says of itself. Only an armed revert is promised, and until the computer says its settings are back it
// stays admitted (a restart of NetworkManager loses the revert).
SetupEngine::Unrestored SetupEngine::unrestoredOutcome(Clock::time_point revertAt) {
    std::optional<PreflightInfo> status = askStatus();
    if (status && isRestored(*status))
        return {
            Phrase::said([] { return loc("setup.errorRollbackOkTail", "Original settings were restored."); }),
            false};
    std::string revert = status ? status->value("revert") : "unknown";
    if (revert == "armed") {
        auto left = std::chrono::ceil<std::chrono::seconds>(revertAt - Clock::now()).count();
        return {Phrase::said([&] { return L::setup::errorRollbackAutoTail(std::max<int64_t>(left, 0)); }),
                !settingsBack(*status)};
    }
    if (revert == "unknown")
        return {Phrase::said([] {
                    return loc("setup.errorRevertUnknownTail",
                               "Whether the computer goes back to its previous settings is not known: it may "
                               "still route via this computer. It stays in \"My Computers\" and allowed "
                               "through this computer; once it can be reached, use \"Restore Direct "
                               "Internet…\" to give it back its own settings.");
                }),
                true};
    std::string via = status->value("default_via");
    if (!settingsBack(*status))
        return {Phrase::said([] {
                    return loc("setup.errorRevertGoneTail",
                               "The automatic revert is no longer armed and the computer does not have its "
                               "previous settings back: it may still route via this computer. It stays in "
                               "\"My Computers\" and allowed through this computer; use \"Restore Direct "
                               "Internet…\" to give it back its own settings.");
                }),
                true};
    return {Phrase::said([&] {
                return L::setup::errorRevertRanTail(via.empty() ? loc("setup.valueNone", "none") : via);
            }),
            false};
}

// Polls the helper's status until the computer routes through `gw`, it reports a failure, the polls
// run out, or the time left before the computer's own revert (at `revertAt`) is too short for another
// poll and confirm.
std::optional<SetupError> SetupEngine::confirmRoute(Clock::time_point revertAt) {
    const Clock::time_point deadline = revertAt - kConfirmReserve;
    PreflightInfo last;
    // What the computer last said, or why it did not answer.
    Phrase rawText;
    for (int poll = 0; poll < kMaxStatusPolls; ++poll) {
        double window =
            std::chrono::duration<double>(deadline - Clock::now()).count() - pollIntervalSeconds();
        if (window < kMinPollWindow)
            break;
        pause();
        Run status = runStep(statusCall(), std::nullopt, false, std::min(kStatusTimeout, window));
        if (status.raw.code != 0) {
            rawText = Phrase::said(
                [&] { return SetupExplain::explain(status.raw, status.masked, false, std::nullopt); });
            continue;
        }
        PreflightInfo info = PreflightInfo::parse(status.raw.out);
        last = maskedInfo(info);
        rawText = Phrase::verbatim(status.masked.out);
        std::string state = info.value("apply_state");
        if (state == "done" && info.value("default_via") == gw_)
            return std::nullopt;
        if (state == "failed")
            break;
    }
    Run rollback = runStep(rollbackCall(), script_, false, kStepTimeout);
    if (rollback.raw.code == 0)
        return SetupError{
            Phrase::said([&] { return confirmFailureMessage(last, gw_, rawText.text(), true, timer_); }),
            false, false};
    Unrestored outcome = unrestoredOutcome(revertAt);
    return SetupError{Phrase::said([&] {
                          return SetupExplain::confirmFailed(last, gw_, rawText.text(), outcome.tail.text());
                      }),
                      false, false, outcome.mayStillRouteHere};
}

std::optional<SetupError> SetupEngine::rollback(const Progress &progress) {
    if (auto refused = precondition())
        return refused;
    const std::vector<Phrase> titles = saidTitles([this] { return rollbackStepTitles(); });
    progress(0, false);
    Run test = runStep(keyTestCall(), std::nullopt, true, kOperationKeyTestTimeout);
    if (test.raw.code != 0)
        return stepError(titles[0], test, true);
    useKey = true;
    progress(0, true);

    progress(1, false);
    Run restore = runStep(rollbackCall(), script_, false, kRollbackTimeout);
    if (restore.raw.code != 0) {
        SetupError failed = stepError(titles[1], restore, false);
        if (!isTransportFailure(restore.raw.code))
            return failed;
        // The answer was lost, not necessarily the rollback (bringing a profile up again may cut the
        // link): the computer's own state decides.
        std::optional<PreflightInfo> status = askStatus();
        if (!status) {
            failed.message =
                Phrase::said([&] { return L::setup::errorRollbackUnknown(failed.message.text()); });
            failed.mayStillRouteHere = true;
            return failed;
        }
        if (!isRestored(*status)) {
            std::string via = status->value("default_via");
            failed.message = Phrase::said([&] {
                return L::setup::errorRollbackNotRestored(failed.message.text(),
                                                          via.empty() ? loc("setup.valueNone", "none") : via);
            });
            failed.mayStillRouteHere = !settingsBack(*status);
            return failed;
        }
    }
    progress(1, true);

    progress(2, false);
    pause();
    Run again = runStep(keyTestCall(), std::nullopt, true, kOperationKeyTestTimeout);
    if (again.raw.code != 0)
        return SetupError{Phrase::said([&] {
                              return L::setup::errorRollbackUnreachable(
                                  SetupExplain::explain(again.raw, again.masked, true, user_));
                          }),
                          false, false};
    progress(2, true);
    return std::nullopt;
}

// ---- the plan ------------------------------------------------------------------------------------

std::string SetupEngine::dryRun(bool rollback) const {
    std::vector<SSHCall> steps;
    if (rollback)
        steps = {keyTestCall(), rollbackCall()};
    else
        steps = {preflightCall(), keyInstallCall(), keyTestCall(), uploadCall(), installCall(),
                 backupCall(),    applyCall(),      statusCall(),  confirmCall()};
    std::vector<std::string> lines;
    int number = 1;
    for (const auto &step : steps) {
        lines.push_back(std::to_string(number++) + ". " + step.title);
        lines.push_back("   ssh " + Text::join(SSHExec::options(step.password), " ") + " " + user_ + "@" +
                        host_ + " " + step.remote);
        lines.push_back(std::string("   auth: ") +
                        (step.password && !useKey ? "password via SSH_ASKPASS" : "key") +
                        "; stdin: " + step.stdinKind);
    }
    return Text::join(lines, "\n");
}

// ---- progress for main-thread callers -------------------------------------------------------------

SetupEngine::Progress SetupEngine::queuedProgress(QObject *context, Progress handler) {
    QPointer<QObject> guard(context);
    return [guard, handler = std::move(handler)](int step, bool done) {
        // The application object lives on the main thread for the whole run; the guard is only read there.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, handler, step, done] {
                if (guard)
                    handler(step, done);
            },
            Qt::QueuedConnection);
    };
}
