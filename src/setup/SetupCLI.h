// The setup front end: one command line runs one engine operation (plan, inspect, apply, roll back)
// for one computer, prints its result lines on standard output and returns the exit code.
#pragma once

#include <optional>
#include <string>

namespace SetupCLI {

// `--setup-cli` (allowRealSSH false: a substitute client in CV_SSH_BIN is required outside the plan
// modes) and `--setup-device` (allowRealSSH true). Blocks the calling thread until the operation ends;
// the operation itself runs on the I/O pool and never needs the calling thread.
int run(const std::string &mode, const std::string &user, const std::string &host, const std::string &gw,
        bool allowRealSSH);

// CV_POLL as seconds: 3.0 when absent or not a number as a whole; otherwise clamped to 0...600.
double pollInterval(const std::optional<std::string> &text);

} // namespace SetupCLI
