// The self-update: its observable state, the release check and the install of a chosen release
// (signed list, download, verification, then an in-place swap with relaunch or a copy in Downloads).
#pragma once

#include "foundation/Flow.h"
#include "gateway/GatewayModel.h"
#include "updater/BundleCheck.h"
#include "updater/InstallSteps.h"
#include "updater/ReleaseFeed.h"
#include "updater/TrustList.h"
#include "updater/UpdateHttp.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

class QTimer;

namespace UpdaterState {
struct UpToDate {
    std::string current; // the short version as the bundle states it
    bool operator==(const UpToDate &) const = default;
};
struct Available {
    UpdateReleaseInfo release;
    bool operator==(const Available &) const = default;
};
struct Downloading {
    double progress = 0; // 0 to 1
    bool operator==(const Downloading &) const = default;
};
struct Failed {
    std::string message; // localized, ready to show
    bool operator==(const Failed &) const = default;
};
struct Idle {
    bool operator==(const Idle &) const = default;
};
struct Checking {
    bool operator==(const Checking &) const = default;
};
struct Verifying {
    bool operator==(const Verifying &) const = default;
};
struct Installing {
    bool operator==(const Installing &) const = default;
};
struct OpenedArchive { // the image was saved to Downloads instead of an in-place install
    bool operator==(const OpenedArchive &) const = default;
};
} // namespace UpdaterState

// Where the updater meets the network, the file system and the process; tests replace them.
struct UpdaterSettings {
    TrustList trust = TrustList::build();
    std::string feedURL; // empty: https://<API host>/repos/mirrowfen/corvane/releases?per_page=15
    std::optional<std::string> publicKey;    // raw Ed25519 release key; none: installing is refused
    QList<QSslCertificate> caCertificates;   // empty: the system's
    std::optional<std::string> shortVersion; // none: the bundle's
    std::optional<std::string> bundlePath;   // none: the running bundle
    std::optional<int32_t> pid;              // none: this process
    std::function<void()> terminate;         // none: the quit sequence
    std::function<bool(const std::string &)> isWritable; // none: access(W_OK)
    std::string tempDir;                                 // empty: the system's temporary folder
    std::optional<std::string> downloadsDir;             // none: the user's Downloads folder
    std::string architecture = ReleaseFeed::thisArchitecture();
    int swapWaitRounds = 100;
    // The longest each request may take as a whole, however the server paces its bytes.
    std::chrono::milliseconds feedDeadline = std::chrono::seconds(60);
    std::chrono::milliseconds listDeadline = std::chrono::seconds(60);
    std::chrono::milliseconds imageDeadline = std::chrono::minutes(60);

    // This build's values: its trust list, release key and feed.
    static UpdaterSettings build();
};

class Updater : public QObject {
    Q_OBJECT

public:
    using State =
        std::variant<UpdaterState::UpToDate, UpdaterState::Available, UpdaterState::Downloading,
                     UpdaterState::Failed, UpdaterState::Idle, UpdaterState::Checking,
                     UpdaterState::Verifying, UpdaterState::Installing, UpdaterState::OpenedArchive>;

    static constexpr const char *kFallbackCurrentVersion = "1.0.0-beta.1";
    static constexpr auto kFeedTimeout = std::chrono::seconds(15);
    static constexpr auto kListTimeout = std::chrono::seconds(20);
    static constexpr auto kImageTimeout = std::chrono::seconds(180);
    static constexpr auto kGatewayStopWait = std::chrono::seconds(5);
    static constexpr auto kGatewayStopPoll = std::chrono::milliseconds(100);
    static constexpr int64_t kMaxFeedBytes = 8 << 20;
    static constexpr int64_t kMaxListBytes = 1 << 20;
    static constexpr int64_t kMaxImageBytes = int64_t(512) << 20;

    explicit Updater(UpdaterSettings settings = UpdaterSettings::build(), QObject *parent = nullptr);
    ~Updater() override;

    // The process-wide updater of the application (main thread).
    static Updater &shared();

    const State &state() const { return state_; }
    static bool isWorking(const State &state);
    bool isWorking() const { return isWorking(state_); }

    GatewayModel *gateway() const { return gateway_; }
    void setGateway(GatewayModel *gateway) { gateway_ = gateway; }

    void checkForUpdates();
    // Takes its own copy of the release before anything changes: a caller may pass a part of a state it
    // keeps, which the state change replaces.
    void install(UpdateReleaseInfo release);
    // upToDate, failed and openedArchive become idle.
    void resetTransientState();

    bool isTrustedURL(const std::string &url) const { return settings_.trust.isTrustedURL(url); }
    const UpdaterSettings &settings() const { return settings_; }

    // The --self-test-updater mode; 0 when every check passed.
    static int runSelfTests();

signals:
    void stateChanged();

private:
    void setState(State state);
    bool isCurrent(uint64_t task) const { return task == task_; }
    std::string shortVersion() const;
    SemVer currentVersion() const; // the short version parsed, else the pre-release fallback
    UpdateHttp::Options requestOptions(std::chrono::milliseconds timeout, std::chrono::milliseconds deadline,
                                       int64_t maxBytes) const;
    void startProgress();
    void stopProgress();

    // The flows; a flow whose task is no longer the newest changes nothing.
    Flow checkFlow(uint64_t task);
    Flow installFlow(uint64_t task, UpdateReleaseInfo release);
    // The end of an install run: the work folder goes, then the newest run shows `outcome`, or with none
    // the program ends so that the swap script can replace it.
    void endInstall(uint64_t task, std::string workFolder, std::optional<State> outcome);
    Flow endInstallFlow(uint64_t task, std::string workFolder, std::optional<State> outcome);

    UpdaterSettings settings_;
    State state_ = UpdaterState::Idle{};
    QPointer<GatewayModel> gateway_;
    uint64_t task_ = 0; // counts checks and installs: only the newest may change the state
    std::shared_ptr<std::atomic_bool> cancel_ = std::make_shared<std::atomic_bool>(false);
    std::shared_ptr<std::atomic<double>> progress_ = std::make_shared<std::atomic<double>>(-1);
    QTimer *progressTimer_ = nullptr;
};
