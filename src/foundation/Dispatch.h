// Decides from the command line which mode this process runs (pure: no side effects).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class Mode {
    PrintLaunchCommand, // --print-launch-command SCRIPT HASH READER READER_HASH PID CTL
    SelfTestL10n,
    SelfTestQuit,
    SelfTestPublicIp,
    SelfTestUpdater,
    SelfTestDevices,
    SelfTestSetup,
    SelfTestUi,  // --self-test-ui DIR
    RenderDocs,  // --render-docs DIR
    SendQuit,    // --send-quit PID
    SetupCli,    // --setup-cli MODE USER HOST GW
    SetupDevice, // --setup-device MODE USER HOST GW
    QuitE2E,
    ListNetworks,
    Gui,
};

struct Dispatch {
    Mode mode = Mode::Gui;
    bool forceEnglish = false;
    int32_t pid = 0; // PrintLaunchCommand (0 when not a number) and SendQuit

    bool operator==(const Dispatch &) const = default;
};

// args[0] is the program path and is never examined.
Dispatch classify(const std::vector<std::string> &args);

// The command line, stored once before the first test and never changed.
void storeArguments(std::vector<std::string> args);
const std::vector<std::string> &arguments();
