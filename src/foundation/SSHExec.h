// How the program runs the system SSH client: fixed option lists, key discovery, askpass lookup,
// and one client run with its input fed and both output streams collected apart.
#pragma once

#include "foundation/Flow.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

struct SSHResult {
    int code = -1;   // the client's exit status, ending signal, or -1 when it did not start
    std::string out; // standard output as UTF-8 (bad bytes become U+FFFD)
    std::string err; // standard error, or the start error's description
};

namespace SSHExec {

// Settings: written before runs start (front end, tests), only read during runs.
extern std::string binary;
extern std::optional<std::string> askpassOverride;
extern std::optional<std::string> identityOverride;
extern std::optional<std::string> sshDirOverride;
extern const std::vector<std::string> defaultIdentityNames;

enum class Login { Key, Password };

// Client options; the caller appends "user@host" and the remote command.
std::vector<std::string> options(bool password);
inline std::vector<std::string> options(Login login) {
    return options(login == Login::Password);
}

std::string sshDirectory();
std::vector<std::string> identityFiles();
std::string identityFile();
std::optional<std::string> publicKeyFile();
std::optional<std::string> askpassPath();

// Blocking: call it on the I/O pool. The client runs in its own process group; after the time
// limit it gets the terminate signal, and the kill signal 1 s later if it is still there.
SSHResult exec(const std::vector<std::string> &args, const std::map<std::string, std::string> &env,
               const std::optional<std::string> &stdinData, double timeout);

// For main-thread flows: `co_await SSHExec::execAsync(...)` runs `exec` on the I/O pool.
Flow::Pending<SSHResult> execAsync(std::vector<std::string> args, std::map<std::string, std::string> env,
                                   std::optional<std::string> stdinData, double timeout);

} // namespace SSHExec
