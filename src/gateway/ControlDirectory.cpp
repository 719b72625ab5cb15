#include "gateway/ControlDirectory.h"

#include "platform/Files.h"

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char *kVpnExpected = "vpn-expected";
// The folder's place in the data folder, where versions before the runtime folder kept it.
constexpr const char *kDataFolderPlace = "/ctl";

// Request files are empty; only their presence counts, so every result is ignored.
void createEmpty(const std::string &path) {
    Files::writeAtomically(path, "");
}

// Mode 0700 for a folder of ours; a link is left alone, never followed.
void makePrivate(const std::string &path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        ::chmod(path.c_str(), 0700);
}

std::optional<std::pair<dev_t, ino_t>> identity(const std::string &path) {
    struct stat st {};
    if (!Files::isPrivateFolder(path) || ::lstat(path.c_str(), &st) != 0)
        return std::nullopt;
    return std::pair{st.st_dev, st.st_ino};
}

} // namespace

std::string ControlDirectory::defaultPath(const std::string &baseDir) {
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/' && Files::isPrivateFolder(runtime))
        return std::string(runtime) + "/Corvane/ctl";
    return baseDir + kDataFolderPlace;
}

ControlDirectory::ControlDirectory(std::string baseDir, std::string ctlDir)
    : baseDir_(std::move(baseDir)), ctlDir_(std::move(ctlDir)) {
    std::error_code ec;
    std::filesystem::create_directories(baseDir_, ec);
    makePrivate(baseDir_);
    // A VPN that the data folder's control folder expected stays expected. That folder itself stays: a
    // core started by a run without a runtime folder may still hold it.
    const std::string older = baseDir_ + kDataFolderPlace;
    const std::string record = baseDir_ + "/" + kVpnExpected;
    if (ctlDir_ != older && Files::exists(older + "/" + kVpnExpected) && !Files::exists(record))
        createEmpty(record);
    make();
}

void ControlDirectory::make() {
    std::error_code ec;
    const std::string parent = std::filesystem::path(ctlDir_).parent_path().string();
    if (!Files::exists(parent)) {
        std::filesystem::create_directories(parent, ec);
        makePrivate(parent);
    }
    ::mkdir(ctlDir_.c_str(), 0700);
    makePrivate(ctlDir_);
    made_ = identity(ctlDir_);
    if (Files::exists(baseDir_ + "/" + kVpnExpected))
        request(kVpnExpected);
}

std::string ControlDirectory::file(const char *name) const {
    return ctlDir_ + "/" + name;
}

bool ControlDirectory::has(const char *name) const {
    return Files::exists(file(name));
}

void ControlDirectory::request(const char *name) const {
    if (!has(name))
        createEmpty(file(name));
}

void ControlDirectory::requestAgain(const char *name) const {
    createEmpty(file(name));
}

void ControlDirectory::withdraw(const char *name) const {
    ::unlink(file(name).c_str());
}

void ControlDirectory::syncKillSwitch(bool on) const {
    if (on)
        withdraw("killswitch-off");
    else
        request("killswitch-off");
}

void ControlDirectory::expectVpn() const {
    request(kVpnExpected);
    const std::string record = baseDir_ + "/" + kVpnExpected;
    if (!Files::exists(record))
        createEmpty(record);
}

void ControlDirectory::migrateVpnPolicy(const std::string &base) const {
    std::string marker = base + "/.vpn-policy-migrated";
    if (Files::exists(marker))
        return;
    if (Files::exists(base + "/devices.json"))
        expectVpn();
    createEmpty(marker);
}

bool ControlDirectory::intact() const {
    return made_ && identity(ctlDir_) == made_;
}

bool ControlDirectory::remake() {
    if (intact())
        return true;
    make();
    return made_.has_value();
}
