/*
 * Gathers logins in a fixed order: the managed device at the address, the managed device with the
 * MAC, the SSH client's configuration, then the remembered logins. The configuration is first
 * searched as text, which starts no process. Only when that names no login is `ssh -G` asked, with
 * and without the configuration, to tell a configured login from the client's default. A source
 * without an answer adds nothing and the next one is tried. On the main thread the client is not
 * started, so only Settings::sshG can answer there.
 */
#include "devices/LoginCandidates.h"

#include "devices/Validate.h"
#include "foundation/ChildProcess.h"
#include "foundation/Text.h"
#include "platform/Account.h"
#include "platform/Files.h"
#include "platform/SystemTools.h"

#include <algorithm>
#include <set>
#include <sys/syscall.h>
#include <unistd.h>

namespace LoginCandidates {

namespace {

constexpr std::size_t kMaxConfigBytes = 1024 * 1024;
// Given as the configuration file, it makes the client report its bare defaults, the yardstick in
// userFromSSHConfig().
constexpr const char *kNoConfig = "/dev/null";

bool onMainThread() {
    // On Linux the main thread's ID equals the process ID.
    return ::syscall(SYS_gettid) == ::getpid();
}

// Keeps the order of the calls to add(), so the first source to name a login decides its place;
// absent, invalid and repeated logins are dropped.
class Candidates {
public:
    void add(const std::optional<std::string> &login) {
        if (login && Validate::isUser(*login) &&
            std::find(logins_.begin(), logins_.end(), *login) == logins_.end())
            logins_.push_back(*login);
    }
    std::vector<std::string> take() { return std::move(logins_); }

private:
    std::vector<std::string> logins_;
};

std::string defaultConfigFile() {
    return Account::homeDirectory() + "/.ssh/config";
}

// Text that cannot be read or is not UTF-8 counts as empty: the parser then finds no login, and
// `ssh -G` is still asked with the same path.
std::string configTextAt(const std::string &path) {
    auto bytes = Files::readRegular(path, kMaxConfigBytes, Files::Links::Follow);
    if (!bytes || !Text::isValidUtf8(*bytes))
        return {};
    return *bytes;
}

// A host the SSH client may be asked about: never an option, never anything a shell would read.
bool askable(const std::string &host) {
    return !host.empty() && host.front() != '-' && Validate::hasOnlySafeNameCharacters(host);
}

// With '=' among the separators, "User=alice" and "User alice" give the same two tokens.
bool isConfigSeparator(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n' || c == '=';
}

// A run of separators gives no empty token. The tokens are views, so the text behind `line` must
// outlive them.
std::vector<std::string_view> configTokens(std::string_view line) {
    std::vector<std::string_view> tokens;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isConfigSeparator(line[i]))
            ++i;
        std::size_t start = i;
        while (i < line.size() && !isConfigSeparator(line[i]))
            ++i;
        if (i > start)
            tokens.push_back(line.substr(start, i - start));
    }
    return tokens;
}

} // namespace

std::vector<std::string> resolve(const std::string &ip, const std::optional<std::string> &mac,
                                 const std::optional<std::string> &hostname,
                                 const std::vector<Device> &managed, const KnownUsers &known,
                                 const Settings &settings) {
    Candidates list;
    auto byAddress =
        std::find_if(managed.begin(), managed.end(), [&](const Device &d) { return d.ip == ip; });
    if (byAddress != managed.end())
        list.add(byAddress->user);

    // A host that only answered a ping has no MAC; it must never take over another device's login.
    if (auto wanted = matchableMAC(mac)) {
        // `wanted` holds a value here, so a managed device without a matchable MAC never compares
        // equal.
        auto byMAC = std::find_if(managed.begin(), managed.end(),
                                  [&](const Device &d) { return matchableMAC(d.mac) == wanted; });
        if (byMAC != managed.end())
            list.add(byMAC->user);
    }

    std::vector<std::string> hosts;
    hosts.reserve(2);
    hosts.push_back(ip);
    // A host name equal to the address would only run the client again for the same question.
    if (hostname && !hostname->empty() && *hostname != ip)
        hosts.push_back(*hostname);
    list.add(userFromSSHConfig(hosts, settings));
    list.add(known.user(ip, mac));
    return list.take();
}

std::optional<std::string> userFromSSHConfig(const std::vector<std::string> &hosts,
                                             const Settings &settings) {
    std::string path = settings.configFile.value_or(defaultConfigFile());
    std::string text = settings.configText ? *settings.configText : configTextAt(path);
    // A login the text names is taken even when it equals the local one, since the user wrote it
    // down for this host.
    if (auto login = parseConfigUser(text, hosts))
        return login;

    std::string local = settings.localUser.value_or(Account::userName());
    for (const std::string &host : hosts) {
        if (host.empty() || host.find(' ') != std::string::npos || host.front() == '-')
            continue;
        // Say the local login is bob. A configured alice is returned at once. A configured bob is
        // returned only if the run without configuration gives another login; if that gives bob
        // too, or nothing, the next host is tried.
        auto configured = parseSSHG(runSSHG(host, path, settings));
        auto unconfigured = parseSSHG(runSSHG(host, kNoConfig, settings));
        if (configured && *configured != local)
            return configured;
        // The client reports this computer's login by default; it counts only when the configuration
        // really changes the login.
        if (configured && unconfigured && *unconfigured != *configured)
            return configured;
    }
    return std::nullopt;
}

std::optional<std::string> parseConfigUser(std::string_view config, const std::vector<std::string> &hosts) {
    std::set<std::string> wanted;
    for (const std::string &host : hosts)
        if (!host.empty())
            wanted.insert(host);
    if (wanted.empty())
        return std::nullopt;

    // The block being read: its Host patterns and the latest User in it. A User before the first
    // Host line has no patterns to match and is dropped.
    std::vector<std::string_view> patterns;
    std::optional<std::string_view> user;
    std::optional<std::string> result;
    // Runs at each Host line and once after the last line, since only the next block or the end
    // shows that a block is complete. A later match replaces an earlier one; a block without a
    // valid User leaves the result alone.
    auto closeBlock = [&] {
        // Whole names are compared, so a pattern such as "192.168.1.*" does not match
        // 192.168.1.115.
        bool matches = std::any_of(patterns.begin(), patterns.end(),
                                   [&](std::string_view p) { return wanted.count(std::string(p)) > 0; });
        if (matches && user && Validate::isUser(*user))
            result = std::string(*user);
    };
    for (std::string_view line : Text::lines(config)) {
        // Without a '#', find() gives npos and substr() keeps the whole line.
        line = Text::trimSpacesAndTabs(line.substr(0, line.find('#')));
        auto tokens = configTokens(line);
        if (tokens.size() < 2)
            continue;
        std::string keyword = Text::asciiLower(tokens[0]);
        if (keyword == "host") {
            closeBlock();
            patterns.assign(tokens.begin() + 1, tokens.end());
            user.reset();
        } else if (keyword == "user") {
            user = tokens[1];
        }
    }
    closeBlock();
    return result;
}

std::string runSSHG(const std::string &host, const std::string &configFile, const Settings &settings) {
    if (settings.sshG)
        return settings.sshG(host, configFile);
    // `ssh -G` may run commands of the user's configuration: never on the main thread, never unbounded.
    if (onMainThread() || !askable(host))
        return {};
    ChildProcess::Request request;
    request.path = settings.sshBinary;
    request.args = {"-G", "-F", configFile, host};
    request.env = ChildProcess::currentEnvironment();
    request.streams = ChildProcess::Streams::Separate; // standard error is collected apart and dropped
    request.input = std::string();
    request.timeout = kSSHGTimeout;
    ChildProcess::Result r = ChildProcess::run(request);
    // Only a run that ended with -1 and an error text is discarded; after any other exit status
    // the output is still parsed.
    if (r.code == -1 && !r.error.empty())
        return {};
    return Text::decodeUtf8Lossy(r.out);
}

std::optional<std::string> parseSSHG(std::string_view dump) {
    for (std::string_view piece : Text::lines(dump)) {
        std::string_view line = Text::trimSpacesAndTabs(piece);
        // The space belongs to the comparison: it keeps "userknownhostsfile ..." from being read
        // as a login.
        if (!Text::startsWith(Text::asciiLower(line.substr(0, 5)), "user "))
            continue;
        std::string_view login = Text::trimWhitespace(line.substr(5));
        // An invalid login does not end the search; the remaining lines are still looked at.
        if (Validate::isUser(login))
            return std::string(login);
    }
    return std::nullopt;
}

} // namespace LoginCandidates
