// The messages a failed launch or stop shows, with what the launcher and the core left behind.
#pragma once

#include <string>

namespace LaunchMessages {

// "Could not turn on Corvane."
std::string turnOnFailed();

// The launch was refused: the core serves another user's app.
std::string otherUsersGateway();

// The message for an error code the core wrote into its status.
std::string errorText(const std::string &code);

// The first lines of the launcher's log and of the service's output under `runDir`, each under a
// header, or a line that names the missing log.
std::string diagnostics(const std::string &runDir);

} // namespace LaunchMessages
