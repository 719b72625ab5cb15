#include "support/CoreFunction.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace TestSupport {

std::string coreFunction(const std::string &name) {
    std::ifstream in(std::filesystem::path(CORVANE_SOURCE_DIR) / "resources" / "gateway-core.sh");
    std::stringstream script;
    script << in.rdbuf();
    const std::string text = script.str();
    const size_t start = text.find("\n" + name + "() {");
    if (start == std::string::npos)
        return {};
    const size_t end = text.find("\n}\n", start);
    return end == std::string::npos ? std::string() : text.substr(start + 1, end + 2 - start);
}

bool coreFunctionAccepts(const std::string &function, const std::string &name, const std::string &arg,
                         const std::vector<std::string> &env) {
    pid_t pid = fork();
    if (pid == 0) {
        for (const std::string &entry : env)
            ::putenv(const_cast<char *>(entry.c_str()));
        const std::string program = function + "\n" + name + " \"$1\"\n";
        execl("/bin/bash", "bash", "-c", program.c_str(), "bash", arg.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace TestSupport
