// Failure explanation of the setup engine. A rule is chosen on the computer's raw answer, while every
// quoted piece comes from the masked one: a short password masked first could hide what a rule looks for.
#pragma once

#include "foundation/SSHExec.h"
#include "setup/SetupTypes.h"

#include <optional>
#include <string>

namespace SetupExplain {

std::string explain(const SSHResult &raw, const SSHResult &quoted, bool keyAttempt,
                    const std::optional<std::string> &user);
std::string failText(const std::string &title, const SSHResult &raw, const SSHResult &quoted, bool keyAttempt,
                     const std::optional<std::string> &user);
bool isSudoPasswordResult(const SSHResult &raw);
bool isKeyRejectedResult(const SSHResult &raw, bool keyAttempt);

// The message of an unconfirmed route: why, from the last status answer `info` (or the raw text), then
// `tail`, what became of the computer.
std::string confirmFailed(const PreflightInfo &info, const std::string &gw, const std::string &raw,
                          const std::string &tail);

// The last line of a text (line feeds; empty lines skipped).
std::string lastLine(std::string_view text);

// The first `count` Unicode scalars of UTF-8 text.
std::string prefixScalars(std::string_view text, std::size_t count);

} // namespace SetupExplain
