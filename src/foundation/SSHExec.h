// How the program runs the system SSH client: fixed option lists, key discovery, askpass lookup,
// and one client run with its input fed and both output streams collected apart.
#pragma once

#include "foundation/Flow.h"
#include "platform/SystemTools.h"

#include <cstddef>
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

// Which client runs and where it finds keys and the password helper. The setup front end fills them
// from its environment and tests point them at stand-ins; each call reads one consistent copy, so a
// run on the I/O pool never sees half of a change.
struct Settings {
    std::string binary = SystemTools::kSsh;
    std::optional<std::string> askpass = {};  // the password helper; else the bundle's askpass.sh
    std::optional<std::string> identity = {}; // the only key offered; unset or empty: the keys in sshDir
    std::optional<std::string> sshDir = {};   // else ~/.ssh
};

Settings settings();
void setSettings(Settings settings);

// Replaces the settings while it lives and puts the earlier ones back when it goes.
class ScopedSettings {
public:
    explicit ScopedSettings(Settings replacement);
    ~ScopedSettings();
    ScopedSettings(const ScopedSettings &) = delete;
    ScopedSettings &operator=(const ScopedSettings &) = delete;

private:
    Settings saved_;
};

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
// limit it gets the terminate signal, and the kill signal 1 s later if it is still there. A computer
// may answer with anything: once the two output streams together pass `maxOutput` bytes the client is
// ended the same way and the result is code -1 with the reason in `err` and nothing in `out`.
SSHResult exec(const std::vector<std::string> &args, const std::map<std::string, std::string> &env,
               const std::optional<std::string> &stdinData, double timeout, std::size_t maxOutput);

// For main-thread flows: `co_await SSHExec::execAsync(...)` runs `exec` on the I/O pool.
Flow::Pending<SSHResult> execAsync(std::vector<std::string> args, std::map<std::string, std::string> env,
                                   std::optional<std::string> stdinData, double timeout,
                                   std::size_t maxOutput);

} // namespace SSHExec
