#include "gateway/LaunchCommand.h"

#include "foundation/Localization.h"
#include "foundation/Sha256.h"
#include "foundation/Text.h"
#include "gateway/BundledCore.h"
#include "gateway/LaunchMessages.h"
#include "platform/Files.h"

#include <vector>

namespace LaunchCommand {

namespace {

constexpr std::size_t kMaxScriptBytes = 16 * 1024 * 1024;

bool hasControlCharacters(const std::string &text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f)
            return true;
    return false;
}

} // namespace

std::string singleQuoteInner(const std::string &value) {
    std::string out;
    for (char c : value) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out;
}

std::string singleQuoted(const std::string &value) {
    return "'" + singleQuoteInner(value) + "'";
}

std::string build(const CheckedFile &script, const CheckedFile &reader, int32_t pid, const std::string &ctl,
                  const std::string &runDir) {
    // Runs as root, one launch at a time (a lock in the run directory). The script and the event reader
    // are each read without following a link, only from a regular file, at most 1 MiB (the reader 16 MiB)
    // and 10 s of it, into a fresh folder only root can read; what starts is the very files whose hashes
    // were checked, and a copy that fails the check goes with its folder. The log is removed before it is
    // written, so a planted link cannot redirect it.
    const std::string r = kReaderName;
    const std::vector<std::string> parts = {
        "umask 077",
        "D=" + singleQuoted(runDir),
        "L=\"$D/launch.log\"",
        "[ -L \"$D\" ] && /bin/rm -f \"$D\"",
        "/bin/mkdir -p \"$D\" && /bin/chmod 755 \"$D\" && /bin/chown -h root:root \"$D\" || exit 1",
        "exec 9>\"$D/launch.lock\" && /usr/bin/flock -w 60 9 || exit 1",
        "/bin/rm -rf \"$L\" || exit 1",
        "echo " + singleQuoted(std::string(kLogStarted)),
        "N=$(/bin/mktemp -d \"$D/launch.XXXXXX\") || exit 1",
        "S=" + singleQuoted(script.path),
        "R=" + singleQuoted(reader.path),
        // clang-format off
        // c SOURCE NAME MIB HASH: SOURCE copied to $N/NAME, at most MIB MiB, and its hash checked there.
        "c() { [ -f \"$1\" ] && [ ! -L \"$1\" ] && /usr/bin/timeout 10 /bin/dd if=\"$1\" of=\"$N/$2\""
            " iflag=nofollow,nonblock,fullblock bs=1048576 count=\"$3\" status=none"
            " && [ \"$(/usr/bin/sha256sum \"$N/$2\" | /usr/bin/cut -d' ' -f1)\" = \"$4\" ]; }",
        "{ if ! c \"$S\" gateway-core.sh 1 " + singleQuoted(script.hash) +
            "; then echo 'gateway-core.sh copy failed SHA-256 verification — launch aborted'; false"
            "; elif ! c \"$R\" " + r + " 16 " + singleQuoted(reader.hash) +
            "; then echo '" + r + " copy failed SHA-256 verification — launch aborted'; false"
            "; else /bin/chmod 755 \"$N/gateway-core.sh\" \"$N/" + r + "\""
            " && /bin/mv -f \"$N/" + r + "\" \"$D/" + r + "\" && /bin/mv -f \"$N/gateway-core.sh\" \"$D/gateway-core.sh\""
            " && /bin/bash \"$D/gateway-core.sh\" launch " + std::to_string(pid) + " " + singleQuoted(ctl) +
            "; fi; } > \"$L\" 2>&1",
        // clang-format on
        "rc=$?",
        "/bin/rm -rf \"$N\"",
        "/bin/chmod 644 \"$L\"",
        "exit $rc",
    };
    return Text::join(parts, "; ");
}

PromptOutput readOutput(std::string_view output) {
    PromptOutput read;
    std::vector<std::string> other;
    for (std::string_view line : Text::lines(output)) {
        if (Text::trimBlanks(line) == kLogStarted)
            read.ran = true;
        else
            other.emplace_back(line);
    }
    read.said = Text::trimWhitespace(Text::join(other, "\n"));
    return read;
}

std::string checkedCopy(const std::string &runDir) {
    return runDir + "/gateway-core.sh";
}

std::string bundledScriptHash() {
    return kBundledCoreSha256;
}

std::string bundledReaderHash() {
    return kBundledReaderSha256;
}

std::optional<std::string> scriptHash(const std::string &path) {
    std::optional<std::string> content = Files::readRegular(path, kMaxScriptBytes, Files::Links::Follow);
    if (!content)
        return std::nullopt;
    return Sha256::hex(*content);
}

std::optional<std::string> refusal(const Launch &launch) {
    // clang-format off
    if (launch.script.hash != launch.recordedHash)
        return loc("gateway.errorScriptModified", "gateway-core.sh in the app bundle is not the one this version of Corvane was built with. Reinstall Corvane.");
    if (launch.reader.hash != launch.recordedReaderHash)
        return loc("gateway.errorReaderModified", "gateway-events in the app bundle is not the one this version of Corvane was built with. Reinstall Corvane.");
    if (hasControlCharacters(launch.script.path) || hasControlCharacters(launch.reader.path) || hasControlCharacters(launch.ctlDir) || hasControlCharacters(launch.runDir))
        return loc("gateway.errorUnsafePath", "Could not turn on Corvane: the path of the app or of its data folder contains control characters.");
    // clang-format on
    if (!Sha256::isHex(launch.script.hash) || !Sha256::isHex(launch.reader.hash))
        return LaunchMessages::turnOnFailed();
    if (launch.pid <= 1)
        return LaunchMessages::errorText("bad_app_pid");
    return std::nullopt;
}

} // namespace LaunchCommand
