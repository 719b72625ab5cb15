// Runs a system tool for its output: absolute path, merged output, optional time limit,
// at most four at once across the program.
#pragma once

#include "foundation/Flow.h"

#include <QFuture>

#include <optional>
#include <string>
#include <vector>

class CommandLimiter;

struct ProcResult {
    int code = -1; // exit status, ending signal, or -1 when no child was started
    std::string
        output; // stdout and stderr in write order as UTF-8 (bad bytes become U+FFFD), or the error text
    bool operator==(const ProcResult &) const = default;
};

namespace Proc {

// Blocking: call it on the I/O pool, never on the main thread.
ProcResult run(const std::string &path, const std::vector<std::string> &args,
               std::optional<double> timeout = {});

// Queues for a command slot without holding a thread, then runs the program on the I/O pool. The future
// finishes with the result; callers that start many commands at once use this. Work with a bound of its
// own (a scan's reverse-name lookups) queues on its own limiter instead of the program-wide one.
QFuture<ProcResult> start(std::string path, std::vector<std::string> args,
                          std::optional<double> timeout = {});
QFuture<ProcResult> start(std::string path, std::vector<std::string> args, std::optional<double> timeout,
                          CommandLimiter &limiter);

// For main-thread flows: `co_await Proc::runAsync(...)` queues like `start`; no thread waits for the slot.
Flow::Pending<ProcResult> runAsync(std::string path, std::vector<std::string> args,
                                   std::optional<double> timeout = {});

} // namespace Proc
