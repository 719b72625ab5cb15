/*
 * Carries an update from the signed checksum list to a running swap script, in steps that share no
 * state and hand each other plain structs. The hash from fetchList goes into the Image that verify
 * checks, and verify fills a Verified with the unpacked bundle, its manifest and the expectation
 * used. That Verified then goes to stage or to saveInstead; both delete the unpacked tree, so it
 * serves one of them once. After stage, swapIn hands the staged copy to a detached shell script.
 * Errors travel as a Failure or an error text, and the caller has to look at it before using the
 * other fields.
 */
#include "updater/InstallSteps.h"

#include "foundation/ChildProcess.h"
#include "foundation/Text.h"
#include "platform/Bundle.h"
#include "platform/Files.h"
#include "platform/SystemTools.h"
#include "updater/Archive.h"
#include "updater/Checksums.h"
#include "updater/Ed25519.h"
#include "updater/FileHash.h"
#include "updater/SwapScript.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace InstallSteps {
namespace {

constexpr double kSpawnTimeout = 10;
// Tries run from 0 to 999, so the longest suffix saveCopy adds is " (999)", 6 bytes. With a name
// of at most 200 bytes that makes 206, below the 255 bytes Linux file systems commonly allow.
constexpr int kMaxNameTries = 1000;
constexpr std::size_t kMaxNameBytes = 200;

// Reads errno, so it has to run before any cleanup call that could overwrite it.
std::string errnoText(const std::string &what) {
    return what + ": " + std::strerror(errno);
}

// Copies an open file into another; false with errno set on failure.
bool copyContent(int from, int to) {
    std::vector<char> buffer(256 * 1024);
    while (true) {
        ssize_t n = ::read(from, buffer.data(), buffer.size());
        // A signal may interrupt the read before any byte arrives; that is a retry, not an error.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        // At the end of the input, fsync forces the data out, so a write error the kernel had put
        // off still fails the copy.
        if (n == 0)
            return ::fsync(to) == 0;
        if (!Files::writeAll(to, std::string_view(buffer.data(), std::size_t(n))))
            return false;
    }
}

// Copies `from` into a new file `to` (never an existing one, never through a link) with `mode`.
// `exists` tells whether it failed because `to` was taken.
std::optional<std::string> copyFile(const std::string &from, const std::string &to, unsigned mode,
                                    bool *exists = nullptr) {
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0)
        return errnoText(from);
    // O_EXCL makes the check for an existing file and the creation one step, so two writers cannot
    // both take the name. The file stays at 0600 until its content is complete.
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        if (exists)
            *exists = errno == EEXIST;
        // The text is built before close, which may change errno.
        auto error = errnoText(to);
        ::close(in);
        return error;
    }
    std::optional<std::string> error;
    // fchmod comes after the content and ignores the umask, so the file ends with exactly `mode`.
    if (!copyContent(in, out) || ::fchmod(out, mode) != 0)
        error = errnoText(to);
    ::close(in);
    // close can report a late write error too; an earlier error is kept, since it is the cause.
    if (::close(out) != 0 && !error)
        error = errnoText(to);
    // Reached only when this call created `to`, so a file that was there before is never deleted.
    if (error)
        ::unlink(to.c_str());
    return error;
}

// Fails when the path exists. The chmod gives 0755 whatever the umask is; mkdir alone would have
// its mode cut by it.
std::optional<std::string> makeFolder(const std::string &path) {
    if (::mkdir(path.c_str(), 0700) != 0 || ::chmod(path.c_str(), 0755) != 0)
        return errnoText(path);
    return std::nullopt;
}

// A read-only mount, or a path under the usual mount points of removable media. When statvfs
// fails, the path alone decides.
bool onVolume(const std::string &bundle) {
    struct statvfs vfs {};
    if (::statvfs(bundle.c_str(), &vfs) == 0 && (vfs.f_flag & ST_RDONLY))
        return true;
    return Text::startsWith(bundle, "/media/") || Text::startsWith(bundle, "/run/media/");
}

// Works on the text alone and resolves no links: "/opt/./Corvane.app/" becomes "/opt/Corvane.app".
// The trailing slash must go, or the ".app" test and parent_path in canReplaceInPlace would see
// the wrong thing; "/" itself stays.
std::string standardized(const std::string &path) {
    std::string normal = fs::path(path).lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/')
        normal.pop_back();
    return normal;
}

Failure failure(Failure::Kind kind, std::string detail = {}) {
    return Failure{kind, std::move(detail)};
}

} // namespace

// mkdtemp writes the chosen letters over the six X in place, so `pattern` is the finished path
// afterwards. On failure errno is left for the caller; spawnSwap reports it.
std::optional<std::string> makePrivateFolder(const std::string &parent, const std::string &prefix) {
    std::string pattern = parent + "/" + prefix + "XXXXXX";
    if (!::mkdtemp(pattern.data()))
        return std::nullopt;
    return pattern;
}

void removeTree(const std::string &path) {
    std::error_code ec;
    fs::remove_all(path, ec); // removes links themselves, never what they point to
}

Checked unpackAndVerify(const std::string &image, const std::string &folder,
                        const BundleCheck::Expectation &expected) {
    Checked checked;
    if (auto error = Archive::unpack(image, folder)) {
        checked.outcome = Checked::Outcome::CannotUnpack;
        checked.detail = *error;
        return checked;
    }
    // From here a rejection is told by `problem`; `detail` is filled for a failed unpack and stays
    // empty otherwise.
    checked.bundle = folder + "/" + Archive::kBundleName;
    checked.problem = BundleCheck::verify(checked.bundle, expected, &checked.manifest);
    if (checked.problem != BundleCheck::Problem::None)
        checked.outcome = Checked::Outcome::Rejected;
    return checked;
}

bool isWritable(const std::string &path) {
    return ::access(path.c_str(), W_OK) == 0;
}

// Renaming an entry needs write permission on the folder that holds it, hence the test of the
// parent as well as of the bundle. `writable` is asked after the name and the mount have passed.
bool canReplaceInPlace(const std::string &bundle, const std::function<bool(const std::string &)> &writable) {
    if (!Text::endsWith(bundle, ".app") || onVolume(bundle))
        return false;
    std::string folder = fs::path(bundle).parent_path().string();
    return !folder.empty() && writable(folder) && writable(bundle);
}

std::optional<std::string> stageCopy(const std::string &from, const std::string &to,
                                     const BundleCheck::Manifest &manifest,
                                     const BundleCheck::Expectation &expected,
                                     BundleCheck::Problem *problem) {
    // `to` must not exist yet: makeFolder refuses a taken path, and stage clears leftovers first.
    if (auto error = makeFolder(to))
        return error;
    // mkdir makes one level at a time, so this relies on impliedFolders naming a parent before its
    // children.
    for (const auto &folder : BundleCheck::impliedFolders(manifest)) {
        if (auto error = makeFolder(to + "/" + folder))
            return error;
    }
    for (const auto &file : manifest.files) {
        if (auto error = copyFile(from + "/" + file.path, to + "/" + file.path, file.mode))
            return error;
    }
    // The manifest is copied apart from the files it lists, because the check of the copy reads it
    // from there.
    if (auto error = copyFile(from + "/" + BundleCheck::kManifest, to + "/" + BundleCheck::kManifest, 0644))
        return error;
    // Modes were set explicitly, free of the umask, so the copy is checked with a mask of all nine
    // permission bits. `*problem` is written here alone, which lets the caller tell a failed check
    // from a failed copy.
    BundleCheck::Expectation exact = expected;
    exact.modeMask = 0777;
    *problem = BundleCheck::verify(to, exact);
    if (*problem != BundleCheck::Problem::None)
        return std::string("the staged copy failed its check");
    return std::nullopt;
}

// On success the private folder stays, because the script runs from it and receives its path; each
// failure after its creation removes it.
std::optional<std::string> spawnSwap(const Swap &swap) {
    auto folder = makePrivateFolder(swap.tempDir, "corvane-swap-");
    if (!folder)
        return errnoText(swap.tempDir);
    std::string script = *folder + "/corvane-swap-" + std::to_string(swap.pid) + ".sh";
    int fd = ::open(script.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (fd < 0) {
        auto error = errnoText(script);
        removeTree(*folder);
        return error;
    }
    bool written = Files::writeAll(fd, kUpdateSwapScript) && ::fchmod(fd, 0700) == 0;
    // close stands first in the condition so that the descriptor is closed even when writing
    // failed.
    if (::close(fd) != 0 || !written) {
        auto error = errnoText(script);
        removeTree(*folder);
        return error;
    }
    ChildProcess::Request request;
    request.path = SystemTools::kSetsid;
    // The script receives these by position: pid, current, staged, backup, its own folder, wait
    // rounds. The default of 100 rounds of 0.1 s is 10 s of waiting. With -f setsid forks and
    // returns at once, so the exit code below tells whether the script was started, not how the
    // swap ended.
    request.args = {"-f",        SystemTools::kSh, script,  std::to_string(swap.pid),       swap.current,
                    swap.staged, swap.backup,      *folder, std::to_string(swap.waitRounds)};
    request.env = ChildProcess::currentEnvironment();
    request.timeout = kSpawnTimeout;
    ChildProcess::Result result = ChildProcess::run(request);
    if (result.code != 0) {
        removeTree(*folder);
        // A code of -1 comes with the runner's own error text; other codes are setsid's exit
        // status.
        return result.code == -1 ? result.error : "setsid exited with " + std::to_string(result.code);
    }
    return std::nullopt;
}

// Rejects a doubtful name instead of repairing it. "a/b.tar.gz" gives "b.tar.gz", while "a/"
// leaves an empty name and gives none. The leading-dot test also covers "." and "..".
std::optional<std::string> safeFileName(const std::string &published) {
    auto slash = published.rfind('/');
    std::string name = slash == std::string::npos ? published : published.substr(slash + 1);
    if (name.empty() || name.front() == '.' || name.size() > kMaxNameBytes || !Text::isValidUtf8(name))
        return std::nullopt;
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F || c == '\\')
            return std::nullopt;
    }
    // Whatever else stripControls would remove makes the name unfit; the loop above has covered
    // the ASCII controls and the backslash.
    if (Text::stripControls(name) != name)
        return std::nullopt;
    return name;
}

std::optional<std::string> saveCopy(const std::string &image, const std::string &folder,
                                    const std::string &name, std::string *error) {
    std::string stem = name;
    std::string extension;
    // ".tar.gz" is split off whole, so a second copy is "x (1).tar.gz"; the last dot alone would
    // give "x.tar (1).gz".
    if (Text::endsWith(name, ".tar.gz")) {
        stem = name.substr(0, name.size() - 7);
        extension = ".tar.gz";
    } else if (auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) {
        stem = name.substr(0, dot);
        extension = name.substr(dot);
    }
    for (int i = 0; i < kMaxNameTries; ++i) {
        std::string candidate = i == 0 ? name : stem + " (" + std::to_string(i) + ")" + extension;
        std::string target = folder + "/" + candidate;
        bool taken = false;
        // The attempt itself finds out whether the name is free. Looking first and copying later
        // would leave a gap in which another program could take it.
        auto copyError = copyFile(image, target, 0644, &taken);
        if (!copyError)
            return target;
        // Only a taken name is worth another try; a full disk or a missing folder would fail for
        // the next name as well.
        if (!taken) {
            *error = *copyError;
            return std::nullopt;
        }
    }
    *error = folder + ": no free file name";
    return std::nullopt;
}

Listed fetchList(const std::string &url, const UpdateHttp::Options &options, const std::string &publicKey,
                 const std::string &imageName) {
    Listed out;
    UpdateHttp::Result list = UpdateHttp::get(url, options);
    if (!list.ok()) {
        out.failure = failure(Failure::Kind::Install, list.error);
        return out;
    }
    auto signedList = Checksums::splitSigned(list.body);
    // The signature is checked before the list is parsed, and the hash below is read from the
    // signed part alone.
    if (!signedList || !Ed25519::verify(publicKey, signedList->body, signedList->signature)) {
        out.failure = failure(Failure::Kind::Signature);
        return out;
    }
    auto expectedHash = Checksums::parseSHA256Sums(signedList->body, imageName);
    if (!expectedHash)
        out.failure = failure(Failure::Kind::NoAsset);
    else
        out.sha256 = *expectedHash;
    return out;
}

std::optional<Failure> downloadImage(const std::string &url, const std::string &path,
                                     const UpdateHttp::Options &options) {
    UpdateHttp::Result image = UpdateHttp::download(url, path, options);
    // Tested before ok() because this case has its own kind of failure.
    if (image.kind == UpdateHttp::Result::Kind::TooLarge)
        return failure(Failure::Kind::TooLarge);
    if (!image.ok())
        return failure(Failure::Kind::Install, image.error);
    return std::nullopt;
}

Verified verify(const Image &image, const std::string &publicKey, const SemVer &version,
                const SemVer &current) {
    Verified out;
    std::string error;
    auto hash = FileHash::sha256Hex(image.path, &error);
    if (!hash) {
        out.failure = failure(Failure::Kind::Install, error);
        return out;
    }
    // The hash must match before the archive is opened, so the unpacker is never run on bytes the
    // signed list does not vouch for.
    if (*hash != image.sha256) {
        out.failure = failure(Failure::Kind::Checksum);
        return out;
    }

    // Kept in the result because stage checks its copy against the same expectation.
    out.expected = BundleCheck::expectationForThisProcess(publicKey, version, current);
    out.unpacked = image.folder + "/unpacked";
    // mkdir fails on an existing folder, which ensures that the unpacking starts in an empty one.
    if (::mkdir(out.unpacked.c_str(), 0700) != 0) {
        out.failure = failure(Failure::Kind::Unpack, out.unpacked);
        return out;
    }
    Checked checked = unpackAndVerify(image.path, out.unpacked, out.expected);
    if (checked.outcome == Checked::Outcome::CannotUnpack)
        out.failure = failure(Failure::Kind::Unpack, checked.detail);
    else if (checked.outcome == Checked::Outcome::Rejected)
        out.failure = failure(Failure::Kind::VerifyApp, checked.detail);
    // Filled even when the check failed, so these count only while `failure` is empty. The
    // unpacked tree is not removed here in either case.
    out.bundle = std::move(checked.bundle);
    out.manifest = std::move(checked.manifest);
    return out;
}

Place locate(const std::optional<std::string> &bundlePath,
             const std::function<bool(const std::string &)> &writable) {
    Place place;
    // Normalized before canReplaceInPlace, which compares the end and the start of the path as
    // text. An empty `writable` falls back to the real access check.
    place.bundle = standardized(bundlePath ? *bundlePath : Bundle::mainBundlePath());
    place.inPlace = canReplaceInPlace(place.bundle, writable ? writable : isWritable);
    return place;
}

Saved saveInstead(const Verified &app, const std::string &image, const std::string &folder,
                  const std::string &name) {
    // What gets saved is the archive, not the unpacked app, so the tree can go before the copy is
    // made.
    removeTree(app.unpacked);
    Saved saved;
    std::string error;
    if (auto path = saveCopy(image, folder, name, &error))
        saved.path = *path;
    else
        saved.failure = failure(Failure::Kind::Install, error);
    return saved;
}

std::optional<Failure> stage(const Verified &app, const std::string &to) {
    removeTree(to); // a leftover of an earlier run of this process id
    BundleCheck::Problem problem = BundleCheck::Problem::None;
    auto error = stageCopy(app.bundle, to, app.manifest, app.expected, &problem);
    if (error)
        removeTree(to);
    // The unpacked tree is the source of the copy, so it goes after stageCopy has returned.
    removeTree(app.unpacked);
    if (!error)
        return std::nullopt;
    // `problem` is still None when a folder or file could not be written; that is an Install
    // failure with its reason, not a failed check.
    return problem != BundleCheck::Problem::None ? failure(Failure::Kind::VerifyApp)
                                                 : failure(Failure::Kind::Install, *error);
}

std::optional<Failure> swapIn(const Swap &swap) {
    auto error = spawnSwap(swap);
    if (!error)
        return std::nullopt;
    // When the script has started, the staged copy is left for it to move.
    removeTree(swap.staged);
    return failure(Failure::Kind::Install, *error);
}

} // namespace InstallSteps
