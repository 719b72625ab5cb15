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

// The first lines of the launcher's log and of the service's output under `runDir`, each under a
// header, of those written since `since` (seconds since the epoch: the start of the attempt), or a line
// that says that this attempt wrote no launch log. A file an earlier launch left is never quoted.
std::string diagnostics(const std::string &runDir, double since);

// A turn-on whose administrator prompt ended with `code` (not 0) and printed `output`: when the command
// never ran (it wrote no launch log since `since`) because the prompt was cancelled or polkit refused,
// says so; otherwise the failure with the prompt's words and the diagnostics of this attempt.
std::string promptFailed(int code, std::string_view output, const std::string &runDir, double since);

} // namespace LaunchMessages
