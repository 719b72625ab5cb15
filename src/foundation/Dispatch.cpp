/*
 * Maps the argument after the program path to a mode by looking it up in small tables, grouped by
 * how many values the flag takes. A flag with the wrong number of values falls through the
 * remaining checks and ends in the default result, whose mode is Gui, so no error is reported. The
 * vector at the end is independent of classify, which reads the list it is given.
 */
#include "foundation/Dispatch.h"

#include "platform/ProcessControl.h"

#include <array>

namespace {

// The accepted argument count is not in the row but follows from the array it stands in, so moving
// a row changes what its flag accepts.
struct FlagRow {
    const char *flag;
    Mode mode;
    bool forceEnglish;
};

// Any number of further arguments.
constexpr std::array kSelfTests = {
    FlagRow{"--self-test-l10n", Mode::SelfTestL10n, false},
    FlagRow{"--self-test-quit", Mode::SelfTestQuit, true},
    FlagRow{"--self-test-public-ip", Mode::SelfTestPublicIp, true},
    FlagRow{"--self-test-updater", Mode::SelfTestUpdater, true},
    FlagRow{"--self-test-devices", Mode::SelfTestDevices, true},
    FlagRow{"--self-test-setup", Mode::SelfTestSetup, true},
};

// Exactly one value.
constexpr std::array kOneValue = {
    FlagRow{"--self-test-ui", Mode::SelfTestUi, true},
    FlagRow{"--render-docs", Mode::RenderDocs, true},
};

// Exactly four values.
constexpr std::array kSetup = {
    FlagRow{"--setup-cli", Mode::SetupCli, true},
    FlagRow{"--setup-device", Mode::SetupDevice, false},
};

// Tried last, with any number of further arguments.
constexpr std::array kLate = {
    FlagRow{"--quit-e2e", Mode::QuitE2E, false},
    FlagRow{"--list-networks", Mode::ListNetworks, false},
};

template <std::size_t N> const FlagRow *match(const std::array<FlagRow, N> &rows, const std::string &flag) {
    for (const auto &row : rows)
        if (flag == row.flag)
            return &row;
    return nullptr;
}

} // namespace

Dispatch classify(const std::vector<std::string> &args) {
    const std::size_t argc = args.size();
    if (argc < 2)
        return {};
    const std::string &flag = args[1];

    // Program path, flag and six values make 8, which puts PID at index 6; text that does not
    // parse still selects this mode, with pid 0.
    if (argc == 8 && flag == "--print-launch-command")
        return {Mode::PrintLaunchCommand, false, ProcessControl::parsePid(args[6]).value_or(0)};

    if (const FlagRow *row = match(kSelfTests, flag))
        return {row->mode, row->forceEnglish, 0};

    if (argc == 3) {
        if (const FlagRow *row = match(kOneValue, flag))
            return {row->mode, row->forceEnglish, 0};
        // Here a PID that does not parse selects nothing, and the call ends in Gui.
        if (flag == "--send-quit")
            if (auto pid = ProcessControl::parsePid(args[2]))
                return {Mode::SendQuit, false, *pid};
    }

    if (argc == 6)
        if (const FlagRow *row = match(kSetup, flag))
            return {row->mode, row->forceEnglish, 0};

    if (const FlagRow *row = match(kLate, flag))
        return {row->mode, row->forceEnglish, 0};

    return {};
}

namespace {
std::vector<std::string> storedArguments; // written once by main() before any other thread exists
} // namespace

void storeArguments(std::vector<std::string> args) {
    storedArguments = std::move(args);
}

// Hands out the stored vector itself, so storing again would change it under every holder of the
// reference.
const std::vector<std::string> &arguments() {
    return storedArguments;
}
