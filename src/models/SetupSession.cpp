// A setup session: building the engine, the login probe and connecting, the runs of setup and rollback,
// adoption, turning the gateway on from the sheet, and publishing the outcome.
#include "models/SetupSession.h"

#include "devices/ClientsFile.h"
#include "devices/Validate.h"
#include "foundation/Localization.h"
#include "foundation/Text.h"
#include "foundation/Texts.h"
#include "networks/Ipv4.h"
#include "platform/Bundle.h"
#include "platform/Files.h"

#include <QCoreApplication>

#include <algorithm>

namespace {

constexpr int kRollbackTimer = 180;
constexpr const char *kDNS = "1.1.1.1 9.9.9.9";
// Size limits given to readText: 1 MiB for the setup script and 64 KiB for a public key.
constexpr std::size_t kMaxScriptBytes = 1024 * 1024;
constexpr std::size_t kMaxKeyBytes = 64 * 1024;

// Symbolic links are followed. An absent result is what makeEngine treats as a missing file.
std::optional<std::string> readText(const std::string &path, std::size_t limit) {
    return Files::readRegular(path, limit, Files::Links::Follow);
}

// Overwrites the text's bytes before it is emptied, so a password does not linger in freed memory.
void wipe(std::string &secret) {
    // The overwrite has to come before clear(), which drops the length and would leave nothing to
    // fill.
    std::fill(secret.begin(), secret.end(), '\0');
    secret.clear();
}

Phrase gatewayOffText() {
    return Phrase::said([] {
        return loc("devices.errorGatewayOff",
                   "Gateway on this computer is currently off. Turn it on (button below or the switch under "
                   "\"This Computer\"), then click \"Connect\" again — otherwise setup will roll back.");
    });
}

Phrase notAdmittedText() {
    return Phrase::said([] {
        return loc("devices.errorGatewayNotAdmitted",
                   "The gateway on this computer is not routing for the remote computer (its address was not "
                   "admitted). Nothing was changed on the remote computer.");
    });
}

Phrase sudoPasswordNeededText() {
    return Phrase::said([] {
        return loc(
            "setup.errorSudoPasswordNeeded",
            "SSH key login succeeded, but this user needs a password to change network settings "
            "(passwordless sudo is not configured). Enter the user's password on the remote computer.");
    });
}

// Why the logins tried one after another all failed: one refusal of the key for them all, the one failure,
// or each login with its own.
Phrase loginsFailedText(const std::vector<std::string> &logins, const std::vector<SetupError> &failures) {
    // The two lists run in parallel: failures[i] belongs to logins[i]. probeUsers calls this after
    // at least one failure, so the test does not pass on an empty list.
    bool allRejected =
        std::all_of(failures.begin(), failures.end(), [](const SetupError &e) { return e.isKeyRejected; });
    // If pi and root were both refused, one message names "pi, root" instead of repeating the
    // refusal twice.
    if (allRejected)
        return Phrase::said([&] { return L::setup::errorKeyRejectedUsers(Text::join(logins, ", ")); });
    // A lone failure is shown without its login in front.
    if (failures.size() == 1)
        return failures.front().message;
    return Phrase::said([&] {
        std::vector<std::string> lines;
        for (std::size_t i = 0; i < failures.size(); ++i)
            lines.push_back(logins[i] + ": " + failures[i].message.text());
        return Text::join(lines, "\n");
    });
}

std::string usernamePromptText() {
    return loc("setup.usernameDetectFailedPrompt",
               "Could not detect the username. Enter the username on the remote computer.");
}

} // namespace

SetupSession::SetupSession(Mode mode, std::string ip, std::string user, std::string name,
                           std::optional<std::string> mac, std::vector<std::string> candidates,
                           DevicesModel *owner, QObject *parent)
    : QObject(parent), mode_(mode), ip_(std::move(ip)), mac_(std::move(mac)),
      candidates_(std::move(candidates)), user_(std::move(user)), name_(std::move(name)), owner_(owner) {
    // A login counts as unknown only if there is neither a candidate nor a valid user name to
    // start from.
    loginUnknown_ = candidates_.empty() && !Validate::isUser(user_);
}

SetupSession::~SetupSession() {
    // The destructor wipes directly, without clearPassword(), so no signals are sent from a dying
    // object.
    wipe(password_);
}

// ---- published state

template <typename T> void SetupSession::publish(T &field, T value, void (SetupSession::*signal)()) {
    // Setting an equal value emits nothing, so callers can set fields freely without causing
    // needless updates.
    if (field == value)
        return;
    field = std::move(value);
    // The field's own signal, if it has one, goes out before the general changed(); both see the
    // new value.
    if (signal)
        emit(this->*signal)();
    emit changed();
}

void SetupSession::setUser(std::string v) {
    publish(user_, std::move(v));
}
void SetupSession::setName(std::string v) {
    publish(name_, std::move(v));
}
// Does by hand what publish() does for other fields, because the old password's bytes must be
// wiped before the new value replaces them.
void SetupSession::setPassword(std::string v) {
    if (password_ == v)
        return;
    wipe(password_);
    password_ = std::move(v);
    emit passwordChanged();
    emit changed();
}
void SetupSession::setNeedsPassword(bool v) {
    publish(needsPassword_, v);
}
void SetupSession::setLoginUnknown(bool v) {
    publish(loginUnknown_, v);
}
void SetupSession::setAuthHint(std::optional<std::string> v) {
    publish(authHint_, std::move(v));
}
void SetupSession::setStage(Stage v) {
    publish(stage_, v);
}
void SetupSession::setSteps(std::vector<Step> v) {
    publish(steps_, std::move(v), &SetupSession::stepsChanged);
}
void SetupSession::setInfo(std::optional<PreflightInfo> v) {
    publish(info_, std::move(v));
}
void SetupSession::setError(std::optional<Phrase> v) {
    publish(error_, std::move(v));
}
void SetupSession::setDoneText(std::optional<std::string> v) {
    publish(doneText_, std::move(v));
}
void SetupSession::setGatewayOff(bool v) {
    publish(gatewayOff_, v);
}
void SetupSession::setGatewayStarting(bool v) {
    publish(gatewayStarting_, v);
}
void SetupSession::setCanRetryWithPassword(bool v) {
    publish(canRetryWithPassword_, v);
}

void SetupSession::clearPassword() {
    setPassword(std::string());
}

// The two busy stages hold a session open: openSession refuses to replace it while a check or a
// run is under way.
bool SetupSession::canClose() const {
    return stage_ != Stage::checking && stage_ != Stage::running;
}

// Cuts the session off from work still in flight. Raising op_ makes suspended probe, connect and
// run flows return at their next comparison, and retired_ stops late progress reports. A pool task
// holds its own reference to the engine, so dropping engine_ here does not destroy it under that
// task.
void SetupSession::retire() {
    retired_ = true;
    ++op_;
    clearPassword();
    engine_.reset();
}

// ---- shared routines

std::optional<std::string> SetupSession::gatewayAddress() const {
    // The sources go from most to least specific. The model's snapshot is asked first for the LAN
    // that contains the target, as the remote computer needs a gateway address inside its own
    // subnet.
    if (owner_)
        if (auto lan = owner_->net().lan(ip_))
            return lan->address;
    // The interfaces are read afresh in case the snapshot lacks that LAN.
    std::vector<Networks::LANSubnet> live = Networks::lanSubnets(Networks::interfaces());
    for (const auto &lan : live)
        if (lan.contains(ip_))
            return lan.address;
    // With no LAN containing the target, the primary network's address is the fallback, from the
    // snapshot first and then from the fresh list.
    if (owner_ && owner_->net().primary)
        return owner_->net().primary->address;
    if (auto primary = Networks::quickPrimary(live))
        return primary->address;
    return std::nullopt;
}

void SetupSession::fail(Phrase message) {
    setError(std::move(message));
    // Cleared so that refreshGateway() does not take this message away when the gateway starts
    // routing.
    errorIsGatewayOff_ = false;
    setStage(Stage::failed);
}

// Builds an engine from the current user, address and password. On a null result fail() has
// already set the error and the failed stage, so callers just return. A new engine is made for
// each login tried, each connect and each rollback, because those values may have changed since
// the last one.
std::shared_ptr<SetupEngine> SetupSession::makeEngine() {
    auto gw = gatewayAddress();
    if (!gw) {
        fail(Phrase::said([] {
            return loc("setup.errorNoLocalAddress",
                       "This computer has no local network address — cannot configure the remote computer.");
        }));
        return nullptr;
    }
    std::optional<std::string> script;
    if (auto path = Bundle::resourcePath("device-setup", "sh"))
        script = readText(*path, kMaxScriptBytes);
    if (!script) {
        fail(Phrase::said([] {
            return loc("setup.errorMissingDeviceScript",
                       "App bundle is missing device-setup.sh — rebuild Corvane with make");
        }));
        return nullptr;
    }
    std::optional<std::string> key;
    // A rollback goes on without a public key: the engine gets an empty optional, and no error is
    // raised.
    if (mode_ == Mode::rollback) {
        if (auto path = SSHExec::publicKeyFile())
            key = readText(*path, kMaxKeyBytes);
    } else {
        // Setup requires the key. If no public key file is found, the path is derived from the
        // identity file, which also gives the error message a path to name.
        std::string path = SSHExec::publicKeyFile().value_or(SSHExec::identityFile() + ".pub");
        key = readText(path, kMaxKeyBytes);
        if (!key) {
            fail(Phrase::said([&] { return L::setup::errorMissingPubKeyAtPath(path); }));
            return nullptr;
        }
    }
    std::shared_ptr<SetupEngine> engine =
        SetupEngine::create(user_, ip_, *gw, password_, kRollbackTimer, kDNS, *script, key);
    // The engine's factory refuses parameters it finds invalid by returning null.
    if (!engine) {
        fail(Phrase::said(
            [] { return loc("setup.errorInvalidParams", "Invalid username, IP address, or SSH key."); }));
        return nullptr;
    }
    return engine;
}

// Brings gatewayOff_ up to date with the core. It applies to setup alone, since rollback and
// adoption do not need the gateway to route.
void SetupSession::refreshGateway() {
    if (mode_ != Mode::setup || !owner_)
        return;
    setGatewayOff(!owner_->coreRoutingActive());
    // Only an error about the gateway being off is cleared by its return; errorIsGatewayOff_ tells
    // it from other errors, which stay.
    if (!gatewayOff_ && errorIsGatewayOff_) {
        setError(std::nullopt);
        errorIsGatewayOff_ = false;
    }
}

void SetupSession::mark(uint64_t run, int index, bool done) {
    // Reports of an earlier run, or that arrive after the run ended, change nothing.
    if (retired_ || run != op_ || stage_ != Stage::running)
        return;
    // Guards the indexing below. A negative index is tested first, before the cast would turn it
    // into a huge number.
    if (index < 0 || static_cast<std::size_t>(index) >= steps_.size())
        return;
    // Changed on a copy, so that publish() sees a difference from steps_ and emits the signals.
    auto steps = steps_;
    steps[static_cast<std::size_t>(index)].state = done ? StepState::done : StepState::running;
    setSteps(std::move(steps));
    publishActivity();
}

// Ends a run in either outcome. Callers set error_ or the done text beforehand, because the
// activity published at the end carries the error along.
void SetupSession::finish(Stage stage) {
    if (stage == Stage::failed) {
        // The step that was running is the one that failed; finished and pending steps keep their
        // state.
        auto steps = steps_;
        for (auto &step : steps)
            if (step.state == StepState::running)
                step.state = StepState::failed;
        setSteps(std::move(steps));
    }
    // Neither password nor engine outlives a run, so another attempt has to go through the
    // credentials again.
    clearPassword();
    engine_.reset();
    setStage(stage);
    // Comes after setStage(), as publishActivity() derives its failed flag from stage_.
    publishActivity();
}

void SetupSession::publishActivity() {
    if (owner_)
        owner_->setActivity(ip_, DeviceActivity{mode_, error_, stage_ == Stage::failed});
}

void SetupSession::backToCredentials() {
    // Refused in the busy stages, where a flow still relies on the engine and steps cleared below.
    if (stage_ != Stage::review && stage_ != Stage::failed)
        return;
    setCanRetryWithPassword(false);
    errorIsGatewayOff_ = false;
    clearPassword();
    // The password was just wiped, so its row is shown even if the last login did without one.
    // didProbe_ stays set, and no automatic probe follows.
    setNeedsPassword(true);
    setError(std::nullopt);
    setSteps({});
    engine_.reset();
    setStage(Stage::credentials);
}

std::vector<SetupSession::Step> SetupSession::pendingSteps(const std::vector<std::string> &titles) const {
    std::vector<Step> out;
    // The index stored in a step is its place in the list, the same number that mark() receives
    // from the engine.
    for (std::size_t i = 0; i < titles.size(); ++i)
        out.push_back(Step{static_cast<int>(i), titles[i], StepState::pending});
    return out;
}

// The engine's blocking operations on the I/O pool. Built outside the flows' bodies: GCC 12 mishandles
// lambdas that copy coroutine locals.
namespace {

// Capturing the shared pointer by value keeps the engine alive for the whole task, even if the
// session drops engine_ meanwhile.
Flow::Pending<SetupEngine::PreflightResult> preflightOnPool(std::shared_ptr<SetupEngine> engine) {
    return Flow::onPool([engine] { return engine->preflight(); });
}

Flow::Pending<std::optional<Phrase>> sudoCheckOnPool(std::shared_ptr<SetupEngine> engine) {
    return Flow::onPool([engine] { return engine->checkSudoPassword(); });
}

Flow::Pending<std::optional<SetupError>> applyOnPool(std::shared_ptr<SetupEngine> engine,
                                                     SetupEngine::Progress progress) {
    return Flow::onPool([engine, progress] { return engine->apply(progress); });
}

Flow::Pending<std::optional<SetupError>> rollbackOnPool(std::shared_ptr<SetupEngine> engine,
                                                        SetupEngine::Progress progress) {
    return Flow::onPool([engine, progress] { return engine->rollback(progress); });
}

} // namespace

// The run number is fixed when the relay is built, so mark() can tell a late report of run 3 from
// one of run 4.
SetupEngine::Progress SetupSession::progressRelay(uint64_t run) {
    // Each report of the engine (on the I/O pool) is handed to the main thread on its own.
    return SetupEngine::queuedProgress(this, [this, run](int step, bool done) { mark(run, step, done); });
}

Device SetupSession::deviceRecord(bool viaApp) const {
    Device d;
    d.ip = ip_;
    // An empty name falls back to the address, so the list has something to show.
    d.name = name_.empty() ? ip_ : name_;
    d.user = user_;
    d.mac = mac_;
    // Set for computers configured by a setup run; adoption passes false and leaves the field at
    // its default.
    if (viaApp)
        d.viaApp = true;
    d.enabled = true;
    return d;
}

// ---- login probe and connecting

void SetupSession::probe() {
    // Runs once per session. Adoption does not log in, so it has nothing to probe.
    if (mode_ == Mode::adopt || stage_ != Stage::credentials || didProbe_)
        return;
    didProbe_ = true;
    setError(std::nullopt);
    errorIsGatewayOff_ = false;
    std::vector<std::string> logins = candidates_;
    // A valid user name missing from the candidates is tried first; one already among them keeps
    // its place.
    if (Validate::isUser(user_) && std::find(logins.begin(), logins.end(), user_) == logins.end())
        logins.insert(logins.begin(), user_);
    // With no login to try, the user is asked for a name and the password row stays hidden until a
    // connection shows it is needed.
    if (logins.empty()) {
        setLoginUnknown(true);
        setNeedsPassword(false);
        setAuthHint(usernamePromptText());
        return;
    }
    setStage(Stage::checking);
    probeUsers(std::move(logins), ++op_);
}

// Tries the logins one after another and stops at the first that connects. Failures are collected
// and shown only when the list is exhausted, so a login that works hides the earlier refusals. The
// op number passed in is compared after the wait, which ends the flow if the session has moved on.
Flow SetupSession::probeUsers(std::vector<std::string> logins, uint64_t op) {
    std::vector<std::string> failedLogins;
    std::vector<SetupError> failures;
    for (const std::string &login : logins) {
        // Must precede makeEngine(), which takes the login from user_. If all fail, user_ is left
        // at the last one tried.
        setUser(login);
        std::shared_ptr<SetupEngine> engine = makeEngine();
        // makeEngine() has already reported the failure. It would repeat for the next login if the
        // key or script is missing, so the loop ends.
        if (!engine) {
            engine_.reset();
            co_return;
        }
        engine_ = engine;
        SetupEngine::PreflightResult result = co_await preflightOnPool(engine);
        if (op != op_)
            co_return;
        if (auto *error = std::get_if<SetupError>(&result)) {
            failedLogins.push_back(login);
            failures.push_back(*error);
            continue;
        }
        // The reference points into result, which lives in the flow's frame until this iteration
        // ends.
        const PreflightInfo &info = std::get<PreflightInfo>(result);
        applyProbe(*engine, info);
        if (mode_ == Mode::setup) {
            // A blocker rules setup out even though the login worked, so the session returns to
            // the credentials with the reason.
            if (std::optional<Phrase> blocker = Phrase::saidIf([&] { return info.blocker(); })) {
                setError(*blocker);
                errorIsGatewayOff_ = false;
                setStage(Stage::credentials);
                co_return;
            }
            refreshGateway();
            // A key login with passwordless sudo can go straight to review. Otherwise the password
            // has to be entered and tested through connect().
            setStage(needsPassword_ ? Stage::credentials : Stage::review);
            co_return;
        }
        // Here the mode is rollback, which starts from the credentials stage and has no review.
        setStage(Stage::credentials);
        co_return;
    }

    engine_.reset();
    setLoginUnknown(true);
    setNeedsPassword(true);
    setAuthHint(usernamePromptText());
    errorIsGatewayOff_ = false;
    setError(loginsFailedText(failedLogins, failures));
    setStage(Stage::credentials);
}

// Turns a successful login into what the sheet asks for next, and records the login for later
// look-ups. Both the automatic probe and connect() end up here, as does a rollback that had to
// inspect first.
void SetupSession::applyProbe(SetupEngine &engine, const PreflightInfo &info) {
    setInfo(info);
    // Stored together with info_, so that rollback() can tell whether that information belongs to
    // the login now entered.
    probedUser_ = user_;
    bool noPassword = info.value("sudo_nopasswd") == "1";
    // Three cases: key and passwordless sudo need no password; a key without it needs one for
    // sudo; a login without the key needs one whatever sudo allows.
    if (engine.useKey && noPassword) {
        setNeedsPassword(false);
        setAuthHint(L::setup::authHintKeyNoPassword(user_));
    } else if (engine.useKey) {
        setNeedsPassword(true);
        setAuthHint(L::setup::authHintKeyNeedsSudo(user_));
    } else {
        setNeedsPassword(true);
        setAuthHint(std::nullopt);
    }
    setLoginUnknown(false);
    if (owner_)
        owner_->knownUsers().remember(ip_, user_, mac_, name_);
}

void SetupSession::connect() {
    // An invalid user name is turned away without a message or a stage change.
    if (mode_ != Mode::setup || !Validate::isUser(user_))
        return;
    // Built before the stage changes, because on failure makeEngine() has already set the failed
    // stage and its error.
    std::shared_ptr<SetupEngine> engine = makeEngine();
    if (!engine)
        return;
    engine_ = engine;
    setError(std::nullopt);
    errorIsGatewayOff_ = false;
    setStage(Stage::checking);
    // A fresh op number makes any earlier flow of this session stale before the new one starts.
    connectFlow(engine, ++op_);
}

// Checks a typed login in order of dependency: the connection, then anything that blocks setup,
// then sudo. Each refusal leads back to the credentials with its own message, and only a login
// that passes all of them reaches review. Nothing is applied to the remote computer before
// start().
Flow SetupSession::connectFlow(std::shared_ptr<SetupEngine> engine, uint64_t op) {
    SetupEngine::PreflightResult result = co_await preflightOnPool(engine);
    if (op != op_)
        co_return;
    if (auto *error = std::get_if<SetupError>(&result)) {
        setError(error->message);
        // A refused key and no password typed: the password must be asked for, or a login that was not
        // detected (which starts without the password row) could never be tried with its password.
        if (error->isKeyRejected && engine->password().empty())
            setNeedsPassword(true);
        setStage(Stage::credentials);
        co_return;
    }
    const PreflightInfo &info = std::get<PreflightInfo>(result);
    applyProbe(*engine, info);
    // Checked before sudo: a password would not help a computer that cannot be set up.
    if (std::optional<Phrase> blocker = Phrase::saidIf([&] { return info.blocker(); })) {
        setError(*blocker);
        setStage(Stage::credentials);
        co_return;
    }
    // Without passwordless sudo an empty password cannot work, so it is asked for without a sudo
    // attempt. A key login that typed nothing ends here.
    if (!engine->passwordlessSudo && engine->password().empty()) {
        setError(sudoPasswordNeededText());
        setStage(Stage::credentials);
        co_return;
    }
    std::optional<Phrase> refused = co_await sudoCheckOnPool(engine);
    // Compared again after this second wait, since the session may have been retired during the
    // sudo check.
    if (op != op_)
        co_return;
    // The refused password is wiped, so the next attempt starts with an empty field.
    if (refused) {
        setError(*refused);
        clearPassword();
        setNeedsPassword(true);
        setStage(Stage::credentials);
        co_return;
    }
    refreshGateway();
    setStage(Stage::review);
}

// ---- runs

void SetupSession::start() {
    if (mode_ != Mode::setup || stage_ != Stage::review || !engine_)
        return;
    // Asked again at this moment, because the gateway may have gone off while the user was reading
    // the review.
    refreshGateway();
    if (gatewayOff_) {
        setError(gatewayOffText());
        // The stage stays at review, so setup can be started once the gateway is on; the flag lets
        // refreshGateway() remove the message then.
        errorIsGatewayOff_ = true;
        return;
    }
    setError(std::nullopt);
    errorIsGatewayOff_ = false;
    // The steps are in place before the stage changes: mark() ignores an index outside the list
    // and any report outside the running stage.
    setSteps(pendingSteps(engine_->applyStepTitles()));
    setStage(Stage::running);
    runApply(engine_, ++op_);
}

// Has the gateway admit the computer first, and applies the setup only after that succeeds. Each
// admission failure sets its own message and ends the run with the remote computer unchanged.
void SetupSession::runApply(std::shared_ptr<SetupEngine> engine, uint64_t op) {
    if (!owner_) {
        // Without the devices model nothing can admit the computer: pointing it at a gateway that would
        // not forward its traffic is not tried.
        setError(notAdmittedText());
        finish(Stage::failed);
        return;
    }
    // Admission may take a while: with the default timing, ten checks with nine pauses of 500 ms
    // make about 4.5 s. The session can be deleted in that time, so the callback holds a guarded
    // pointer instead of a bare this.
    QPointer<SetupSession> self(this);
    owner_->prepareSetupClient(ip_, [self, engine,
                                     op](std::optional<DevicesModel::PrepareSetupFailure> failure) {
        // The pointer is tested before op_ is read through it; a differing op means the session
        // was retired or has started something else.
        if (!self || self->op_ != op)
            return;
        if (!failure) {
            self->applyFlow(engine, op);
            return;
        }
        switch (*failure) {
        case DevicesModel::PrepareSetupFailure::gatewayNotRouting:
            self->setError(gatewayOffText());
            // Also updates gatewayOff_, as the core may have stopped routing after start() looked.
            self->setGatewayOff(true);
            self->errorIsGatewayOff_ = true;
            break;
        case DevicesModel::PrepareSetupFailure::invalidClientIP:
            self->setError(
                Phrase::said([] { return loc("devices.errorInvalidIp", "Invalid computer IP address."); }));
            self->setGatewayOff(false);
            self->errorIsGatewayOff_ = false;
            break;
        case DevicesModel::PrepareSetupFailure::notListed:
            // The gateway is routing but did not list this address, so turning it on would not
            // help and the flag stays false.
            self->setError(notAdmittedText());
            self->errorIsGatewayOff_ = false;
            break;
        case DevicesModel::PrepareSetupFailure::routingFull:
            self->setError(Phrase::said([] {
                // The byte limit is divided by 1024 for the message, so 65536 would read as 64.
                return L::devices::errorRoutingFull(static_cast<int64_t>(ClientsFile::kMaxLines),
                                                    static_cast<int64_t>(ClientsFile::kMaxBytes / 1024));
            }));
            self->errorIsGatewayOff_ = false;
            break;
        }
        // Shared by all failures, after the switch has set the error that finish() publishes.
        self->finish(Stage::failed);
    });
}

// Runs the engine's changes on the pool and then settles the computer's place in the gateway. The
// outcome decides between three ends: configured and listed, failed but possibly still routing
// here, or failed and withdrawn.
Flow SetupSession::applyFlow(std::shared_ptr<SetupEngine> engine, uint64_t op) {
    std::optional<SetupError> error = co_await applyOnPool(engine, progressRelay(op));
    if (op != op_)
        co_return;
    if (error) {
        if (owner_ && error->mayStillRouteHere) {
            // The computer may route through this computer for good: it stays admitted, and in the list,
            // where it can be rolled back.
            owner_->dropSetupClient(ip_);
            owner_->addManaged(deviceRecord(true));
        } else if (owner_) {
            // The computer does not route here after this failure, so its admission is taken back;
            // if it is already managed, its entry in the clients file stays.
            owner_->releaseSetupClient(ip_);
        }
        setError(error->message);
        errorIsGatewayOff_ = false;
        // Offered just for a sudo password problem, the kind of failure that another password can
        // cure.
        setCanRetryWithPassword(error->isSudoPasswordProblem);
        finish(Stage::failed);
        co_return;
    }
    // The record is added after the engine reports success, so a computer does not appear as
    // configured while the run is still going.
    if (owner_) {
        owner_->dropSetupClient(ip_);
        owner_->addManaged(deviceRecord(true));
    }
    setDoneText(loc("setup.doneApplied",
                    "Done. The computer is configured and added to \"My Computers\". Turn on \"Via This "
                    "Computer\" to route its traffic through this computer."));
    finish(Stage::done);
}

void SetupSession::rollback() {
    if (mode_ != Mode::rollback || stage_ != Stage::credentials || !Validate::isUser(user_))
        return;
    // The probe or an earlier attempt found that a password is needed, so an empty field stops
    // here, before an engine is built.
    if (needsPassword_ && password_.empty())
        return;
    std::shared_ptr<SetupEngine> engine = makeEngine();
    if (!engine)
        return;
    // A probe result can be reused only for the login it came from: probed as pi and still pi
    // skips the inspection, changed to root repeats it.
    bool inspect = !(probedUser_ == user_ && info_);
    // This engine is new and has done no preflight, so what the probe learned about sudo is
    // carried over by hand. A typed password is left to the engine instead.
    if (!inspect && info_->value("sudo_nopasswd") == "1" && password_.empty())
        engine->passwordlessSudo = true;
    engine_ = engine;
    setSteps(pendingSteps(engine->rollbackStepTitles()));
    setError(std::nullopt);
    errorIsGatewayOff_ = false;
    setCanRetryWithPassword(false);
    setStage(Stage::running);
    rollbackFlow(engine, inspect, ++op_);
}

// Inspects the login if needed, then undoes the setup. Each wait is followed by the op comparison,
// and the device leaves the list only at the very end.
Flow SetupSession::rollbackFlow(std::shared_ptr<SetupEngine> engine, bool inspect, uint64_t op) {
    if (inspect) {
        SetupEngine::PreflightResult result = co_await preflightOnPool(engine);
        if (op != op_)
            co_return;
        if (auto *error = std::get_if<SetupError>(&result)) {
            setError(error->message);
            setCanRetryWithPassword(error->isSudoPasswordProblem);
            finish(Stage::failed);
            co_return;
        }
        applyProbe(*engine, std::get<PreflightInfo>(result));
        // A missing password is no failed run, as nothing has been undone yet. The steps are
        // cleared and the sheet goes back to the credentials, not to the failed stage.
        if (!engine->passwordlessSudo && engine->password().empty()) {
            setError(sudoPasswordNeededText());
            setNeedsPassword(true);
            clearPassword();
            engine_.reset();
            setSteps({});
            setStage(Stage::credentials);
            co_return;
        }
    }
    std::optional<SetupError> error = co_await rollbackOnPool(engine, progressRelay(op));
    if (op != op_)
        co_return;
    // The device stays in the list after a failure, so the rollback can be tried again.
    if (error) {
        setError(error->message);
        setCanRetryWithPassword(error->isSudoPasswordProblem);
        finish(Stage::failed);
        co_return;
    }
    // Removed once the computer no longer routes through here; earlier, its entry would be gone
    // while it might still depend on the gateway.
    if (owner_)
        owner_->remove(ip_);
    setDoneText(
        loc("setup.doneRolledBack",
            "Direct internet via your router has been restored and the computer was removed from the list."));
    finish(Stage::done);
}

// Adds the computer to the list as it is, without an engine or a login; only the user name has to
// be valid.
void SetupSession::adopt() {
    if (mode_ != Mode::adopt || !Validate::isUser(user_))
        return;
    if (!owner_)
        return;
    owner_->addManaged(deviceRecord(false));
    // Must stay last: it retires this session and schedules its deletion, which waits for the
    // event loop, so returning from here is still valid.
    owner_->closeSession();
}

void SetupSession::enableGateway() {
    // A second click while the gateway is starting would begin a second wait beside the first.
    if (!owner_ || gatewayStarting_)
        return;
    if (GatewayModel *gateway = owner_->gateway())
        gateway->turnOn();
    // Set before the wait begins, because gatewayWait() may find at once that the turn-on was
    // refused and clear it again.
    setGatewayStarting(true);
    gatewayWait();
}

// Polls until the core routes, the turn-on fails or the rounds run out; the default 240 rounds of
// 500 ms allow about two minutes. It carries no op number, since it runs beside the session's
// other flows and does not belong to a run.
Flow SetupSession::gatewayWait() {
    int rounds = owner_ ? owner_->timing().gatewayWaitRounds : 0;
    std::chrono::milliseconds pause =
        owner_ ? owner_->timing().gatewayWaitPause : std::chrono::milliseconds(500);
    // The turn-on ended without a gateway: refused, its prompt cancelled, or its core never came up.
    auto notTurnedOn = [this] {
        GatewayModel *gateway = owner_ ? owner_->gateway() : nullptr;
        // busy() is excluded because a gateway still starting may report the off phase without
        // having failed.
        return gateway && !gateway->busy() && gateway->phase() == GatewayModel::Phase::off;
    };
    // Checked before the first pause, so a turn-on refused at once is reported without delay.
    bool failed = notTurnedOn();
    for (int round = 0; round < rounds && !failed; ++round) {
        co_await Flow::delay(pause);
        // Routing is tested before failure, so a core that is already up ends the wait as a
        // success.
        if (owner_ && owner_->coreRoutingActive())
            break;
        failed = notTurnedOn();
    }
    setGatewayStarting(false);
    // A true value implies that the owner and its gateway exist, and nothing suspends between that
    // test and their use here. Running out of rounds is not counted as a failure and goes on
    // below.
    if (failed) {
        // Said as the gateway's own message is, in the language in force when it shows.
        const std::optional<Phrase> why = owner_->gateway()->message();
        setError(Phrase::said([&] {
            const std::string text = loc("setup.errorGatewayNotTurnedOn",
                                         "The gateway on this computer did not turn on. Turn it on again, "
                                         "then click \"Connect\".");
            return why ? text + "\n" + why->text() : text;
        }));
        // Marked before the refresh, so the message disappears at once if the core has begun to
        // route after all.
        errorIsGatewayOff_ = true;
        refreshGateway();
        co_return;
    }
    // Read before refreshGateway(), which resets the flag when the gateway is back.
    bool wasGatewayOff = errorIsGatewayOff_;
    refreshGateway();
    // A run that failed because the gateway was off can now be repeated. It resumes at the
    // credentials instead of review, because finish() wiped the password and dropped the engine
    // that start() needs.
    if (stage_ == Stage::failed && !gatewayOff_ && wasGatewayOff) {
        setError(std::nullopt);
        errorIsGatewayOff_ = false;
        setSteps({});
        setStage(Stage::credentials);
    }
}
