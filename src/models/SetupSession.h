// One remote setup, rollback or adoption of one computer, from the first dialog to its end: finds a
// working login, inspects the computer, runs the setup engine with progress lines, and reports the
// outcome to the devices model. Lives on the main thread; the engine's SSH work runs on the I/O pool.
#pragma once

#include "foundation/Flow.h"
#include "foundation/Phrase.h"
#include "models/DeviceRuntime.h"
#include "models/DevicesModel.h"
#include "setup/SetupEngine.h"

#include <QObject>
#include <QPointer>
#include <QUuid>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class SetupSession : public QObject {
    Q_OBJECT

public:
    using Mode = SessionMode;
    enum class Stage { credentials, checking, review, running, done, failed };
    enum class StepState { pending, running, done, failed };
    struct Step {
        int id = 0;
        std::string title;
        StepState state = StepState::pending;
        bool operator==(const Step &) const = default;
    };

    // `owner` may be absent; the session never outlives a model that owns it.
    SetupSession(Mode mode, std::string ip, std::string user, std::string name,
                 std::optional<std::string> mac, std::vector<std::string> candidates, DevicesModel *owner,
                 QObject *parent = nullptr);
    ~SetupSession() override;

    // Fixed at creation.
    const QUuid &id() const { return id_; }
    Mode mode() const { return mode_; }
    const std::string &ip() const { return ip_; }
    const std::optional<std::string> &mac() const { return mac_; }
    const std::vector<std::string> &candidates() const { return candidates_; }

    // Published state. The sheet writes user, name and password; the UI self-test sets the others.
    const std::string &user() const { return user_; }
    void setUser(std::string v);
    const std::string &name() const { return name_; }
    void setName(std::string v);
    // The password's change signal carries nothing: the text is read from here only.
    const std::string &password() const { return password_; }
    void setPassword(std::string v);
    bool needsPassword() const { return needsPassword_; }
    void setNeedsPassword(bool v);
    bool loginUnknown() const { return loginUnknown_; }
    void setLoginUnknown(bool v);
    const std::optional<std::string> &authHint() const { return authHint_; }
    void setAuthHint(std::optional<std::string> v);
    Stage stage() const { return stage_; }
    void setStage(Stage v);
    const std::vector<Step> &steps() const { return steps_; }
    void setSteps(std::vector<Step> v);
    const std::optional<PreflightInfo> &info() const { return info_; }
    void setInfo(std::optional<PreflightInfo> v);
    // What went wrong, said in every language.
    const std::optional<Phrase> &error() const { return error_; }
    void setError(std::optional<Phrase> v);
    const std::optional<std::string> &doneText() const { return doneText_; }
    void setDoneText(std::optional<std::string> v);
    bool gatewayOff() const { return gatewayOff_; }
    void setGatewayOff(bool v);
    bool gatewayStarting() const { return gatewayStarting_; }
    void setGatewayStarting(bool v);
    bool canRetryWithPassword() const { return canRetryWithPassword_; }
    void setCanRetryWithPassword(bool v);

    bool didProbe() const { return didProbe_; }
    void setDidProbe(bool v) { didProbe_ = v; }
    // The devices model whose session this is; none once it is gone or for a session of its own.
    DevicesModel *owner() const { return owner_.data(); }

    // False while checking or running.
    bool canClose() const;
    // This computer's address on the computer's network: the snapshot's LAN holding it, the live LAN
    // holding it, the snapshot's primary LAN, the live primary LAN.
    std::optional<std::string> gatewayAddress() const;

    // Operations of the sheet; each does nothing when its guards do not hold.
    void probe();
    void connect();
    void start();
    void rollback();
    void adopt();
    void enableGateway();
    void backToCredentials();

    // The model closes or replaces the session: its password is wiped and its work is dropped.
    void retire();

    // The session part of --self-test-setup (main thread): the number of failed checks.
    static int runRollbackSelfTests();

signals:
    void passwordChanged();
    void stepsChanged();
    // After any published value changed (those above right after their own signal).
    void changed();

private:
    template <typename T> void publish(T &field, T value, void (SetupSession::*signal)() = nullptr);

    std::shared_ptr<SetupEngine> makeEngine();
    void refreshGateway();
    void mark(uint64_t run, int index, bool done);
    void finish(Stage stage);
    void publishActivity();
    void applyProbe(SetupEngine &engine, const PreflightInfo &info);
    void fail(Phrase message);
    void clearPassword();
    std::vector<Step> pendingSteps(const std::vector<std::string> &titles) const;
    SetupEngine::Progress progressRelay(uint64_t run);
    Device deviceRecord(bool viaApp) const;

    Flow probeUsers(std::vector<std::string> logins, uint64_t op);
    Flow connectFlow(std::shared_ptr<SetupEngine> engine, uint64_t op);
    void runApply(std::shared_ptr<SetupEngine> engine, uint64_t op);
    Flow applyFlow(std::shared_ptr<SetupEngine> engine, uint64_t op);
    Flow rollbackFlow(std::shared_ptr<SetupEngine> engine, bool inspect, uint64_t op);
    // Waits for the gateway turned on from the sheet to route, or for its turn-on to end without it.
    Flow gatewayWait();

    QUuid id_ = QUuid::createUuid();
    Mode mode_;
    std::string ip_;
    std::optional<std::string> mac_;
    std::vector<std::string> candidates_;

    std::string user_;
    std::string name_;
    std::string password_;
    bool needsPassword_ = false;
    bool loginUnknown_ = false;
    std::optional<std::string> authHint_;
    Stage stage_ = Stage::credentials;
    std::vector<Step> steps_;
    std::optional<PreflightInfo> info_;
    std::optional<Phrase> error_;
    std::optional<std::string> doneText_;
    bool gatewayOff_ = false;
    bool gatewayStarting_ = false;
    bool canRetryWithPassword_ = false;

    bool didProbe_ = false;
    bool errorIsGatewayOff_ = false;
    QPointer<DevicesModel> owner_;
    std::shared_ptr<SetupEngine> engine_;
    std::optional<std::string> probedUser_;
    // Counts the operations that wait (probe, connect, runs): a result is applied only by the operation
    // that is still the latest, and never after the session was retired.
    uint64_t op_ = 0;
    bool retired_ = false;
};
