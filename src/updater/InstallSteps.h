// The blocking steps of an update install, each run on the I/O pool: the download of the signed list and
// the image, the check of the image, the place of the running bundle, the staged copy next to it and the
// swap script, or instead the copy into the Downloads folder. The install flow runs the steps at the end
// of this file one after the other; each returns its result.
#pragma once

#include "updater/BundleCheck.h"
#include "updater/SemVer.h"
#include "updater/UpdateHttp.h"

#include <functional>
#include <optional>
#include <string>

namespace InstallSteps {

// A new private folder (mode 0700) named `<prefix>XXXXXX` in `parent`; none when it cannot be made.
std::optional<std::string> makePrivateFolder(const std::string &parent, const std::string &prefix);

// Removes a tree without following links; errors are ignored.
void removeTree(const std::string &path);

struct Checked {
    enum class Outcome { Ok, CannotUnpack, Rejected };
    Outcome outcome = Outcome::Ok;
    BundleCheck::Problem problem = BundleCheck::Problem::None;
    std::string detail;
    std::string bundle; // the verified Corvane.app
    BundleCheck::Manifest manifest;
};

// Unpacks `image` into `folder` (empty, private) and checks the Corvane.app inside.
Checked unpackAndVerify(const std::string &image, const std::string &folder,
                        const BundleCheck::Expectation &expected);

// Can the running bundle be replaced where it is?
bool canReplaceInPlace(const std::string &bundle, const std::function<bool(const std::string &)> &isWritable);
bool isWritable(const std::string &path);

// Copies exactly the files of the manifest (with its modes) from `from` into the new folder `to`, then
// checks the copy again. None on success, else the reason.
std::optional<std::string> stageCopy(const std::string &from, const std::string &to,
                                     const BundleCheck::Manifest &manifest,
                                     const BundleCheck::Expectation &expected, BundleCheck::Problem *problem);

struct Swap {
    std::string tempDir; // where the script's private folder is made
    int32_t pid = 0;     // the process that must be gone first
    std::string current; // the running bundle
    std::string staged;
    std::string backup;
    int waitRounds = 100; // of 0.1 s
};

// Writes the swap script into a new private folder and starts it detached (setsid); none on success.
std::optional<std::string> spawnSwap(const Swap &swap);

// The last path component of a published file name when it is safe as a file name here; none otherwise.
std::optional<std::string> safeFileName(const std::string &published);

// Copies `image` into `folder` under `name`, or "name (1)" … when taken; never replaces anything.
// The path written, or none with `error` set.
std::optional<std::string> saveCopy(const std::string &image, const std::string &folder,
                                    const std::string &name, std::string *error);

// Why an install stops; the updater turns it into the message it shows.
struct Failure {
    enum class Kind {
        Install,   // `detail` says what failed
        Signature, // the checksum list is not signed with the release key
        NoAsset,   // the signed list names no checksum for the image
        TooLarge,  // the image is larger than announced
        Checksum,  // the image's hash is not the listed one
        Unpack,    // the image cannot be unpacked safely
        VerifyApp, // the app inside, or its staged copy, fails its check
    };
    Kind kind = Kind::Install;
    std::string detail;
};

struct Listed {
    std::optional<Failure> failure;
    std::string sha256; // the image's hash as the signed list gives it
};

// The signed checksum list, read first so that nothing is downloaded for a list that is not ours, and
// the hash it gives for `imageName` (the published name).
Listed fetchList(const std::string &url, const UpdateHttp::Options &options, const std::string &publicKey,
                 const std::string &imageName);

// The image downloaded to `path`.
std::optional<Failure> downloadImage(const std::string &url, const std::string &path,
                                     const UpdateHttp::Options &options);

struct Image {
    std::string folder; // the private work folder
    std::string path;   // inside it
    std::string sha256; // as the signed list gives it
};

struct Verified {
    std::optional<Failure> failure;
    std::string unpacked; // inside the work folder
    std::string bundle;   // the checked Corvane.app inside `unpacked`
    BundleCheck::Manifest manifest;
    BundleCheck::Expectation expected;
};

// The image's hash against the signed list, then the image unpacked into the work folder and the app
// inside checked against what this process expects of `version`.
Verified verify(const Image &image, const std::string &publicKey, const SemVer &version,
                const SemVer &current);

struct Place {
    std::string bundle; // the running bundle, its path normalized
    bool inPlace = false;
};

// Where the running bundle is (`bundlePath`, else this process's) and whether it can be replaced there.
Place locate(const std::optional<std::string> &bundlePath,
             const std::function<bool(const std::string &)> &isWritable);

struct Saved {
    std::optional<Failure> failure;
    std::string path;
};

// Instead of an install: the unpacked copy goes, the image is copied into `folder`.
Saved saveInstead(const Verified &app, const std::string &image, const std::string &folder,
                  const std::string &name);

// Only the files the signed manifest lists are copied to `to` (a leftover there goes first), and the
// copy is checked again; a failed copy is removed. The unpacked copy goes either way.
std::optional<Failure> stage(const Verified &app, const std::string &to);

// Starts the swap script; the staged copy goes when it cannot start.
std::optional<Failure> swapIn(const Swap &swap);

} // namespace InstallSteps
