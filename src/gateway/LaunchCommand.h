// The root command that starts the gateway core: shell quoting, the command text, the checks that
// refuse a launch, and the hash of the core script this build shipped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace LaunchCommand {

inline constexpr const char *kDefaultRunDir = "/run/corvane";

// The launch's exit status when the core already serves another user's app (gateway-core.sh's
// EXIT_OTHER_USER): one gateway per computer, and a second user may not take it over.
inline constexpr int kExitOtherUsersGateway = 75;

// A value between single quotes for the shell.
std::string singleQuoted(const std::string &value);
// The same without the outer quotes, for a path inside a quoted message.
std::string singleQuoteInner(const std::string &value);

// The gateway core's reader of the kernel's network events: a program of the bundle, run by the core as root
// from the run directory, where the launch puts a checked copy.
inline constexpr const char *kReaderName = "gateway-events";

// A file the launch copies into a folder only root can read and checks before anything runs.
struct CheckedFile {
    std::string path;
    std::string hash; // SHA-256, 64 lower-case hex digits
};

// The line the command prints (to the prompt's output, not the log) once it has removed the launch log
// an earlier launch left: a prompt whose output holds it ran the command, and the log in place is this
// attempt's. Nothing else tells a launch that never ran from one that ran: not a file's time.
inline constexpr std::string_view kLogStarted = "corvane launch: log started";

// What the prompt that was handed the command printed: whether the command ran (kLogStarted is one of
// its lines), and the other words, trimmed (the prompt's own, or the command's before its log).
struct PromptOutput {
    bool ran = false;
    std::string said;
};
PromptOutput readOutput(std::string_view output);

// The command text run through the administrator prompt.
std::string build(const CheckedFile &script, const CheckedFile &reader, int32_t pid, const std::string &ctl,
                  const std::string &runDir = kDefaultRunDir);

// The checked, root-owned copy of the core that a launch leaves in the run directory: the one to run by
// hand for a cleanup (never the bundle's, which the user can write).
std::string checkedCopy(const std::string &runDir = kDefaultRunDir);

// The SHA-256 (64 lower-case hex digits) of the gateway-core.sh this build put into the bundle, and of its
// gateway-events.
std::string bundledScriptHash();
std::string bundledReaderHash();

// The SHA-256 of the file at `path`, or nothing when it cannot be read as a regular file.
std::optional<std::string> scriptHash(const std::string &path);

// What a launch would run with.
struct Launch {
    CheckedFile script;
    std::string recordedHash; // the hash the script must have
    CheckedFile reader;
    std::string recordedReaderHash;
    std::string ctlDir;
    std::string runDir;
    int32_t pid = 0;
};

// The message that refuses the launch, or nothing when it may run.
std::optional<std::string> refusal(const Launch &launch);

} // namespace LaunchCommand
