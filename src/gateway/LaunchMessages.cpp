#include "gateway/LaunchMessages.h"

#include "foundation/Localization.h"
#include "foundation/Text.h"
#include "foundation/Texts.h"
#include "gateway/LaunchCommand.h"
#include "platform/Elevation.h"
#include "platform/Files.h"

#include <sys/stat.h>

namespace LaunchMessages {

namespace {

constexpr std::size_t kMaxDiagnosticBytes = 64 * 1024;

// Written since `since` (seconds since the epoch): a file of this attempt, not one an earlier one left.
bool writtenSince(const std::string &path, double since) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return false;
    return static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9 >= since;
}

// First n non-empty lines of a UTF-8 file written since `since`; an unreadable or older file gives
// nothing.
std::string head(const std::string &path, std::size_t n, double since) {
    if (!writtenSince(path, since))
        return {};
    std::string text = Files::readPrefix(path, kMaxDiagnosticBytes, Files::Links::Follow).value_or("");
    if (text.size() == kMaxDiagnosticBytes) // the last line may be cut mid-character
        text.resize(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n'));
    if (!Text::isValidUtf8(text))
        return {};
    std::string out;
    std::size_t count = 0;
    for (std::string_view line : Text::words(text, '\n')) {
        if (count++ == n)
            break;
        if (!out.empty())
            out += '\n';
        out += line;
    }
    return out;
}

} // namespace

std::string turnOnFailed() {
    return loc("gateway.errorTurnOnGeneric", "Could not turn on Corvane.");
}

std::string otherUsersGateway() {
    return loc(
        "gateway.errorOtherUsersGateway",
        "Could not turn on Corvane: another user's gateway is on this computer. It serves one user at a "
        "time, so that user must turn it off first.");
}

std::string errorText(const std::string &code) {
    if (code == "start_failed")
        return loc("gateway.errorTurnOnCheckLog", "Could not turn on Corvane — open the log for details.");
    if (code == "bad_app_pid")
        return loc("gateway.errorInvalidPid", "Could not start: invalid application PID.");
    return L::gateway::errorTurnOnDetails(code);
}

std::string diagnostics(const std::string &runDir, double since) {
    std::string launchLog = runDir + "/launch.log";
    std::string launch = head(launchLog, 8, since);
    std::string core = head(runDir + "/core.out", 4, since);
    std::string out;
    if (!launch.empty())
        out += loc("gateway.diagLaunchHeader", "\n— launch:\n") + launch;
    if (!core.empty())
        out += loc("gateway.diagCoreHeader", "\n— service process:\n") + core;
    if (out.empty())
        return L::gateway::diagNoOutput(launchLog);
    return out;
}

std::string promptFailed(int code, std::string_view output, const std::string &runDir, double since) {
    if (code == LaunchCommand::kExitOtherUsersGateway)
        return otherUsersGateway();
    const std::string said(Text::trimWhitespace(output));
    const std::string saidLine = said.empty() ? std::string() : "\n" + said;
    // A command that ran writes its log first (only a run folder or a lock it cannot take stops it
    // before): without one of this attempt, the prompt's refusal is why it never ran.
    if (!writtenSince(runDir + "/launch.log", since)) {
        switch (Elevation::classify(code)) {
        case Elevation::Outcome::Cancelled:
            return loc("gateway.errorPromptCancelled",
                       "Corvane was not turned on: the password prompt was "
                       "cancelled, so the administrator command did not run.");
        case Elevation::Outcome::NotAuthorized:
            return loc("gateway.errorNotAuthorized",
                       "Could not turn on Corvane: polkit did not authorize the "
                       "administrator command, so it did not run.") +
                   saidLine;
        case Elevation::Outcome::Succeeded:
        case Elevation::Outcome::Failed:
            break;
        }
    }
    return turnOnFailed() + saidLine + diagnostics(runDir, since);
}

} // namespace LaunchMessages
