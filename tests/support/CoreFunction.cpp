#include "support/CoreFunction.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace TestSupport {

namespace {

// Runs a bash program with one argument and the extra environment entries; its exit status, or -1.
int runBash(const std::string &program, const std::string &arg, const std::vector<std::string> &env) {
    pid_t pid = fork();
    if (pid == 0) {
        for (const std::string &entry : env)
            ::putenv(const_cast<char *>(entry.c_str()));
        execl("/bin/bash", "bash", "-c", program.c_str(), "bash", arg.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

std::string coreFunction(const std::string &name) {
    const std::string script =
        (std::filesystem::path(CORVANE_SOURCE_DIR) / "resources" / "gateway-core.sh").string();
    const std::string program = "source \"$1\"\n";
    if (runBash(program + "declare -F " + name + " >/dev/null", script, {}) != 0)
        return {};
    // The path is the program's text: the argument is the function's own.
    std::string quoted = "'";
    for (char c : script)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return "source " + quoted + "'\n";
}

bool coreFunctionAccepts(const std::string &function, const std::string &name, const std::string &arg,
                         const std::vector<std::string> &env) {
    return runBash(function + name + " \"$1\"\n", arg, env) == 0;
}

} // namespace TestSupport
