// Starts one child process by absolute path and collects its output in a single poll() loop:
// no reader threads, a time limit that ends the child's whole process group, and a bounded
// drain once the child is gone (a detached descendant holding the pipe never hangs the caller).
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ChildProcess {

enum class Streams {
    Merged,   // stdout and stderr share one pipe; stdin is a pipe of its own with an input, else /dev/null
    Separate, // stdout, stderr and stdin each get their own pipe
};

struct Request {
    std::string path;              // absolute path; also argument 0
    std::vector<std::string> args; // further arguments
    std::vector<std::string> env;  // "NAME=value" entries, used as the whole environment
    Streams streams = Streams::Merged;
    // Written to stdin, then end of file. A child that ends without reading it all ends the writing:
    // this process ignores SIGPIPE, so the broken pipe never ends it.
    std::optional<std::string> input;
    std::optional<double> timeout; // seconds from the start; none or <= 0: no limit
    // Bytes of output (both streams together) kept at most; past it the process group is ended and
    // reading stops. None: no limit.
    std::optional<std::size_t> maxOutput;
    // Called on the calling thread with each piece of standard output (the merged output in Merged mode)
    // as it arrives; the piece is kept in the result too.
    std::function<void(std::string_view)> onOutput;
};

struct Result {
    int code = -1;     // exit status, signal number, or -1 when the child was not started or not reaped
    std::string out;   // raw bytes (merged output in Merged mode)
    std::string err;   // raw bytes of stderr (Separate mode)
    std::string error; // why code is -1: "posix_spawn: …", "pipe: errno …", "waitpid: …"
    bool outputLimitReached = false; // the child wrote more than maxOutput: it was ended, out/err are cut
};

// Blocks the calling thread until the child has ended; never throws. Once `endAll` has run, nothing is
// started any more: the result is -1 with an error.
Result run(const Request &request);

// The end of the program: every child still running (and its process group) gets `signal`, and no
// further child is started. Safe from any thread, as often as needed.
void endAll(int signal);
// Whether `endAll` has run: the program is ending and starts nothing more.
bool ending();
// Children started and not yet reaped, and started since the program began.
int running();
long long started();

// This process's environment as "NAME=value" entries.
std::vector<std::string> currentEnvironment();

// Seconds between the terminate and the kill signal once the time limit has passed.
inline constexpr double kKillGraceSeconds = 1.0;
// How long output is still read after the child was reaped.
inline constexpr double kDrainAfterExitSeconds = 0.25;

} // namespace ChildProcess
