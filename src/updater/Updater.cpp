/*
 * Finds a newer release, installs it, and reports progress and outcome through one state variant
 * and its change signal. checkForUpdates() and install() refuse to start while a run is working;
 * otherwise they set a working state and start a coroutine that hands blocking steps to the I/O
 * pool. An install fetches the signed list, makes a private folder, downloads and verifies the
 * image, then stages a swap and ends the process, or saves a copy in Downloads. endInstall()
 * removes the folder before the outcome shows. The cancel flag and progress number are shared
 * atomics, since pool work may outlive the updater.
 */
#include "updater/Updater.h"

#include "foundation/CorvaneInfo.h"
#include "foundation/IoPool.h"
#include "foundation/Localization.h"
#include "foundation/QtText.h"
#include "foundation/Texts.h"
#include "gateway/GatewayModel.h"
#include "gateway/Quit.h"
#include "platform/Opener.h"
#include "updater/Ed25519.h"
#include "updater/InstallSteps.h"
#include "updater/UpdateHttp.h"

#include <QDir>
#include <QStandardPaths>
#include <QTimer>
#include <QUuid>

#include <filesystem>
#include <unistd.h>

namespace {

// How often the timer turns the stored fraction into a state: at most about ten changes a second,
// however often the transfer reports.
constexpr auto kProgressInterval = std::chrono::milliseconds(100);
constexpr const char *kFallbackImageName = "Corvane-update.tar.gz";
constexpr const char *kWorkFolderPrefix = "corvane-update-";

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
// clang-format off
std::string errorNoKey() {
    return loc("updater.errorNoKey", "This build of Corvane has no release key, so it cannot install updates. Download the new version from the releases page.");
}
// clang-format on

// The state an install step's failure leads to.
Updater::State failed(const InstallSteps::Failure &failure) {
    using Kind = InstallSteps::Failure::Kind;
    // Only the Install text carries failure.detail; the other kinds have a fixed message. There is
    // no default case, so a compiler can warn when a new kind is not handled here; the return
    // after the switch covers a value outside the enumeration.
    switch (failure.kind) {
    case Kind::Install:
        return UpdaterState::Failed{L::updater::errorInstall(failure.detail)};
    case Kind::Signature:
        return UpdaterState::Failed{errorSignature()};
    case Kind::NoAsset:
        return UpdaterState::Failed{errorNoAsset()};
    case Kind::TooLarge:
        return UpdaterState::Failed{errorTooLarge()};
    case Kind::Checksum:
        return UpdaterState::Failed{errorChecksum()};
    case Kind::Unpack:
        return UpdaterState::Failed{errorUnpack()};
    case Kind::VerifyApp:
        return UpdaterState::Failed{errorVerifyApp()};
    }
    return UpdaterState::Failed{L::updater::errorInstall(failure.detail)};
}

// The feed's answer, decoded on the pool.
struct FeedAnswer {
    enum class Kind { Releases, NotFound, Failed };
    // Failed is the starting value, so an early return that sets nothing else reports a failure.
    Kind kind = Kind::Failed;
    std::vector<GitHubRelease> releases;
    std::string details;
};

// Runs on a pool thread and touches nothing of the updater. A 404 has to be tested before the
// general failure check, because ok() is false for it too and it would end as an error instead of
// NotFound.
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
    // The kind is still Failed here, and details holds whatever decode() wrote there.
    if (!releases)
        return answer;
    answer.kind = FeedAnswer::Kind::Releases;
    answer.releases = std::move(*releases);
    return answer;
}

// Starters of the pool work, kept out of the coroutine bodies (GCC 12 and init-captures).
Flow::Pending<FeedAnswer> startFeed(std::string url, UpdateHttp::Options options) {
    // The closure owns the address and the options, so the request does not depend on the waiting
    // coroutine still being alive.
    return Flow::onPool(
        [url = std::move(url), options = std::move(options)] { return readFeed(url, options); });
}

// Runs one blocking install step on the pool with copies of its arguments.
template <typename Step, typename... Args> auto startStep(Step step, Args... args) {
    // The arguments are taken by value and copied again into the closure, so a step never refers
    // to locals of a coroutine that may be destroyed while the step runs. A pointer argument is
    // copied as a pointer: what it points to must outlive the step, as the constant folder prefix
    // does.
    return Flow::onPool([step, args...] { return step(args...); });
}

// The private folder of one install run; removed on every way out of the run, also when the updater
// is destroyed while the run waits.
class WorkFolder {
public:
    WorkFolder() = default;
    WorkFolder(const WorkFolder &) = delete;
    WorkFolder &operator=(const WorkFolder &) = delete;
    // Covers a run that is destroyed before it reaches endInstall(). The path is copied into the
    // task because this object is gone by the time the pool runs it.
    ~WorkFolder() {
        if (!path.empty())
            IoPool::run([folder = path] { InstallSteps::removeTree(folder); });
    }
    // Hands the duty of removal to the caller: the path left behind is empty, so the destructor
    // does not remove the folder a second time.
    std::string take() { return std::exchange(path, std::string()); }
    std::string path;
};

std::vector<std::pair<std::string, std::string>> githubHeaders() {
    return {{"Accept", "application/vnd.github+json"}};
}

// The state a feed answer leads to.
Updater::State checkOutcome(const FeedAnswer &answer, const std::string &raw, const SemVer &current,
                            const UpdaterSettings &settings) {
    // A feed that answers 404 counts as having nothing newer to offer, not as an error. The state
    // shows the raw version text, even when that text does not parse and the comparison used the
    // fallback version.
    if (answer.kind == FeedAnswer::Kind::NotFound)
        return UpdaterState::UpToDate{raw};
    if (answer.kind == FeedAnswer::Kind::Failed)
        return UpdaterState::Failed{L::updater::errorCheck(answer.details)};
    auto choice = ReleaseFeed::chooseLatestRelease(answer.releases, current);
    // The release must be strictly newer: with 1.2.0 running and 1.2.0 chosen, current < version
    // is false and the result is UpToDate.
    if (!choice || !(current < choice->version))
        return UpdaterState::UpToDate{raw};
    auto assets = ReleaseFeed::extractAssets(choice->release, settings.architecture);
    if (!assets || !settings.trust.isTrustedURL(choice->release.htmlURL))
        return UpdaterState::Failed{errorNoAsset()};
    // Tested before the release is offered, so an Available state made here carries only download
    // addresses that pass the trust list.
    if (!settings.trust.isTrustedURL(assets->archiveURL) || !settings.trust.isTrustedURL(assets->checksumURL))
        return UpdaterState::Failed{errorUntrustedHost()};
    UpdateReleaseInfo info;
    info.version = choice->version;
    info.tagName = choice->release.tagName;
    info.notes = ReleaseFeed::summarizeNotes(choice->release.body);
    info.htmlURL = choice->release.htmlURL;
    info.archiveName = assets->archiveName;
    info.archiveURL = assets->archiveURL;
    info.checksumURL = assets->checksumURL;
    info.archiveSize = assets->archiveSize;
    return UpdaterState::Available{std::move(info)};
}

// "corvane-dl-<UUID>.tar.gz", the downloaded image's name inside the private folder.
std::string downloadName() {
    return "corvane-dl-" + toStdString(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()) +
           ".tar.gz";
}

// The image request: longer patience, capped at the announced size (never above the hard cap), with
// progress written where the main thread picks it up.
UpdateHttp::Options imageRequestOptions(UpdateHttp::Options options, std::chrono::milliseconds deadline,
                                        std::optional<int64_t> announced,
                                        std::shared_ptr<std::atomic<double>> progress) {
    options.timeout = Updater::kImageTimeout;
    options.deadline = deadline;
    // The smaller of the announced size and 512 MiB. An announced 30 MiB caps the body at 30 MiB,
    // an announced 600 MiB is cut to 512 MiB, and a missing or negative size gives 512 MiB.
    options.maxBytes = announced && *announced >= 0 ? std::min(*announced, Updater::kMaxImageBytes)
                                                    : Updater::kMaxImageBytes;
    // Called on the pool thread. It holds the shared atomic rather than the updater, so a late
    // call is harmless after the updater is gone.
    options.onProgress = [progress](double fraction) { progress->store(fraction); };
    return options;
}

// The configured folder wins, then the system's Downloads location; if the system names none, the
// temporary folder is used, which the constructor has filled in.
std::string downloadsFolder(const UpdaterSettings &settings) {
    if (settings.downloadsDir)
        return *settings.downloadsDir;
    std::string folder = toStdString(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation));
    return folder.empty() ? settings.tempDir : folder;
}

// The published name comes from the release, so it is used only in the form safeFileName()
// accepts; otherwise the fixed fallback name is taken.
std::string savedName(const std::string &published) {
    return InstallSteps::safeFileName(published).value_or(kFallbackImageName);
}

// Puts the staged and backup bundles beside the current one, with the process id in their names.
// For /opt/Corvane.app and pid 4321 they are /opt/.Corvane-update-4321.app and
// /opt/.Corvane-old-4321.app. The bundle path must not end in a slash, since parent_path() would
// then return the bundle itself.
InstallSteps::Swap swapPlan(const UpdaterSettings &settings, const std::string &bundle) {
    InstallSteps::Swap swap;
    swap.tempDir = settings.tempDir;
    swap.pid = settings.pid ? *settings.pid : int32_t(::getpid());
    swap.current = bundle;
    const std::string parent = std::filesystem::path(bundle).parent_path().string();
    swap.staged = parent + "/.Corvane-update-" + std::to_string(swap.pid) + ".app";
    swap.backup = parent + "/.Corvane-old-" + std::to_string(swap.pid) + ".app";
    swap.waitRounds = settings.swapWaitRounds;
    return swap;
}

} // namespace

// Only the key is set here. The trust list and deadlines come from the member initialisers, and
// the constructor fills in an empty feed address and temporary folder.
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
        // A negative fraction means that nothing has been reported yet. The state test keeps a
        // tick from turning a later state back into Downloading.
        if (fraction >= 0 && std::holds_alternative<UpdaterState::Downloading>(state_))
            setState(UpdaterState::Downloading{fraction});
    });
}

// Requests hold their own reference to the flag through their options, so they can still read it
// after this object is destroyed.
Updater::~Updater() {
    cancel_->store(true); // a download still running on the pool stops
}

Updater &Updater::shared() {
    static Updater *instance = new Updater(); // lives as long as the process
    return *instance;
}

// These four states lock out a new check or install. Available is not among them, so an offered
// release can be installed or checked again.
bool Updater::isWorking(const State &state) {
    return std::holds_alternative<UpdaterState::Downloading>(state) ||
           std::holds_alternative<UpdaterState::Checking>(state) ||
           std::holds_alternative<UpdaterState::Verifying>(state) ||
           std::holds_alternative<UpdaterState::Installing>(state);
}

void Updater::setState(State state) {
    // An equal state emits nothing, so timer ticks with an unchanged fraction do not wake the
    // listeners. The new state is stored before the signal, so a slot reading state() sees it.
    if (state == state_)
        return;
    state_ = std::move(state);
    emit stateChanged();
}

std::string Updater::shortVersion() const {
    return settings_.shortVersion ? *settings_.shortVersion : CorvaneInfo::shortVersion();
}

SemVer Updater::currentVersion() const {
    // The fallback is parsed and dereferenced on each call, even when the short version is valid,
    // because value_or() evaluates its argument first. kFallbackCurrentVersion must therefore stay
    // parseable.
    return SemVer::parse(shortVersion()).value_or(*SemVer::parse(kFallbackCurrentVersion));
}

// Clears only finished outcomes. An offered release and a running operation are kept, so this may
// be called at any time without disturbing a run.
void Updater::resetTransientState() {
    if (std::holds_alternative<UpdaterState::UpToDate>(state_) ||
        std::holds_alternative<UpdaterState::Failed>(state_) ||
        std::holds_alternative<UpdaterState::OpenedArchive>(state_))
        setState(UpdaterState::Idle{});
}

void Updater::startProgress() {
    // Reset before the timer starts, or the first tick could show the last fraction of an earlier
    // download.
    progress_->store(-1);
    progressTimer_->start();
}

void Updater::stopProgress() {
    progressTimer_->stop();
}

void Updater::checkForUpdates() {
    if (isWorking())
        return;
    // Set before the flow starts, so a slot that reacts to the signal by asking for another check
    // is turned away by isWorking().
    setState(UpdaterState::Checking{});
    checkFlow(++task_);
}

void Updater::install(UpdateReleaseInfo release) {
    if (isWorking())
        return;
    // The release comes from the caller, so its addresses are tested here too, whatever
    // checkOutcome() decided earlier. This and the key test come before any request is made.
    if (!isTrustedURL(release.archiveURL) || !isTrustedURL(release.checksumURL)) {
        setState(UpdaterState::Failed{errorUntrustedHost()});
        return;
    }
    if (!settings_.publicKey) {
        setState(UpdaterState::Failed{errorNoKey()});
        return;
    }
    // Also covers the fetch of the checksum list and the making of the folder; the fraction stays
    // 0 until the image transfer reports.
    setState(UpdaterState::Downloading{0});
    installFlow(++task_, std::move(release));
}

// Shared base of the feed, list and image requests. It leaves trust unset; installFlow() sets it
// for its own requests. The cancel flag is shared, not copied, so one store reaches them all.
UpdateHttp::Options Updater::requestOptions(std::chrono::milliseconds timeout,
                                            std::chrono::milliseconds deadline, int64_t maxBytes) const {
    UpdateHttp::Options options;
    options.userAgent = "Corvane/" + shortVersion();
    options.timeout = timeout;
    options.deadline = deadline;
    options.maxBytes = maxBytes;
    options.caCertificates = settings_.caCertificates;
    options.cancel = cancel_;
    return options;
}

Flow Updater::checkFlow(uint64_t task) {
    const std::string raw = shortVersion();
    const SemVer current = currentVersion();
    UpdateHttp::Options options = requestOptions(kFeedTimeout, settings_.feedDeadline, kMaxFeedBytes);
    options.headers = githubHeaders();
    FeedAnswer answer = co_await startFeed(settings_.feedURL, std::move(options));
    // The state may belong to a newer run after the wait, so an outdated answer is dropped.
    if (!isCurrent(task))
        co_return;
    setState(checkOutcome(answer, raw, current, settings_));
}

Flow Updater::installFlow(uint64_t task, UpdateReleaseInfo release) {
    const std::string key = settings_.publicKey.value_or(std::string());
    UpdateHttp::Options options = requestOptions(kListTimeout, settings_.listDeadline, kMaxListBytes);
    // The image request is built from these same options, so its redirects are held to the trust
    // list as well.
    options.trust = settings_.trust;
    WorkFolder work;

    // The list comes first because it supplies the SHA-256 that the image is checked against; a
    // failure here ends the run before any folder exists.
    const InstallSteps::Listed listed =
        co_await startStep(InstallSteps::fetchList, release.checksumURL, options, key, release.archiveName);
    if (listed.failure)
        co_return endInstall(task, work.take(), failed(*listed.failure));

    const std::optional<std::string> folder =
        co_await startStep(InstallSteps::makePrivateFolder, settings_.tempDir, kWorkFolderPrefix);
    if (!folder)
        co_return endInstall(task, work.take(),
                             failed({InstallSteps::Failure::Kind::Install, settings_.tempDir}));
    // Recorded as soon as the folder is known, so the destructor can clean up if the run is
    // destroyed during any later wait.
    work.path = *folder;
    const InstallSteps::Image image{work.path, work.path + "/" + downloadName(), listed.sha256};
    startProgress();
    const std::optional<InstallSteps::Failure> downloaded = co_await startStep(
        InstallSteps::downloadImage, release.archiveURL, image.path,
        imageRequestOptions(options, settings_.imageDeadline, release.archiveSize, progress_));
    // Stopped before the result is looked at, so the timer ends on success and on failure alike.
    stopProgress();
    if (downloaded)
        co_return endInstall(task, work.take(), failed(*downloaded));

    setState(UpdaterState::Verifying{});
    const InstallSteps::Verified app =
        co_await startStep(InstallSteps::verify, image, key, release.version, currentVersion());
    if (app.failure)
        co_return endInstall(task, work.take(), failed(*app.failure));

    const InstallSteps::Place place =
        co_await startStep(InstallSteps::locate, settings_.bundlePath, settings_.isWritable);
    if (!place.inPlace) {
        // Not replaceable here: the verified image goes to Downloads for the user to unpack.
        const std::string downloads = downloadsFolder(settings_);
        const InstallSteps::Saved saved = co_await startStep(InstallSteps::saveInstead, app, image.path,
                                                             downloads, savedName(release.archiveName));
        if (saved.failure)
            co_return endInstall(task, work.take(), failed(*saved.failure));
        Opener::open(downloads);
        co_return endInstall(task, work.take(), UpdaterState::OpenedArchive{});
    }

    setState(UpdaterState::Installing{});
    const InstallSteps::Swap swap = swapPlan(settings_, place.bundle);
    // Staging comes before the gateway is stopped, so a failure here leaves the gateway running.
    const std::optional<InstallSteps::Failure> staged =
        co_await startStep(InstallSteps::stage, app, swap.staged);
    if (staged)
        co_return endInstall(task, work.take(), failed(*staged));

    // The gateway core stops before the program that started it is replaced.
    if (gateway_ && (gateway_->isOn() || gateway_->coreRunning())) {
        gateway_->turnOff();
        const auto deadline = std::chrono::steady_clock::now() + kGatewayStopWait;
        // Polls every 100 ms for at most 5 s, about 50 rounds, so a core that does not stop cannot
        // hold up the install forever. The pointer is tested again each round because the model
        // may be destroyed during a delay, which sets the QPointer to null.
        while (gateway_ && gateway_->coreRunning() && std::chrono::steady_clock::now() < deadline)
            co_await Flow::delay(kGatewayStopPoll);
    }

    const std::optional<InstallSteps::Failure> swapped = co_await startStep(InstallSteps::swapIn, swap);
    // No outcome means the swap was started: endInstallFlow() then ends the process instead of
    // showing a state.
    endInstall(task, work.take(), swapped ? std::optional<State>(failed(*swapped)) : std::nullopt);
}

// Returns void so that installFlow() can write co_return endInstall(...), while the clean-up goes
// on as a flow of its own after that coroutine has finished.
void Updater::endInstall(uint64_t task, std::string workFolder, std::optional<State> outcome) {
    endInstallFlow(task, std::move(workFolder), std::move(outcome));
}

Flow Updater::endInstallFlow(uint64_t task, std::string workFolder, std::optional<State> outcome) {
    // Awaited first: once the process is asked to quit, a removal still waiting on the pool might
    // not be carried out.
    co_await startStep(InstallSteps::removeTree, std::move(workFolder));
    if (!isCurrent(task))
        co_return;
    if (outcome) {
        setState(std::move(*outcome));
        co_return;
    }
    // The swap script waits for this process to end; the state stays "installing".
    if (settings_.terminate)
        settings_.terminate();
    else
        Quit::requestTerminate();
}
