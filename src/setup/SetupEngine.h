// The remote setup engine: inspects, configures, confirms and rolls back one Linux computer over SSH
// through the uploaded setup helper. One engine stands for one computer and one login.
//
// Operations block while the SSH client runs: call them on the I/O pool (IoPool::run), never on the
// main thread. One engine runs one operation at a time; callers change useKey, passwordlessSudo and
// pollInterval only between operations.
#pragma once

#include "foundation/SSHExec.h"
#include "setup/SetupTypes.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

class QObject;

class SetupEngine {
public:
    // Progress of apply and rollback: (step index from 0, done). Called on the operation's thread.
    using Progress = std::function<void(int step, bool done)>;
    using PreflightResult = std::variant<PreflightInfo, SetupError>;

    static constexpr const char *kInstallPath = "/usr/local/sbin/corvane-setup";

    // Process-wide pause before each status poll (seconds); each new engine copies it.
    static double defaultPollInterval;

    // No engine when a rule fails: login, both addresses, DNS list, timer 30-900, the key (one line
    // starting "ssh-ed25519 ", "ssh-rsa " or "ecdsa-sha2-"; stored trimmed), and a password with a line
    // feed, carriage return or NUL (it could not be handed to sudo or askpass as one line).
    static std::unique_ptr<SetupEngine> create(std::string user, std::string host, std::string gw,
                                               std::string password, int timer, std::string dns,
                                               std::string script, std::optional<std::string> pubKey);

    const std::string &user() const { return user_; }
    const std::string &host() const { return host_; }
    const std::string &gw() const { return gw_; }
    const std::string &dns() const { return dns_; }
    int timer() const { return timer_; }
    const std::string &password() const { return password_; }
    const std::string &script() const { return script_; }
    const std::optional<std::string> &pubKey() const { return pubKey_; }

    bool useKey = false;           // key login is known to work
    bool passwordlessSudo = false; // sudo works without a password for the login
    double pollInterval;           // seconds before each status poll of apply and rollback's last check

    // SHA-256 of the helper script, lower-case hex.
    std::string scriptHash() const;

    // The remote steps (built afresh: titles follow the language, sudo forms passwordlessSudo).
    SSHCall keyTestCall() const;
    SSHCall preflightCall() const;
    SSHCall sudoCheckCall() const;
    SSHCall keyInstallCall() const;
    SSHCall uploadCall() const;
    SSHCall installCall() const;
    SSHCall backupCall() const;
    SSHCall applyCall() const;
    SSHCall statusCall() const;
    SSHCall confirmCall() const;
    SSHCall rollbackCall() const;

    // One step; the password is masked in what comes back ("•••").
    SSHResult run(const SSHCall &call, const std::optional<std::string> &stdinData, bool forceKey,
                  double timeout) const;

    // Read-only inspection; updates useKey and, on success, passwordlessSudo.
    PreflightResult preflight();
    // Nothing when the sudo password is fine or not needed, else the message for the user.
    std::optional<Phrase> checkSudoPassword();
    // Nothing on success.
    std::optional<SetupError> apply(const Progress &progress);
    std::optional<SetupError> rollback(const Progress &progress);

    std::vector<std::string> applyStepTitles() const;
    std::vector<std::string> rollbackStepTitles() const;

    // The numbered SSH calls of apply (or rollback) with their exact commands; never the password.
    std::string dryRun(bool rollback) const;

    // Failure explanation (pure).
    static std::string explain(const SSHResult &result, bool keyAttempt,
                               const std::optional<std::string> &user);
    static std::string failText(const std::string &title, const SSHResult &result, bool keyAttempt,
                                const std::optional<std::string> &user);
    static bool isSudoPasswordResult(const SSHResult &result);
    static bool isKeyRejectedResult(const SSHResult &result, bool keyAttempt);
    static std::string confirmFailureMessage(const PreflightInfo &info, const std::string &gw,
                                             const std::string &raw, bool rollbackOK, int timer);

    // A progress handler for a caller on the main thread: each report is queued to the main thread and
    // handed to `handler` there, unless `context` (a main-thread object) has been destroyed by then.
    static Progress queuedProgress(QObject *context, Progress handler);

    // The --self-test-setup mode (main thread); `sessionChecks` (the setup session's part, which lives in a
    // layer above) runs after the engine's cases and returns its number of failures.
    static int runSelfTests(const std::function<int()> &sessionChecks = {});

private:
    SetupEngine() = default;

    // A step's outcome as the computer gave it, and the same with the password masked.
    struct Run {
        SSHResult raw;
        SSHResult masked;
    };
    Run runStep(const SSHCall &call, const std::optional<std::string> &stdinData, bool forceKey,
                double timeout) const;
    std::string mask(std::string_view text) const;
    SetupError stepError(const Phrase &title, const Run &run, bool keyAttempt) const;
    std::string sudoForm() const;
    std::string helperCommand(const std::string &subcommand) const;
    PreflightInfo maskedInfo(const PreflightInfo &info) const;
    double pollIntervalSeconds() const;
    void pause() const;
    std::optional<SetupError> precondition() const;
    std::optional<SetupError> confirmRoute(std::chrono::steady_clock::time_point revertAt);
    std::optional<PreflightInfo> askStatus();
    std::optional<bool> askConfirmed();
    static bool settingsBack(const PreflightInfo &status);
    static bool isRestored(const PreflightInfo &status);
    struct Unrestored {
        Phrase tail;
        bool mayStillRouteHere = false;
    };
    Unrestored unrestoredOutcome(std::chrono::steady_clock::time_point revertAt);

    std::string user_;
    std::string host_;
    std::string gw_;
    std::string dns_;
    int timer_ = 180;
    std::string password_;
    std::string script_;
    std::optional<std::string> pubKey_;
};
