// Liveness tests and the quit request to another running instance.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace ProcessControl {

// Signal-0 probe: alive when kill(pid, 0) succeeds or fails with EPERM.
// Pids outside 2..INT32_MAX are dead and never reach kill().
bool pidAlive(int64_t pid);

// Parses a process id: optional sign, one or more decimal digits, nothing else, within 32 bits.
std::optional<int32_t> parsePid(std::string_view text);

enum class SendQuitResult { Delivered, NoSuchProcess, NotThisProgram, OtherUser, Failed };

// Whether a process's program file (its /proc/<pid>/exe) is this program (`ours`). A program file
// replaced since the process started (after an update or a reinstall) reads "<path> (deleted)": it
// still counts when its name is this program's name inside a bundle's Contents/MacOS/.
bool isThisProgram(std::string_view theirs, std::string_view ours);

// Asks another instance of this program, run by the same user, to quit (SIGTERM through a pidfd).
SendQuitResult sendQuit(int32_t pid);

} // namespace ProcessControl
