/*
 * Runs a program and returns its merged output as text, or the start error. The blocking call
 * takes a command slot on its own thread, while the queued calls get theirs through SlotQueue
 * before the job starts on the I/O pool. Both then use one helper, which takes no slot itself.
 */
#include "foundation/Proc.h"

#include "foundation/ChildProcess.h"
#include "foundation/CommandLimiter.h"
#include "foundation/SlotQueue.h"
#include "foundation/Text.h"

namespace Proc {

namespace {
// The caller holds a command slot from before the spawn until the child is reaped and its output collected.
ProcResult runHoldingSlot(const std::string &path, const std::vector<std::string> &args,
                          std::optional<double> timeout) {
    ChildProcess::Request request;
    request.path = path;
    request.args = args;
    request.env = ChildProcess::currentEnvironment();
    request.streams = ChildProcess::Streams::Merged;
    request.timeout = timeout;
    ChildProcess::Result r = ChildProcess::run(request);
    // No child was started, so the error text takes the place of the output.
    if (r.code == -1)
        return {-1, r.error};
    return {r.code, Text::decodeUtf8Lossy(r.out)};
}
} // namespace

ProcResult run(const std::string &path, const std::vector<std::string> &args, std::optional<double> timeout) {
    // Lives until the result has been built, so the slot covers the whole run.
    CommandSlot slot;
    return runHoldingSlot(path, args, timeout);
}

QFuture<ProcResult> start(std::string path, std::vector<std::string> args, std::optional<double> timeout) {
    return start(std::move(path), std::move(args), timeout, CommandLimiter::shared());
}

QFuture<ProcResult> start(std::string path, std::vector<std::string> args, std::optional<double> timeout,
                          CommandLimiter &limiter) {
    // The job runs after this call may have returned, so it owns its path and arguments. The
    // limiter is only referred to and must outlive the job.
    return SlotQueue::run([path = std::move(path), args = std::move(args),
                           timeout] { return runHoldingSlot(path, args, timeout); },
                          limiter);
}

Flow::Pending<ProcResult> runAsync(std::string path, std::vector<std::string> args,
                                   std::optional<double> timeout) {
    return Flow::Pending<ProcResult>(start(std::move(path), std::move(args), timeout));
}

} // namespace Proc
