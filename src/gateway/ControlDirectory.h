// The folder through which the app asks things of the gateway core: empty request files whose
// presence is the request ("stop", "killswitch-off", "vpn-expected").
#pragma once

#include <string>

class ControlDirectory {
public:
    // Creates the folder and its base (mode 0700 both).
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
    // Once per installation (a marker in the base folder): an installation that already had devices
    // expects a VPN.
    void migrateVpnPolicy(const std::string &base) const;

private:
    std::string baseDir_;
    std::string ctlDir_;
};
