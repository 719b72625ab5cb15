// The folder through which the app asks things of the gateway core: the clients file, and empty
// request files whose presence is the request ("stop", "killswitch-off", "vpn-expected"). It lives in
// the user's runtime folder, a tmpfs, so that a full or read-only data folder never keeps a device that
// was switched off routed.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>

class ControlDirectory {
public:
    // Where the folder goes for the data folder `baseDir`: "Corvane/ctl" in $XDG_RUNTIME_DIR when that
    // names a private folder of this user, else "ctl" in the data folder.
    static std::string defaultPath(const std::string &baseDir);

    // Creates the data folder, the folder and its parent (mode 0700 each) and mirrors the records of
    // the data folder into it. A control folder is never removed: what the data folder's one (that of
    // an older version, or of a run without a runtime folder) expected of the VPN is kept.
    ControlDirectory(std::string baseDir, std::string ctlDir);

    const std::string &path() const { return ctlDir_; }
    std::string file(const char *name) const;

    bool has(const char *name) const;
    // Places the request file; an existing one is left as it is.
    void request(const char *name) const;
    // Places or replaces the request file.
    void requestAgain(const char *name) const;
    void withdraw(const char *name) const;

    // "killswitch-off" exists exactly while the kill switch is off.
    void syncKillSwitch(bool on) const;
    // "vpn-expected", and its record in the data folder: the runtime folder goes with every restart,
    // and an installation that once routed through a VPN keeps expecting one.
    void expectVpn() const;
    // Once per installation (a marker in the base folder): an installation that already had devices
    // expects a VPN.
    void migrateVpnPolicy(const std::string &base) const;

    // The folder at path() is still the one made here. A core holds the folder it was started with, so
    // once it was removed or replaced, nothing written at path() reaches that core.
    bool intact() const;
    // Makes the folder again after it went, with the records mirrored; true when it is in place (a
    // private folder of this user). Call it only while no core holds the old one.
    bool remake();

private:
    void make();

    std::string baseDir_;
    std::string ctlDir_;
    // The folder made (device, inode); none while there is none.
    std::optional<std::pair<dev_t, ino_t>> made_;
};
