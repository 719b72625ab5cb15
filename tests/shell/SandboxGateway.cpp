/*
 * Writes stub scripts into the given folder and returns gateway settings that point at them and at
 * run files beside them.
 */
#include "SandboxGateway.h"

#include "platform/Files.h"

#include <filesystem>

namespace {

void writeExecutable(const std::string &path, const std::string &text) {
    Files::writeAtomically(path, text, 0700);
}

} // namespace

GatewaySettings sandboxedGateway(const std::string &dir) {
    std::filesystem::create_directories(dir + "/run");
    GatewaySettings settings;
    settings.runDir = dir + "/run";
    settings.statusPath = dir + "/run/status";
    settings.logPath = dir + "/corvane.log";
    settings.scriptPath = dir + "/gateway-core.sh";
    writeExecutable(*settings.scriptPath, "#!/bin/sh\nexit 0\n");
    // Hashed after the write, so the recorded value belongs to the stub just written and follows
    // its text.
    settings.recordedScriptHash = LaunchCommand::scriptHash(*settings.scriptPath).value_or("");
    settings.readerPath = dir + "/gateway-events";
    writeExecutable(*settings.readerPath, "#!/bin/sh\nexit 0\n");
    settings.recordedReaderHash = LaunchCommand::scriptHash(*settings.readerPath).value_or("");
    // Appending leaves one line per call, and exit status 1 is the refusal.
    writeExecutable(dir + "/prompt.sh", "#!/bin/sh\necho asked >> '" + dir + "/asked'\nexit 1\n");
    settings.promptProgram = {dir + "/prompt.sh"};
    return settings;
}
