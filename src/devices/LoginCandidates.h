// The SSH logins proposed for a device before a remote setup: from the managed device with its address
// or MAC address, the user's SSH client configuration and the remembered logins, each valid login once.
// This computer's own login is never proposed merely because it is the SSH client's default.
#pragma once

#include "devices/Device.h"
#include "devices/KnownUsers.h"
#include "platform/SystemTools.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace LoginCandidates {

// Where a look-up reads the SSH client's configuration and this computer's login. The defaults are this
// computer's; tests hand in stand-ins.
struct Settings {
    // The SSH client that answers `-G`.
    std::string sshBinary = SystemTools::kSsh;
    // Answers `runSSHG(host, configFile)` in the client's place when set (no process starts).
    using SSHG = std::function<std::string(const std::string &host, const std::string &configFile)>;
    SSHG sshG = {};
    // The client's configuration file; else ~/.ssh/config.
    std::optional<std::string> configFile = {};
    // The configuration's text; else the file's.
    std::optional<std::string> configText = {};
    // This computer's own login name; else the account's.
    std::optional<std::string> localUser = {};
};

// How long one `ssh -G` may run before it is ended (it can run `Match exec` commands of the user).
inline constexpr double kSSHGTimeout = 3.0;

// Blocking (it may run the SSH client up to four times): call it on the I/O pool.
std::vector<std::string> resolve(const std::string &ip, const std::optional<std::string> &mac,
                                 const std::optional<std::string> &hostname,
                                 const std::vector<Device> &managed, const KnownUsers &known,
                                 const Settings &settings = {});

// The login the configuration names for one of the hosts, else one that `ssh -G` reports and that is
// not merely this computer's own login.
std::optional<std::string> userFromSSHConfig(const std::vector<std::string> &hosts,
                                             const Settings &settings = {});

// The valid `User` of the last `Host` block that lists one of the hosts literally.
std::optional<std::string> parseConfigUser(std::string_view config, const std::vector<std::string> &hosts);

// `ssh -G -F <configFile> <host>`'s output; empty when it could not run. Never runs on the main thread
// and never for a host that is not made of safe name characters.
std::string runSSHG(const std::string &host, const std::string &configFile, const Settings &settings = {});

// The valid login of a dump's `user` line.
std::optional<std::string> parseSSHG(std::string_view dump);

// The login self-test (part of --self-test-devices): the number of failed cases.
int runSelfTests();

} // namespace LoginCandidates
