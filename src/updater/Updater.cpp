#include "updater/Updater.h"

#include "foundation/CorvaneInfo.h"
#include "foundation/IoPool.h"
#include "foundation/Localization.h"
#include "foundation/QtText.h"
#include "foundation/Texts.h"
#include "gateway/GatewayModel.h"
#include "gateway/Quit.h"
#include "platform/Bundle.h"
#include "platform/Opener.h"
#include "updater/Checksums.h"
#include "updater/Ed25519.h"
#include "updater/FileHash.h"
#include "updater/InstallSteps.h"
#include "updater/UpdateHttp.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>
#include <QDir>
#include <QStandardPaths>
#include <QTimer>
#include <QUuid>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr auto kProgressInterval = std::chrono::milliseconds(100);
constexpr const char *kFallbackImageName = "Corvane-update.tar.gz";

std::string errorNoAsset() {
    return loc("updater.errorNoAsset",
               "This release has no Linux package for this computer's architecture, or no SHA256SUMS.txt.");
}
std::string errorUntrustedHost() {
    return loc("updater.errorUntrustedHost", "Blocked update download from an untrusted host.");
}
std::string errorChecksum() {
    return loc("updater.errorChecksum", "SHA-256 verification failed. The downloaded file may be corrupted.");
}
std::string errorVerifyApp() {
    return loc("updater.errorVerifyApp", "Downloaded app failed bundle or signature verification.");
}
std::string errorSignature() {
    return loc(
        "updater.errorSignature",
        "The release's checksum list is not signed with Corvane's release key. Nothing was installed.");
}
std::string errorTooLarge() {
    return loc("updater.errorTooLarge",
               "The download is larger than the release announced. Nothing was installed.");
}
std::string errorUnpack() {
    return loc("updater.errorUnpack",
               "The downloaded package could not be unpacked safely. Nothing was installed.");
}
std::string errorNoKey() {
    return loc("updater.errorNoKey",
               "This build of Corvane has no release key, so it cannot install updates. "
               "Download the new version from the releases page.");
}

// The feed's answer, decoded on the pool.
struct FeedAnswer {
    enum class Kind { Releases, NotFound, Failed };
    Kind kind = Kind::Failed;
    std::vector<GitHubRelease> releases;
    std::string details;
};

FeedAnswer readFeed(const std::string &url, const UpdateHttp::Options &options) {
    UpdateHttp::Result r = UpdateHttp::get(url, options);
    FeedAnswer answer;
    if (r.kind == UpdateHttp::Result::Kind::HttpStatus && r.status == 404) {
        answer.kind = FeedAnswer::Kind::NotFound;
        return answer;
    }
    if (!r.ok()) {
        answer.details = r.error;
        return answer;
    }
    auto releases = ReleaseFeed::decode(r.body, &answer.details);
    if (!releases)
        return answer;
    answer.kind = FeedAnswer::Kind::Releases;
    answer.releases = std::move(*releases);
    return answer;
}

// Starters of the pool work, kept out of the coroutine bodies (GCC 12 and init-captures).
QFuture<FeedAnswer> startFeed(std::string url, UpdateHttp::Options options) {
    return IoPool::run(
        [url = std::move(url), options = std::move(options)] { return readFeed(url, options); });
}

QFuture<UpdateHttp::Result> startGet(std::string url, UpdateHttp::Options options) {
    return IoPool::run(
        [url = std::move(url), options = std::move(options)] { return UpdateHttp::get(url, options); });
}

QFuture<UpdateHttp::Result> startDownload(std::string url, std::string path, UpdateHttp::Options options) {
    return IoPool::run([url = std::move(url), path = std::move(path), options = std::move(options)] {
        return UpdateHttp::download(url, path, options);
    });
}

QFuture<std::optional<std::string>> startPrivateFolder(std::string parent, std::string prefix) {
    return IoPool::run([parent = std::move(parent), prefix = std::move(prefix)] {
        return InstallSteps::makePrivateFolder(parent, prefix);
    });
}

struct HashAnswer {
    std::optional<std::string> hash;
    std::string error;
};

QFuture<HashAnswer> startHash(std::string path) {
    return IoPool::run([path = std::move(path)] {
        HashAnswer answer;
        answer.hash = FileHash::sha256Hex(path, &answer.error);
        return answer;
    });
}

QFuture<InstallSteps::Checked> startUnpack(std::string image, std::string folder,
                                           BundleCheck::Expectation expected) {
    return IoPool::run(
        [image = std::move(image), folder = std::move(folder), expected = std::move(expected)] {
            if (::mkdir(folder.c_str(), 0700) != 0) {
                InstallSteps::Checked failed;
                failed.outcome = InstallSteps::Checked::Outcome::CannotUnpack;
                failed.detail = folder;
                return failed;
            }
            return InstallSteps::unpackAndVerify(image, folder, expected);
        });
}

QFuture<bool> startPlaceCheck(std::string bundle, std::function<bool(const std::string &)> writable) {
    return IoPool::run([bundle = std::move(bundle), writable = std::move(writable)] {
        return InstallSteps::canReplaceInPlace(bundle, writable ? writable : InstallSteps::isWritable);
    });
}

struct StageAnswer {
    std::optional<std::string> error;
    BundleCheck::Problem problem = BundleCheck::Problem::None;
};

QFuture<StageAnswer> startStage(std::string from, std::string to, BundleCheck::Manifest manifest,
                                BundleCheck::Expectation expected) {
    return IoPool::run([from = std::move(from), to = std::move(to), manifest = std::move(manifest),
                        expected = std::move(expected)] {
        InstallSteps::removeTree(to); // a leftover of an earlier run of this process id
        StageAnswer answer;
        answer.error = InstallSteps::stageCopy(from, to, manifest, expected, &answer.problem);
        if (answer.error)
            InstallSteps::removeTree(to);
        return answer;
    });
}

QFuture<void> startRemove(std::string path) {
    return IoPool::run([path = std::move(path)] { InstallSteps::removeTree(path); });
}

QFuture<std::optional<std::string>> startSwap(InstallSteps::Swap swap) {
    return IoPool::run([swap = std::move(swap)] {
        auto error = InstallSteps::spawnSwap(swap);
        if (error)
            InstallSteps::removeTree(swap.staged);
        return error;
    });
}

struct SaveAnswer {
    std::optional<std::string> path;
    std::string error;
};

QFuture<SaveAnswer> startSave(std::string image, std::string folder, std::string name) {
    return IoPool::run([image = std::move(image), folder = std::move(folder), name = std::move(name)] {
        SaveAnswer answer;
        answer.path = InstallSteps::saveCopy(image, folder, name, &answer.error);
        return answer;
    });
}

// The private folder of one install run; removed on every way out of the run, also when the updater
// is destroyed while the run waits.
class WorkFolder {
public:
    WorkFolder() = default;
    WorkFolder(const WorkFolder &) = delete;
    WorkFolder &operator=(const WorkFolder &) = delete;
    ~WorkFolder() {
        if (!path.empty())
            startRemove(path);
    }
    std::string take() { return std::exchange(path, std::string()); }
    std::string path;
};

std::string standardized(const std::string &path) {
    std::string normal = std::filesystem::path(path).lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/')
        normal.pop_back();
    return normal;
}

std::string parentFolder(const std::string &path) {
    return std::filesystem::path(path).parent_path().string();
}

} // namespace

UpdaterSettings UpdaterSettings::build() {
    UpdaterSettings settings;
    settings.publicKey = Ed25519::buildKey();
    return settings;
}

Updater::Updater(UpdaterSettings settings, QObject *parent)
    : QObject(parent), settings_(std::move(settings)) {
    if (settings_.feedURL.empty())
        settings_.feedURL =
            "https://" + settings_.trust.apiHost + "/repos/mirrowfen/corvane/releases?per_page=15";
    if (settings_.tempDir.empty())
        settings_.tempDir = toStdString(QDir::tempPath());
    progressTimer_ = new QTimer(this);
    progressTimer_->setInterval(kProgressInterval);
    connect(progressTimer_, &QTimer::timeout, this, [this] {
        double fraction = progress_->load();
        if (fraction >= 0 && std::holds_alternative<UpdaterState::Downloading>(state_))
            setState(UpdaterState::Downloading{fraction});
    });
}

Updater::~Updater() {
    cancel_->store(true); // a download still running on the pool stops
}

Updater &Updater::shared() {
    static Updater *instance = new Updater(); // lives as long as the process
    return *instance;
}

bool Updater::isWorking(const State &state) {
    return std::holds_alternative<UpdaterState::Downloading>(state) ||
           std::holds_alternative<UpdaterState::Checking>(state) ||
           std::holds_alternative<UpdaterState::Verifying>(state) ||
           std::holds_alternative<UpdaterState::Installing>(state);
}

void Updater::setState(State state) {
    if (state == state_)
        return;
    state_ = std::move(state);
    emit stateChanged();
}

std::string Updater::shortVersion() const {
    return settings_.shortVersion ? *settings_.shortVersion : CorvaneInfo::shortVersion();
}

void Updater::resetTransientState() {
    if (std::holds_alternative<UpdaterState::UpToDate>(state_) ||
        std::holds_alternative<UpdaterState::Failed>(state_) ||
        std::holds_alternative<UpdaterState::OpenedDmg>(state_))
        setState(UpdaterState::Idle{});
}

void Updater::startProgress() {
    progress_->store(-1);
    progressTimer_->start();
}

void Updater::stopProgress() {
    progressTimer_->stop();
}

void Updater::checkForUpdates() {
    if (isWorking())
        return;
    setState(UpdaterState::Checking{});
    checkFlow(QPointer<Updater>(this), ++task_);
}

void Updater::install(const UpdateReleaseInfo &release) {
    if (isWorking())
        return;
    if (!isTrustedURL(release.dmgURL) || !isTrustedURL(release.checksumURL)) {
        setState(UpdaterState::Failed{errorUntrustedHost()});
        return;
    }
    if (!settings_.publicKey) {
        setState(UpdaterState::Failed{errorNoKey()});
        return;
    }
    setState(UpdaterState::Downloading{0});
    installFlow(QPointer<Updater>(this), ++task_, release);
}

QCoro::Task<> Updater::checkFlow(QPointer<Updater> self, uint64_t task) {
    std::string raw = self->shortVersion();
    SemVer current = SemVer::parse(raw).value_or(*SemVer::parse(kFallbackCurrentVersion));
    UpdateHttp::Options options;
    options.userAgent = "Corvane/" + raw;
    options.headers.emplace_back("Accept", "application/vnd.github+json");
    options.timeout = kFeedTimeout;
    options.maxBytes = kMaxFeedBytes;
    options.caCertificates = self->settings_.caCertificates;
    options.cancel = self->cancel_;
    FeedAnswer answer = co_await startFeed(self->settings_.feedURL, std::move(options));
    if (!self || !self->current(task))
        co_return;

    if (answer.kind == FeedAnswer::Kind::NotFound) {
        self->setState(UpdaterState::UpToDate{raw});
        co_return;
    }
    if (answer.kind == FeedAnswer::Kind::Failed) {
        self->setState(UpdaterState::Failed{L::updater::errorCheck(answer.details)});
        co_return;
    }
    auto choice = ReleaseFeed::chooseLatestRelease(answer.releases, current);
    if (!choice || !(current < choice->version)) {
        self->setState(UpdaterState::UpToDate{raw});
        co_return;
    }
    auto assets = ReleaseFeed::extractAssets(choice->release, self->settings_.architecture);
    if (!assets || !self->isTrustedURL(choice->release.htmlURL)) {
        self->setState(UpdaterState::Failed{errorNoAsset()});
        co_return;
    }
    if (!self->isTrustedURL(assets->dmgURL) || !self->isTrustedURL(assets->checksumURL)) {
        self->setState(UpdaterState::Failed{errorUntrustedHost()});
        co_return;
    }
    UpdateReleaseInfo info;
    info.version = choice->version;
    info.tagName = choice->release.tagName;
    info.notes = ReleaseFeed::summarizeNotes(choice->release.body);
    info.htmlURL = choice->release.htmlURL;
    info.dmgName = assets->dmgName;
    info.dmgURL = assets->dmgURL;
    info.checksumURL = assets->checksumURL;
    info.dmgSize = assets->dmgSize;
    self->setState(UpdaterState::Available{std::move(info)});
}

QCoro::Task<> Updater::stopGateway(QPointer<Updater> self) {
    QPointer<GatewayModel> gateway = self ? self->gateway_ : nullptr;
    if (!gateway || !(gateway->isOn() || gateway->coreRunning()))
        co_return;
    gateway->turnOff();
    auto deadline = std::chrono::steady_clock::now() + kGatewayStopWait;
    while (gateway && gateway->coreRunning() && std::chrono::steady_clock::now() < deadline)
        co_await QCoro::sleepFor(kGatewayStopPoll);
}

QCoro::Task<> Updater::installFlow(QPointer<Updater> self, uint64_t task, UpdateReleaseInfo release) {
    const UpdaterSettings &settings = self->settings_;
    const std::string key = *settings.publicKey;
    const std::string raw = self->shortVersion();
    const std::string tempDir = settings.tempDir;
    UpdateHttp::Options options;
    options.userAgent = "Corvane/" + raw;
    options.trust = settings.trust;
    options.timeout = kListTimeout;
    options.maxBytes = kMaxListBytes;
    options.caCertificates = settings.caCertificates;
    options.cancel = self->cancel_;

    BundleCheck::Expectation expected;
    expected.publicKey = key;
    expected.version = release.version;
    expected.current = SemVer::parse(raw).value_or(*SemVer::parse(kFallbackCurrentVersion));
    expected.modeMask = BundleCheck::unpackModeMask();
    expected.machine = BundleCheck::thisElfIdentity().machine;
    expected.elfClass = BundleCheck::thisElfIdentity().elfClass;

    WorkFolder work;
    State outcome = UpdaterState::Idle{};
    bool relaunching = false;
    do {
        // The signed checksum list first: nothing is downloaded for a list that is not ours.
        UpdateHttp::Result list = co_await startGet(release.checksumURL, options);
        if (!self)
            co_return;
        if (!list.ok()) {
            outcome = UpdaterState::Failed{L::updater::errorInstall(list.error)};
            break;
        }
        auto signedList = Checksums::splitSigned(list.body);
        if (!signedList || !Ed25519::verify(key, signedList->body, signedList->signature)) {
            outcome = UpdaterState::Failed{errorSignature()};
            break;
        }
        auto expectedHash = Checksums::parseSHA256Sums(signedList->body, release.dmgName);
        if (!expectedHash) {
            outcome = UpdaterState::Failed{errorNoAsset()};
            break;
        }

        auto folder = co_await startPrivateFolder(tempDir, "corvane-update-");
        if (!self)
            co_return;
        if (!folder) {
            outcome = UpdaterState::Failed{L::updater::errorInstall(tempDir)};
            break;
        }
        work.path = *folder;
        std::string image = work.path + "/corvane-dl-" +
                            toStdString(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()) +
                            ".tar.gz";
        UpdateHttp::Options imageOptions = options;
        imageOptions.timeout = kImageTimeout;
        imageOptions.maxBytes = release.dmgSize && *release.dmgSize >= 0
                                    ? std::min(*release.dmgSize, kMaxImageBytes)
                                    : kMaxImageBytes;
        std::shared_ptr<std::atomic<double>> progress = self->progress_;
        imageOptions.onProgress = [progress](double fraction) { progress->store(fraction); };
        self->startProgress();
        UpdateHttp::Result download = co_await startDownload(release.dmgURL, image, std::move(imageOptions));
        if (!self)
            co_return;
        self->stopProgress();
        if (download.kind == UpdateHttp::Result::Kind::TooLarge) {
            outcome = UpdaterState::Failed{errorTooLarge()};
            break;
        }
        if (!download.ok()) {
            outcome = UpdaterState::Failed{L::updater::errorInstall(download.error)};
            break;
        }

        self->setState(UpdaterState::Verifying{});
        HashAnswer hash = co_await startHash(image);
        if (!self)
            co_return;
        if (!hash.hash) {
            outcome = UpdaterState::Failed{L::updater::errorInstall(hash.error)};
            break;
        }
        if (*hash.hash != *expectedHash) {
            outcome = UpdaterState::Failed{errorChecksum()};
            break;
        }

        const std::string unpacked = work.path + "/unpacked";
        InstallSteps::Checked checked = co_await startUnpack(image, unpacked, expected);
        if (!self)
            co_return;
        if (checked.outcome == InstallSteps::Checked::Outcome::CannotUnpack) {
            outcome = UpdaterState::Failed{errorUnpack()};
            break;
        }
        if (checked.outcome == InstallSteps::Checked::Outcome::Rejected) {
            outcome = UpdaterState::Failed{errorVerifyApp()};
            break;
        }

        const std::string bundle =
            standardized(settings.bundlePath ? *settings.bundlePath : Bundle::mainBundlePath());
        bool inPlace = co_await startPlaceCheck(bundle, settings.isWritable);
        if (!self)
            co_return;

        if (!inPlace) {
            co_await startRemove(unpacked);
            if (!self)
                co_return;
            std::string downloads =
                settings.downloadsDir
                    ? *settings.downloadsDir
                    : toStdString(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation));
            if (downloads.empty())
                downloads = tempDir;
            std::string name = InstallSteps::safeFileName(release.dmgName).value_or(kFallbackImageName);
            SaveAnswer saved = co_await startSave(image, downloads, name);
            if (!self)
                co_return;
            if (!saved.path) {
                outcome = UpdaterState::Failed{L::updater::errorInstall(saved.error)};
                break;
            }
            Opener::open(downloads);
            outcome = UpdaterState::OpenedDmg{};
            break;
        }

        self->setState(UpdaterState::Installing{});
        const int32_t pid = settings.pid ? *settings.pid : int32_t(::getpid());
        const std::string parent = parentFolder(bundle);
        InstallSteps::Swap swap;
        swap.tempDir = tempDir;
        swap.pid = pid;
        swap.current = bundle;
        swap.staged = parent + "/.Corvane-update-" + std::to_string(pid) + ".app";
        swap.backup = parent + "/.Corvane-old-" + std::to_string(pid) + ".app";
        swap.waitRounds = settings.swapWaitRounds;
        StageAnswer staged = co_await startStage(checked.bundle, swap.staged, checked.manifest, expected);
        if (!self)
            co_return;
        if (staged.error) {
            outcome = UpdaterState::Failed{staged.problem != BundleCheck::Problem::None
                                               ? errorVerifyApp()
                                               : L::updater::errorInstall(*staged.error)};
            break;
        }
        co_await startRemove(unpacked);
        if (!self)
            co_return;
        co_await stopGateway(self);
        if (!self)
            co_return;
        auto swapError = co_await startSwap(swap);
        if (!self)
            co_return;
        if (swapError) {
            outcome = UpdaterState::Failed{L::updater::errorInstall(*swapError)};
            break;
        }
        relaunching = true;
    } while (false);

    co_await startRemove(work.take());
    if (!self || !self->current(task))
        co_return;
    if (!relaunching) {
        self->stopProgress();
        self->setState(std::move(outcome));
        co_return;
    }
    // The swap script waits for this process to end; the state stays "installing".
    if (self->settings_.terminate)
        self->settings_.terminate();
    else
        Quit::requestTerminate();
}
