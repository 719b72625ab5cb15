// The blocking steps of an update install, each run on the I/O pool: the private work folder, the
// unpacking and checking of the image, the staged copy next to the running bundle, the swap script and
// the copy into the Downloads folder.
#pragma once

#include "updater/BundleCheck.h"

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

} // namespace InstallSteps
