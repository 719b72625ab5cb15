// One function of the shipped gateway core, run alone in bash (the script, sourced, only defines its
// functions), so a test can check that the core and the program apply the same rule.
#pragma once

#include <string>
#include <vector>

namespace TestSupport {

// The bash program that defines `name` (resources/gateway-core.sh sourced), or "" when the script has no
// such function.
std::string coreFunction(const std::string &name);

// Runs `function` (as coreFunction returned it) with one argument, with the extra "NAME=value"
// entries added to the environment; true when it returns 0.
bool coreFunctionAccepts(const std::string &function, const std::string &name, const std::string &arg,
                         const std::vector<std::string> &env = {});

} // namespace TestSupport
