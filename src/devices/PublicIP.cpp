/*
 * Runs the bundled script on a device through the SSH client and turns the exit code and output
 * into one Probe. start() does the work: it checks login and script, queues the client for a slot
 * with the script on its standard input, and lets classify() judge the result. classify() settles
 * the plain failures by exit code and leaves the text to parseProbe(). fetch() and fetchAsync()
 * only wrap the future of start().
 */
#include "devices/PublicIP.h"

#include "devices/Validate.h"
#include "foundation/SSHExec.h"
#include "foundation/SlotQueue.h"
#include "foundation/Text.h"
#include "platform/Bundle.h"
#include "platform/Files.h"

#include <arpa/inet.h>

namespace PublicIP {

namespace {

constexpr double kProbeTimeout = 30.0;
// The answer is one line; a device that sends more (a forced command, a chatty shell) is cut off here.
constexpr std::size_t kProbeMaxOutput = 1024 * 1024;
// ssh exits with 255 for errors of its own and otherwise passes on the status of the remote
// command.
constexpr int kSSHClientFailure = 255;
constexpr std::size_t kMaxScriptBytes = 1024 * 1024;
constexpr std::string_view kAddressPrefix = "ADDRESS ";

// Kept in lower case, because parseProbe() searches a lowered copy of the text.
const char *const kSSHFailurePhrases[] = {"permission denied", "connection refused", "no route to host",
                                          "connection timed out", "could not resolve"};

// No value means that the line is no answer and the search goes on. That includes "ADDRESS"
// followed by something that is not an IP; the other words must fill the whole line in this exact
// case.
std::optional<Probe> answerOf(std::string_view line) {
    if (Text::startsWith(line, kAddressPrefix)) {
        std::string_view rest = Text::trimSpacesAndTabs(line.substr(kAddressPrefix.size()));
        if (isIP(rest))
            return Probe::ofAddress(std::string(rest));
        return std::nullopt;
    }
    if (line == "REACHABLE")
        return Probe::of(Probe::Kind::reachable);
    if (line == "NO_TOOLS")
        return Probe::of(Probe::Kind::noTools);
    if (line == "UNREACHABLE")
        return Probe::of(Probe::Kind::unreachable);
    return std::nullopt;
}

// The order matters: 255 wins over any output, and text on standard output counts even when the
// script ended with an error. Standard error is read only after exit 0 with blank output; if that
// is blank too, parseProbe() gives sshFailed.
Probe classify(const SSHResult &r) {
    if (r.code == kSSHClientFailure)
        return Probe::of(Probe::Kind::sshFailed);
    if (!Text::trimWhitespace(r.out).empty())
        return parseProbe(r.out);
    if (r.code != 0)
        return Probe::of(Probe::Kind::sshFailed);
    return parseProbe(r.err);
}

} // namespace

std::string describe(const Probe &probe) {
    switch (probe.kind) {
    case Probe::Kind::address:
        return "address(" + probe.address + ")";
    case Probe::Kind::reachable:
        return "reachable";
    case Probe::Kind::noTools:
        return "noTools";
    case Probe::Kind::unreachable:
        return "unreachable";
    case Probe::Kind::sshFailed:
        break;
    }
    return "sshFailed";
}

bool isIP(std::string_view text) {
    std::string copy(text);
    if (copy.find('\0') != std::string::npos)
        return false;
    in_addr v4{};
    in6_addr v6{};
    return ::inet_pton(AF_INET, copy.c_str(), &v4) == 1 || ::inet_pton(AF_INET6, copy.c_str(), &v6) == 1;
}

std::optional<std::string> parse(std::string_view text) {
    auto pieces = Text::lines(text);
    std::string_view first = pieces.empty() ? text : pieces.front();
    std::string_view trimmed = Text::trimWhitespace(first);
    if (trimmed.empty() || !isIP(trimmed))
        return std::nullopt;
    return std::string(trimmed);
}

Probe parseProbe(std::string_view text) {
    for (std::string_view piece : Text::lines(text)) {
        std::string_view line = Text::trimSpacesAndTabs(piece);
        if (line.empty())
            continue;
        if (auto answer = answerOf(line))
            return *answer;
    }
    if (auto address = parse(text))
        return Probe::ofAddress(*address);
    std::string lower = Text::asciiLower(text);
    for (const char *phrase : kSSHFailurePhrases)
        if (Text::contains(lower, phrase))
            return Probe::of(Probe::Kind::sshFailed);
    if (Text::startsWith(lower, "ssh:") || Text::trimWhitespace(text).empty())
        return Probe::of(Probe::Kind::sshFailed);
    // Text that matches nothing still shows that something replied: "curl: (28) timed out" ends
    // here as unreachable, while blank text was sshFailed above.
    return Probe::of(Probe::Kind::unreachable);
}

std::vector<std::string> sshArgs(const std::string &user, const std::string &host) {
    std::vector<std::string> args = SSHExec::options(SSHExec::Login::Key);
    args.push_back(user + "@" + host);
    // bash reads the script from standard input, so its text needs no quoting for the remote
    // shell.
    args.push_back("bash -s");
    return args;
}

std::string probeScript() {
    auto path = Bundle::resourcePath("public-ip-probe", "sh");
    if (!path)
        return {};
    auto text = Files::readRegular(*path, kMaxScriptBytes, Files::Links::Follow);
    if (!text || !Text::isValidUtf8(*text) || !Text::contains(*text, "ADDRESS"))
        return {};
    return *text;
}

QFuture<Probe> start(const std::string &user, const std::string &host) {
    // Both strings become one argument of the SSH client, so they are checked before anything is
    // built from them.
    if (!Validate::isUser(user) || !Validate::isClientIP(host))
        return QtFuture::makeReadyFuture(Probe::of(Probe::Kind::sshFailed));
    std::string script = probeScript();
    if (script.empty())
        return QtFuture::makeReadyFuture(Probe::of(Probe::Kind::noTools));
    std::vector<std::string> args = sshArgs(user, host);
    // The task may run after this function has returned, so it owns its arguments and script.
    return SlotQueue::run([args = std::move(args), script = std::move(script)] {
               return SSHExec::exec(args, {}, script, kProbeTimeout, kProbeMaxOutput);
           })
        .then([](const SSHResult &r) { return classify(r); });
}

Probe fetch(const std::string &user, const std::string &host) {
    return start(user, host).result();
}

Flow::Pending<Probe> fetchAsync(const std::string &user, const std::string &host) {
    return Flow::Pending<Probe>(start(user, host));
}

} // namespace PublicIP
