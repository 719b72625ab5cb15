// The messages a failed launch or stop shows, with what the launcher and the core left behind.
#pragma once

#include <string>
#include <string_view>

namespace LaunchMessages {

// "Could not turn on Corvane."
std::string turnOnFailed();

// The launch was refused: the core serves another user's app.
std::string otherUsersGateway();

// The message for an error code the core wrote into its status.
std::string errorText(const std::string &code);

// How far a launch got, by what its prompt printed (see LaunchCommand::kLogStarted): which files of the
// run folder are its own.
enum class Reach {
    NotRun, // the command did not run (or not yet): what the run folder holds is an earlier launch's
    Ran,    // it wrote the launch log, and started no service (the log quotes core.out when one failed)
    ServiceStarted, // it exited 0: its service writes core.out
};
Reach reached(int code, std::string_view output);

// The first lines of the launcher's log and of the service's output under `runDir`, each under a header,
// of those files that the launch that got as far as `reach` wrote; or, when the command never ran, a line
// that says that it wrote no launch log. A file an earlier launch left is never quoted.
std::string diagnostics(const std::string &runDir, Reach reach);

// A turn-on whose administrator prompt ended with `code` (not 0) and printed `output`: when the command
// never ran because the prompt was cancelled or polkit refused, says so; otherwise the failure with the
// prompt's words and the diagnostics of this launch.
std::string promptFailed(int code, std::string_view output, const std::string &runDir);

} // namespace LaunchMessages
