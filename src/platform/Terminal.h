// Opens an SSH session to a managed computer in the desktop's terminal.
#pragma once

#include <string>
#include <vector>

namespace Terminal {

// The argument list after the terminal program: -e /usr/bin/ssh -- user@ip.
std::vector<std::string> sshArguments(const std::string &user, const std::string &ip);

// Starts the terminal detached, never through a shell; true when it started.
bool openSSH(const std::string &user, const std::string &ip);

// Whether the terminal program is installed (an executable file).
bool available();

// Tests point the terminal at a stand-in program; empty restores the desktop's terminal.
void setProgramForTesting(std::string program);

} // namespace Terminal
