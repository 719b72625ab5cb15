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

// What a bash program (coreFunction's text and more) prints on its standard output, run with one
// argument.
std::string coreOutput(const std::string &program, const std::string &arg);

// The addresses the core routes by the clients file in the control folder `ctlDir`, read and parsed by
// its own functions (read_control_file, parse_clients), one per line; "" when none.
std::string coreRoutedClients(const std::string &ctlDir);

} // namespace TestSupport
