// The command line of the gateway model drivers of the core's namespace tests, and the settings it gives:
// the run directory, log and script of the core (with the build's event reader), and the stand-in prompt
// that runs the launch as root.
//   <driver> <base dir> <run dir> <log path> <script> <prompt program> [prompt args...]
#pragma once

#include "gateway/GatewayModel.h"

#include <iostream>
#include <optional>
#include <string>
#include <vector>

// None, after printing the usage, when the command line is too short.
inline std::optional<GatewaySettings> driverSettings(int argc, char **argv) {
    if (argc < 6) {
        std::cerr << "usage: " << argv[0]
                  << " <base dir> <run dir> <log path> <script> <prompt program> [args...]\n";
        return std::nullopt;
    }
    GatewaySettings settings;
    settings.runDir = argv[2];
    settings.statusPath = settings.runDir + "/status";
    settings.logPath = argv[3];
    settings.scriptPath = argv[4];
    settings.recordedScriptHash = LaunchCommand::scriptHash(argv[4]).value_or("");
    settings.readerPath = CORVANE_EVENT_READER;
    settings.recordedReaderHash = LaunchCommand::scriptHash(CORVANE_EVENT_READER).value_or("");
    settings.promptProgram = std::vector<std::string>(argv + 5, argv + argc);
    return settings;
}
