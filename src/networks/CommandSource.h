// Where the network inspection gets the output of a system tool. The inspection always asks by the
// macOS command line; the source of this platform decides how to answer it (on Linux: the route queries
// from `ip -j`, nothing at all for tools Linux does not have).
#pragma once

#include "foundation/Proc.h"

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Networks {

// One tool run: program by absolute path, each argument one element, time limit in seconds.
struct Command {
    std::string program;
    std::vector<std::string> args;
    double timeout = 0;
    bool operator==(const Command &) const = default;
};

class CommandSource {
public:
    virtual ~CommandSource() = default;

    // The tool's output text, whatever it is (exit codes are never looked at). Blocking: call it on the
    // I/O pool. Never throws.
    virtual std::string output(const Command &command) = 0;

    // False when this platform has no way to answer the command: its output is always empty.
    virtual bool provides(const Command &command) const = 0;
};

// How a source starts a process; Proc::run unless a test or benchmark counts or replaces the runs.
using ProcessRunner = std::function<ProcResult(const std::string &path, const std::vector<std::string> &args,
                                               std::optional<double>)>;

// Runs every command as it is named, through the process runner (the macOS way).
class ProcCommandSource : public CommandSource {
public:
    explicit ProcCommandSource(ProcessRunner runner = {});
    std::string output(const Command &command) override;
    bool provides(const Command &command) const override;

private:
    ProcessRunner runner_;
};

// Answers the macOS route queries from the Linux routing table, and the service, VPN and Wi-Fi
// questions from NetworkManager; tools Linux lacks answer empty text without starting anything.
// Processes it starts (`ip`, `ps`, `nmcli`) go through the runner, so the command limiter still counts
// them.
class LinuxCommandSource : public CommandSource {
public:
    explicit LinuxCommandSource(ProcessRunner runner = {});
    std::string output(const Command &command) override;
    bool provides(const Command &command) const override;

    // Processes started through this source so far.
    int processesStarted() const { return started_.load(); }

private:
    std::string run(const std::string &path, const std::vector<std::string> &args, double timeout);
    std::string routeGet(const std::vector<std::string> &args, double timeout);
    std::string routingTable(double timeout);
    std::string networkManager(const Command &command);
    std::string nmcli(const std::vector<std::string> &args, double timeout);

    ProcessRunner runner_;
    std::atomic<int> started_{0};
};

// The source of the platform this program was built for.
CommandSource &systemCommandSource();

// The source the snapshot and the report use: the platform's, unless a test has put another in place.
CommandSource &commandSource();
void setCommandSourceForTesting(CommandSource *source); // nullptr restores the platform's source

// True for a VPN service id in the canonical form 8-4-4-4-12 hex digits: the only form that may reach
// a command line (it can never be read as an option).
bool isServiceUUID(std::string_view text);

} // namespace Networks
