// How the program gains root for one shell command: polkit's pkexec running /bin/sh -c.
#pragma once

#include "platform/SystemTools.h"

#include <string>
#include <vector>

namespace Elevation {

// The prompt program and its leading arguments; tests point it at a stand-in.
inline const std::vector<std::string> kDefaultPromptProgram = {SystemTools::kPkexec};

// What an exit status of the prompt program means.
enum class Outcome {
    Succeeded,     // the command ran and exited 0
    Cancelled,     // the user dismissed the authentication dialog
    NotAuthorized, // polkit refused (or could not ask)
    Failed,        // the command itself failed, or nothing could be started
};

// The full argument vector: prompt program, its arguments, then /bin/sh -c COMMAND.
std::vector<std::string> argv(const std::vector<std::string> &promptProgram, const std::string &command);

// pkexec: 126 = dialog dismissed, 127 = not authorized; anything else but 0 is the command's own failure.
Outcome classify(int exitCode);

} // namespace Elevation
