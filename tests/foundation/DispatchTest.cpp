/*
 * Checks how the command line selects the program's mode, and the strict number parser for process
 * IDs. Each row of arguments gets a program path in front and goes through classify, whose mode,
 * language flag and process ID are compared together. Anything not recognised must fall back to
 * Gui with no forced English and an ID of 0, so a mistyped flag opens the normal program.
 */
#include "foundation/Dispatch.h"
#include "platform/ProcessControl.h"

#include <gtest/gtest.h>

namespace {

struct Row {
    std::vector<std::string> args; // without the program path
    Mode mode;
    bool forceEnglish;
    int32_t pid;
};

// classify skips the first element, so without this path the flag itself would be skipped.
std::vector<std::string> withProgram(const std::vector<std::string> &rest) {
    std::vector<std::string> args{"/x/Corvane"};
    args.insert(args.end(), rest.begin(), rest.end());
    return args;
}

} // namespace

// Some modes need an exact count: --self-test-ui takes one argument and falls back to Gui with
// none or two. Others, such as --self-test-quit, ignore extras. A bad process ID also has two
// outcomes: --print-launch-command keeps its mode and reports 0, while --send-quit becomes Gui, so
// no quit request goes out with a made-up ID.
TEST(Dispatch, EveryModeMatchesOnlyWithItsArgumentCount) {
    const Row rows[] = {
        {{}, Mode::Gui, false, 0},
        {{"--bogus"}, Mode::Gui, false, 0},
        {{"--print-launch-command", "/s.sh", "abc", "/r", "def", "42", "/ctl"},
         Mode::PrintLaunchCommand,
         false,
         42},
        {{"--print-launch-command", "/s.sh", "abc", "/r", "def", "x42", "/ctl"},
         Mode::PrintLaunchCommand,
         false,
         0},
        {{"--print-launch-command", "/s.sh", "abc", "/r", "def", "+7", "/ctl"},
         Mode::PrintLaunchCommand,
         false,
         7},
        {{"--print-launch-command", "/s.sh", "abc", "/r", "def", "42"}, Mode::Gui, false, 0},
        {{"--self-test-l10n"}, Mode::SelfTestL10n, false, 0},
        {{"--self-test-quit", "extra", "args"}, Mode::SelfTestQuit, true, 0},
        {{"--self-test-public-ip"}, Mode::SelfTestPublicIp, true, 0},
        {{"--self-test-updater"}, Mode::SelfTestUpdater, true, 0},
        {{"--self-test-devices"}, Mode::SelfTestDevices, true, 0},
        {{"--self-test-setup"}, Mode::SelfTestSetup, true, 0},
        {{"--self-test-ui", "/out"}, Mode::SelfTestUi, true, 0},
        {{"--self-test-ui"}, Mode::Gui, false, 0},
        {{"--self-test-ui", "/out", "more"}, Mode::Gui, false, 0},
        {{"--render-docs", "/out"}, Mode::RenderDocs, true, 0},
        {{"--send-quit", "123"}, Mode::SendQuit, false, 123},
        {{"--send-quit", "-5"}, Mode::SendQuit, false, -5},
        {{"--send-quit", "abc"}, Mode::Gui, false, 0},
        {{"--send-quit", "99999999999"}, Mode::Gui, false, 0},
        {{"--send-quit"}, Mode::Gui, false, 0},
        {{"--setup-cli", "plan", "bob", "10.0.0.2", "10.0.0.1"}, Mode::SetupCli, true, 0},
        {{"--setup-device", "plan", "bob", "10.0.0.2", "10.0.0.1"}, Mode::SetupDevice, false, 0},
        {{"--setup-cli", "plan", "bob", "10.0.0.2"}, Mode::Gui, false, 0},
        {{"--quit-e2e"}, Mode::QuitE2E, false, 0},
        {{"--quit-e2e", "--ready-file", "/tmp/r"}, Mode::QuitE2E, false, 0},
        {{"--list-networks", "whatever"}, Mode::ListNetworks, false, 0},
        {{"--SELF-TEST-QUIT"}, Mode::Gui, false, 0},
        {{"x", "--self-test-quit"}, Mode::Gui, false, 0},
        {{"--self-test-quitx"}, Mode::Gui, false, 0},
    };
    for (const auto &row : rows) {
        Dispatch d = classify(withProgram(row.args));
        // The count includes the flag, which tells apart rows that share one.
        std::string label =
            row.args.empty() ? "(none)" : row.args.front() + " x" + std::to_string(row.args.size());
        EXPECT_EQ(d.mode, row.mode) << label;
        EXPECT_EQ(d.forceEnglish, row.forceEnglish) << label;
        EXPECT_EQ(d.pid, row.pid) << label;
    }
}

// A flag in the program's place is not obeyed, and an empty list must be handled without reading a
// first element.
TEST(Dispatch, ProgramPathIsNeverExamined) {
    EXPECT_EQ(classify({"--self-test-quit"}).mode, Mode::Gui);
    EXPECT_EQ(classify({}).mode, Mode::Gui);
}

// The whole text must be one number: spaces, trailing letters, a second sign or a sign alone
// refuse it. Both 32-bit limits are accepted and the next value beyond each is refused, not
// wrapped or clamped.
TEST(ProcessId, OptionalSignDigitsWithin32Bits) {
    struct Case {
        const char *text;
        std::optional<int32_t> expected;
    };
    const Case cases[] = {
        {"0", 0},
        {"42", 42},
        {"+42", 42},
        {"-42", -42},
        {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1a", std::nullopt},
        {"0x10", std::nullopt},
        {"++1", std::nullopt},
        {"99999999999999999999999", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ProcessControl::parsePid(c.text), c.expected) << '"' << c.text << '"';
}
