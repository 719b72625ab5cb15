// The interface-name rule is one rule: the program's function, its pattern and the root core's check agree.
#include "platform/InterfaceName.h"
#include "support/CoreFunction.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace {

struct NameCase {
    const char *name;
    bool valid;
};

// The two alphabet rows mark the length limit: 15 characters pass and 16 fail, since Linux keeps a
// name in 16 bytes with its closing zero. The row with a trailing newline matters because tools
// that match line by line would see just "eth0".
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

} // namespace

TEST(InterfaceName, LinuxNamesFollowTheRule) {
    for (const NameCase &c : kNames)
        EXPECT_EQ(InterfaceName::isValid(c.name), c.valid) << '"' << c.name << '"';
}

TEST(InterfaceName, FunctionAndPatternAgree) {
    // regex_match has to cover the whole name, so a pattern that fits just a part of it doesn't
    // count as agreement.
    const std::regex pattern(InterfaceName::kPattern, std::regex::extended);
    for (const NameCase &c : kNames)
        EXPECT_EQ(InterfaceName::isValid(c.name), std::regex_match(c.name, pattern)) << '"' << c.name << '"';
}

TEST(InterfaceName, GatewayCoreAcceptsExactlyTheSameNames) {
    // The shell function is fetched by name. An empty result ends the test with one clear message
    // instead of a mismatch for each accepted name.
    const std::string function = TestSupport::coreFunction("valid_ifname");
    ASSERT_FALSE(function.empty()) << "valid_ifname not found in gateway-core.sh";
    for (const NameCase &c : kNames)
        EXPECT_EQ(TestSupport::coreFunctionAccepts(function, "valid_ifname", c.name), c.valid)
            << '"' << c.name << '"';
}
