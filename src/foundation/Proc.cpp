#include "foundation/Proc.h"

#include "foundation/ChildProcess.h"
#include "foundation/CommandLimiter.h"
#include "foundation/Text.h"

namespace Proc {

ProcResult run(const std::string &path, const std::vector<std::string> &args, std::optional<double> timeout) {
    CommandSlot slot; // held from before the spawn until the child is reaped and its output collected
    ChildProcess::Request request;
    request.path = path;
    request.args = args;
    request.env = ChildProcess::currentEnvironment();
    request.streams = ChildProcess::Streams::Merged;
    request.timeout = timeout;
    ChildProcess::Result r = ChildProcess::run(request);
    if (r.code == -1)
        return {-1, r.error};
    return {r.code, Text::decodeUtf8Lossy(r.out)};
}

Flow::Pending<ProcResult> runAsync(std::string path, std::vector<std::string> args,
                                   std::optional<double> timeout) {
    return Flow::onPool(
        [path = std::move(path), args = std::move(args), timeout] { return run(path, args, timeout); });
}

} // namespace Proc
