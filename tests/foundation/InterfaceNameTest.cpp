// The interface-name rule is one rule: the program's function, its pattern and the root core's check agree.
#include "platform/InterfaceName.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

TEST(InterfaceName, FunctionAndPatternAgree) {
    const std::regex pattern(InterfaceName::kPattern, std::regex::extended);
    const char *names[] = {"en0",
                           "enp3s0",
                           "wlp2s0",
                           "tailscale0",
                           "wg0",
                           "lo",
                           "tun0",
                           "e",
                           "0eth",
                           "Eth0",
                           "eth-0",
                           "eth0;",
                           "a b",
                           "x=1",
                           "a,b",
                           "",
                           "abcdefghijklmno",
                           "abcdefghijklmnop",
                           "$(id)",
                           "eth0\n"};
    for (const char *name : names)
        EXPECT_EQ(InterfaceName::isValid(name), std::regex_match(name, pattern)) << '"' << name << '"';
    EXPECT_TRUE(InterfaceName::isValid("enp3s0"));
    EXPECT_FALSE(InterfaceName::isValid("eth0; rm"));
}

TEST(InterfaceName, GatewayCoreChecksTheSamePattern) {
    std::ifstream in(std::filesystem::path(CORVANE_SOURCE_DIR) / "resources" / "gateway-core.sh");
    std::stringstream script;
    script << in.rdbuf();
    EXPECT_NE(script.str().find(std::string("=~ ") + InterfaceName::kPattern + " ]]"), std::string::npos);
}
