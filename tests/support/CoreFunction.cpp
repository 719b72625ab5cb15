/*
 * Runs pieces of the gateway script in bash child processes and hands back an exit status or the
 * printed text. The text from coreFunction is a prefix that sources the script; callers append a
 * call to it and pass the whole as one program.
 */
#include "support/CoreFunction.h"

#include "foundation/ChildProcess.h"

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
        // putenv keeps the pointer instead of copying; the strings stay alive in the child until
        // exec replaces it.
        for (const std::string &entry : env)
            ::putenv(const_cast<char *>(entry.c_str()));
        // The second "bash" fills $0, so arg arrives as $1.
        execl("/bin/bash", "bash", "-c", program.c_str(), "bash", arg.c_str(), static_cast<char *>(nullptr));
        // Reached only when exec fails; _exit skips the exit handlers and stdio buffers inherited
        // from the parent.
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
    // A quote closes the string, adds an escaped quote and reopens it: a'b becomes 'a'\''b'.
    for (char c : script)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return "source " + quoted + "'\n";
}

bool coreFunctionAccepts(const std::string &function, const std::string &name, const std::string &arg,
                         const std::vector<std::string> &env) {
    return runBash(function + name + " \"$1\"\n", arg, env) == 0;
}

std::string coreOutput(const std::string &program, const std::string &arg) {
    ChildProcess::Request request;
    request.path = "/bin/bash";
    request.args = {"-c", program, "bash", arg};
    request.env = ChildProcess::currentEnvironment();
    request.streams = ChildProcess::Streams::Separate;
    request.timeout = 60.0;
    return ChildProcess::run(request).out;
}

std::string coreRoutedClients(const std::string &ctlDir) {
    // CTL is assigned after the source line, so sourcing cannot overwrite it.
    return coreOutput(coreFunction("parse_clients") +
                          "CTL=$1 CTL_UID=$(id -u)\n"
                          "read_control_file clients\n"
                          "parse_clients \"$FILE_TEXT\"\n"
                          "for a in \"${FOLLOWING[@]}\" \"${ALLOWING[@]}\"; do printf '%s\\n' \"$a\"; done\n",
                      ctlDir);
}

} // namespace TestSupport
