// One function of the shipped gateway core, taken out of the script and run alone in bash, so a test
// can check that the core and the program apply the same rule.
#pragma once

#include <string>
#include <vector>

namespace TestSupport {

// The text of `name() { ... }` in resources/gateway-core.sh, or "" when the script has no such function.
std::string coreFunction(const std::string &name);

// Runs `function` (as coreFunction returned it) with one argument, with the extra "NAME=value"
// entries added to the environment; true when it returns 0.
bool coreFunctionAccepts(const std::string &function, const std::string &name, const std::string &arg,
                         const std::vector<std::string> &env = {});

} // namespace TestSupport
