/*
 * Builds the option lists for the SSH client, finds the keys it offers and runs it once with its
 * two output streams apart. The settings are shared behind a lock and handed out as copies; a
 * function that needs several fields to agree takes one copy and passes it to the helpers ending
 * in "Of". The option lists are not added by exec: the caller passes the complete arguments.
 */
#include "foundation/SSHExec.h"

#include "foundation/ChildProcess.h"
#include "foundation/Text.h"
#include "foundation/Texts.h"
#include "platform/Bundle.h"
#include "platform/SystemTools.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <unistd.h>

namespace SSHExec {

// The order is the order of preference: the first readable key is the one identityFile names, and
// the first name is the fallback when none is readable.
const std::vector<std::string> defaultIdentityNames = {"id_ed25519", "id_rsa", "id_ecdsa", "id_ecdsa_sk",
                                                       "id_ed25519_sk"};

namespace {

// Held only while the settings are copied or replaced, not during file checks or a client run.
std::mutex settingsLock;
Settings current; // guarded by settingsLock

bool readable(const std::string &path) {
    return ::access(path.c_str(), R_OK) == 0;
}

std::string homeDirectory() {
    const char *home = std::getenv("HOME");
    return home ? home : "";
}

// "NAME=value" entries with one variable set (replacing an earlier entry of that name).
void setVariable(std::vector<std::string> &env, const std::string &name, const std::string &value) {
    std::string prefix = name + "=";
    for (auto &entry : env) {
        if (Text::startsWith(entry, prefix)) {
            entry = prefix + value;
            return;
        }
    }
    env.push_back(prefix + value);
}

std::string sshDirectoryOf(const Settings &s) {
    if (s.sshDir)
        return *s.sshDir;
    return homeDirectory() + "/.ssh";
}

// A set identity is returned without a check that it can be read, while the default names are
// filtered. With only id_rsa readable the result is that one path; with none it is empty.
std::vector<std::string> identityFilesOf(const Settings &s) {
    if (s.identity && !s.identity->empty())
        return {*s.identity};
    std::vector<std::string> out;
    std::string dir = sshDirectoryOf(s);
    for (const auto &name : defaultIdentityNames) {
        std::string path = dir + "/" + name;
        if (readable(path))
            out.push_back(path);
    }
    return out;
}

// The keys a login offers: the readable ones, else the path of the first default key.
std::vector<std::string> offeredKeysOf(const Settings &s) {
    auto ids = identityFilesOf(s);
    // Keeps the list from being empty, which identityFile relies on when it takes the front.
    if (ids.empty())
        ids.push_back(sshDirectoryOf(s) + "/" + defaultIdentityNames.front());
    return ids;
}

} // namespace

Settings settings() {
    std::lock_guard guard(settingsLock);
    return current;
}

void setSettings(Settings settings) {
    std::lock_guard guard(settingsLock);
    current = std::move(settings);
}

// The earlier settings are copied before the body replaces them. Nested scopes must end in reverse
// order, or an older copy is put back too late.
ScopedSettings::ScopedSettings(Settings replacement) : saved_(settings()) {
    setSettings(std::move(replacement));
}

ScopedSettings::~ScopedSettings() {
    setSettings(std::move(saved_));
}

std::string sshDirectory() {
    return sshDirectoryOf(settings());
}

std::vector<std::string> options(bool password) {
    // The options shared by both logins. The user's own client configuration is left out by -F
    // /dev/null, and no connection is shared with another client. Three unanswered probes 5 s
    // apart end a silent connection after about 15 s.
    std::vector<std::string> o = {"-F",
                                  "/dev/null",
                                  "-T",
                                  "-o",
                                  "ConnectTimeout=8",
                                  "-o",
                                  "ConnectionAttempts=1",
                                  "-o",
                                  "LogLevel=ERROR",
                                  "-o",
                                  "StrictHostKeyChecking=accept-new",
                                  "-o",
                                  "ServerAliveInterval=5",
                                  "-o",
                                  "ServerAliveCountMax=3",
                                  "-o",
                                  "ControlMaster=no",
                                  "-o",
                                  "ControlPath=none"};
    // The client must be able to ask for the password here, so batch mode is off. Keys are turned
    // off so that the password decides the login, and a single prompt makes a wrong one fail
    // without a second question.
    if (password) {
        o.insert(o.end(), {"-o", "BatchMode=no", "-o", "PubkeyAuthentication=no", "-o",
                           "PreferredAuthentications=password,keyboard-interactive", "-o",
                           "NumberOfPasswordPrompts=1"});
        return o;
    }
    // Batch mode makes the client fail instead of waiting for an answer nobody gives.
    // IdentitiesOnly holds it to the keys listed below even when an agent has more.
    o.insert(o.end(), {"-o", "BatchMode=yes", "-o", "IdentitiesOnly=yes"});
    for (const auto &id : offeredKeysOf(settings())) {
        o.push_back("-i");
        o.push_back(id);
    }
    return o;
}

std::vector<std::string> identityFiles() {
    return identityFilesOf(settings());
}

std::string identityFile() {
    return offeredKeysOf(settings()).front();
}

std::optional<std::string> publicKeyFile() {
    Settings s = settings();
    // A public key beside a key that would be offered comes first. The second search accepts a
    // .pub file on its own, for instance id_rsa.pub without a readable id_rsa.
    for (const auto &id : identityFilesOf(s))
        if (readable(id + ".pub"))
            return id + ".pub";
    std::string dir = sshDirectoryOf(s);
    for (const auto &name : defaultIdentityNames) {
        std::string path = dir + "/" + name + ".pub";
        if (readable(path))
            return path;
    }
    return std::nullopt;
}

std::optional<std::string> askpassPath() {
    if (auto askpass = settings().askpass)
        return askpass;
    return Bundle::resourcePath("askpass", "sh");
}

SSHResult exec(const std::vector<std::string> &args, const std::map<std::string, std::string> &env,
               const std::optional<std::string> &stdinData, double timeout, std::size_t maxOutput) {
    ChildProcess::Request request;
    request.path = settings().binary;
    request.args = args;
    request.env = ChildProcess::currentEnvironment();
    // Keeps the client's messages in untranslated form. The caller's variables are applied
    // afterwards and so win over these two.
    setVariable(request.env, "LC_ALL", "C");
    setVariable(request.env, "LANG", "C");
    for (const auto &[name, value] : env)
        setVariable(request.env, name, value);
    request.streams = ChildProcess::Streams::Separate;
    request.input = stdinData;
    // Zero or a negative number means no time limit.
    request.timeout = timeout > 0 ? std::optional<double>(timeout) : std::nullopt;
    request.maxOutput = maxOutput;

    ChildProcess::Result r = ChildProcess::run(request);
    // The limit is reported in whole MiB, at least 1: 8388608 bytes give 8, while 524288 give 0
    // and are raised to 1.
    if (r.outputLimitReached)
        return {
            -1, "",
            L::setup::errorOutputTooLarge(static_cast<int64_t>(std::max<std::size_t>(maxOutput >> 20, 1)))};
    // Taken as a start error only when both streams are empty; otherwise what the client wrote is
    // kept.
    if (r.code == -1 && !r.error.empty() && r.out.empty() && r.err.empty())
        return {-1, "", r.error};
    return {r.code, Text::decodeUtf8Lossy(r.out), Text::decodeUtf8Lossy(r.err)};
}

Flow::Pending<SSHResult> execAsync(std::vector<std::string> args, std::map<std::string, std::string> env,
                                   std::optional<std::string> stdinData, double timeout,
                                   std::size_t maxOutput) {
    // The job owns copies of its input because it may run after this call has returned.
    return Flow::onPool([args = std::move(args), env = std::move(env), stdinData = std::move(stdinData),
                         timeout, maxOutput] { return exec(args, env, stdinData, timeout, maxOutput); });
}

} // namespace SSHExec
