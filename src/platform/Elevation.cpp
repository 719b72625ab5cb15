/*
 * Builds the argument vector that runs a shell command through a prompt program, and sorts the
 * exit status that comes back.
 */
#include "platform/Elevation.h"

#include "platform/SystemTools.h"

namespace Elevation {
namespace {
constexpr int kDismissed = 126;
constexpr int kNotAuthorized = 127;
} // namespace

std::vector<std::string> argv(const std::vector<std::string> &promptProgram, const std::string &command) {
    std::vector<std::string> out = promptProgram;
    // The command stays one argument, so its spaces and quotes are left for the shell to parse.
    out.insert(out.end(), {SystemTools::kSh, "-c", command});
    return out;
}

Outcome classify(int exitCode) {
    switch (exitCode) {
    case 0:
        return Outcome::Succeeded;
    case kDismissed:
        return Outcome::Cancelled;
    case kNotAuthorized:
        return Outcome::NotAuthorized;
    default:
        return Outcome::Failed;
    }
}

} // namespace Elevation
