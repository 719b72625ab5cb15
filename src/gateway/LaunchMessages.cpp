/*
 * Turns the outcome of a launch into the text the user reads. The exit code and the prompt's
 * output are reduced to how far the command got, and that Reach decides which files in the run
 * directory may be quoted, since an earlier launch can have left its own there. promptFailed
 * composes the whole message for a failed prompt and ends with the excerpts diagnostics picks.
 */
#include "gateway/LaunchMessages.h"

#include "foundation/Localization.h"
#include "foundation/Text.h"
#include "foundation/Texts.h"
#include "gateway/LaunchCommand.h"
#include "platform/Elevation.h"
#include "platform/Files.h"

namespace LaunchMessages {

namespace {

constexpr std::size_t kMaxDiagnosticBytes = 64 * 1024;

// First n non-empty lines of a UTF-8 file; an unreadable file gives nothing.
std::string head(const std::string &path, std::size_t n) {
    std::string text = Files::readPrefix(path, kMaxDiagnosticBytes, Files::Links::Follow).value_or("");
    // The cut must precede the UTF-8 check, which drops the whole text for one split character. A
    // full 64 KiB without a line break gives nothing.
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

std::string diagnostics(const std::string &runDir, Reach reach) {
    std::string launchLog = runDir + "/launch.log";
    // Before the command has run, launch.log can only be an earlier attempt's, so it is not read.
    std::string launch = reach == Reach::NotRun ? std::string() : head(launchLog, 8);
    // core.out is quoted only after exit code 0; a launch that failed earlier has not replaced
    // what an older service wrote.
    std::string core = reach == Reach::ServiceStarted ? head(runDir + "/core.out", 4) : std::string();
    std::string out;
    if (!launch.empty())
        out += loc("gateway.diagLaunchHeader", "\n— launch:\n") + launch;
    if (!core.empty())
        out += loc("gateway.diagCoreHeader", "\n— service process:\n") + core;
    // A command that ran and left no log (it could not write one) said why on the prompt's output.
    if (out.empty() && reach == Reach::NotRun)
        return L::gateway::diagNoOutput(launchLog);
    return out;
}

// The started line outranks the exit code: 0 without it is still NotRun. A script copy with the
// wrong hash prints the line, then exits 1, which gives Ran, and launch.log holds the reason.
Reach reached(int code, std::string_view output) {
    if (!LaunchCommand::readOutput(output).ran)
        return Reach::NotRun;
    return code == 0 ? Reach::ServiceStarted : Reach::Ran;
}

std::string promptFailed(int code, std::string_view output, const std::string &runDir) {
    // Tested before the output is read, so this status gives the same message whatever was
    // printed.
    if (code == LaunchCommand::kExitOtherUsersGateway)
        return otherUsersGateway();
    const LaunchCommand::PromptOutput read = LaunchCommand::readOutput(output);
    const std::string saidLine = read.said.empty() ? std::string() : "\n" + read.said;
    // Without the command's word that it ran, the prompt's refusal is why it never did.
    if (!read.ran) {
        // Asked only when the command did not run, because a command that ran passes on the core
        // script's own status, which says nothing about the prompt.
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
    return turnOnFailed() + saidLine + diagnostics(runDir, read.ran ? Reach::Ran : Reach::NotRun);
}

} // namespace LaunchMessages
