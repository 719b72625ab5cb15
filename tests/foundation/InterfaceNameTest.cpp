// The interface-name rule is one rule: the program's function, its pattern and the root core's check agree.
#include "platform/InterfaceName.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct NameCase {
    const char *name;
    bool valid;
};

const NameCase kNames[] = {
    {"eth0.100", true},
    {"br-1a2b3c", true},
    {"wg0-mullvad", true},
    {"enp0s31f6", true},
    {"Wlan0", true},
    {"en0", true},
    {"tailscale0", true},
    {"lo", true},
    {"e", true},
    {"0eth", true},
    {"my_vpn", true},
    {"abcdefghijklmno", true},
    {"-x", false},
    {".x", false},
    {"a,b", false},
    {"a=b", false},
    {"a b", false},
    {"a;b", false},
    {"a:b", false},
    {"a/b", false},
    {"a\"b", false},
    {"", false},
    {"abcdefghijklmnop", false},
    {"$(id)", false},
    {"eth0\n", false},
    {"..", false},
    {"a\tb", false},
    {"na\xc3\xafve", false},
};

std::string coreFunction(const std::string &name) {
    std::ifstream in(std::filesystem::path(CORVANE_SOURCE_DIR) / "resources" / "gateway-core.sh");
    std::stringstream script;
    script << in.rdbuf();
    const std::string text = script.str();
    const size_t start = text.find(name + "() {");
    if (start == std::string::npos)
        return {};
    const size_t end = text.find("\n}\n", start);
    return end == std::string::npos ? std::string() : text.substr(start, end + 3 - start);
}

// Runs the core's own function on one argument in bash; true when it accepts it.
bool coreAccepts(const std::string &function, const std::string &arg) {
    pid_t pid = fork();
    if (pid == 0) {
        const std::string program = function + "\nvalid_ifname \"$1\"\n";
        execl("/bin/bash", "bash", "-c", program.c_str(), "bash", arg.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

TEST(InterfaceName, LinuxNamesFollowTheRule) {
    for (const NameCase &c : kNames)
        EXPECT_EQ(InterfaceName::isValid(c.name), c.valid) << '"' << c.name << '"';
}

TEST(InterfaceName, FunctionAndPatternAgree) {
    const std::regex pattern(InterfaceName::kPattern, std::regex::extended);
    for (const NameCase &c : kNames)
        EXPECT_EQ(InterfaceName::isValid(c.name), std::regex_match(c.name, pattern)) << '"' << c.name << '"';
}

TEST(InterfaceName, GatewayCoreAcceptsExactlyTheSameNames) {
    const std::string function = coreFunction("valid_ifname");
    ASSERT_FALSE(function.empty()) << "valid_ifname not found in gateway-core.sh";
    for (const NameCase &c : kNames)
        EXPECT_EQ(coreAccepts(function, c.name), c.valid) << '"' << c.name << '"';
}
