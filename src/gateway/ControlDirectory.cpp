#include "gateway/ControlDirectory.h"

#include "platform/Files.h"

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool exists(const std::string &path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Request files are empty; only their presence counts, so every result is ignored.
void createEmpty(const std::string &path) {
    Files::writeAtomically(path, "");
}

} // namespace

ControlDirectory::ControlDirectory(std::string baseDir, std::string ctlDir)
    : baseDir_(std::move(baseDir)), ctlDir_(std::move(ctlDir)) {
    std::error_code ec;
    std::filesystem::create_directories(ctlDir_, ec);
    ::chmod(baseDir_.c_str(), 0700);
    ::chmod(ctlDir_.c_str(), 0700);
}

std::string ControlDirectory::file(const char *name) const {
    return ctlDir_ + "/" + name;
}

bool ControlDirectory::has(const char *name) const {
    return exists(file(name));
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

void ControlDirectory::migrateVpnPolicy(const std::string &base) const {
    std::string marker = base + "/.vpn-policy-migrated";
    if (exists(marker))
        return;
    if (exists(base + "/devices.json"))
        request("vpn-expected");
    createEmpty(marker);
}
