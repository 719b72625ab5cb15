// The shared input rules: addresses, logins, DNS lists, MAC addresses and address order.
#include "devices/Validate.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

// Case values as test names: control characters and non-ASCII bytes escaped.
std::string printable(const std::string &text) {
    std::string out = "\"";
    // Unsigned, because a negative char would give a negative index into the hex digits below.
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
            continue;
        }
        const char *hex = "0123456789abcdef";
        out += "\\x";
        // High half first: byte 0xC3 gives 12 and 3, printed as \xc3.
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out + "\"";
}

struct RuleCase {
    std::string text;
    bool accepted;
};
// GoogleTest prints parameters through this operator, which it finds because it sits in the same
// namespace as the type.
std::ostream &operator<<(std::ostream &out, const RuleCase &c) {
    return out << printable(c.text);
}

class ClientIPRule : public ::testing::TestWithParam<RuleCase> {};
TEST_P(ClientIPRule, Decides) {
    EXPECT_EQ(Validate::isClientIP(GetParam().text), GetParam().accepted) << GetParam().text;
}
// Only private ranges pass: 172.16 to 172.31 is accepted, and 172.15 and 172.32 lie just outside.
// A last octet of 0 or 255 is refused, though 255 is fine in the third place, as in 10.1.255.1.
// Leading zeros and surrounding spaces are refused, not repaired.
INSTANTIATE_TEST_SUITE_P(Addresses, ClientIPRule,
                         ::testing::Values(RuleCase{"192.168.1.115", true}, RuleCase{"10.20.7.9", true},
                                           RuleCase{"172.16.5.5", true}, RuleCase{"172.31.255.254", true},
                                           RuleCase{"10.1.255.1", true}, RuleCase{"192.168.1.0", false},
                                           RuleCase{"192.168.1.255", false}, RuleCase{"8.8.8.8", false},
                                           RuleCase{"172.32.0.9", false}, RuleCase{"172.15.0.1", false},
                                           RuleCase{"192.168.1.05", false},
                                           RuleCase{"192.168.1.5; rm", false},
                                           RuleCase{" 192.168.1.5", false}, RuleCase{"", false}));

class UserRule : public ::testing::TestWithParam<RuleCase> {};
TEST_P(UserRule, Decides) {
    EXPECT_EQ(Validate::isUser(GetParam().text), GetParam().accepted) << GetParam().text;
}
// The limit is 32 characters, with 33 as the first refusal. Dots, dashes and underscores are
// allowed, but not a dash in front, which a command could take for an option. Quotes, separators,
// spaces and non-ASCII bytes are refused.
INSTANTIATE_TEST_SUITE_P(
    Logins, UserRule,
    ::testing::Values(RuleCase{"alice", true}, RuleCase{"a.b-c_1", true}, RuleCase{".hidden_", true},
                      RuleCase{std::string(32, 'a'), true}, RuleCase{std::string(33, 'a'), false},
                      RuleCase{"-oProxyCommand=x", false}, RuleCase{"a b", false}, RuleCase{"a'b", false},
                      RuleCase{"a\"b", false}, RuleCase{"a;b", false}, RuleCase{"$x", false},
                      RuleCase{"a/b", false}, RuleCase{"a:b", false}, RuleCase{"j\xC3\xBCrgen", false},
                      RuleCase{"a\nb", false}, RuleCase{"", false}));

// Differs from isUser only in the empty text, which stands for no login given; anything else must
// pass the same rule.
TEST(OptionalUserRule, EmptyOrValid) {
    EXPECT_TRUE(Validate::isOptionalUser(""));
    EXPECT_TRUE(Validate::isOptionalUser("bob"));
    EXPECT_FALSE(Validate::isOptionalUser("-x"));
}

class DNSListRule : public ::testing::TestWithParam<RuleCase> {};
TEST_P(DNSListRule, Decides) {
    EXPECT_EQ(Validate::isDNSList(GetParam().text), GetParam().accepted) << GetParam().text;
}
// A list holds one to four IPv4 addresses. Only spaces separate them, in runs of any length and at
// either end, so a tab or a comma spoils the list. Blank text is refused as well, since it names
// no server.
INSTANTIATE_TEST_SUITE_P(
    Lists, DNSListRule,
    ::testing::Values(RuleCase{"1.1.1.1 9.9.9.9", true}, RuleCase{"  1.1.1.1   9.9.9.9 ", true},
                      RuleCase{"1.1.1.1", true}, RuleCase{"1.1.1.1 2.2.2.2 3.3.3.3 4.4.4.4", true},
                      RuleCase{"1.1.1.1 2.2.2.2 3.3.3.3 4.4.4.4 5.5.5.5", false},
                      RuleCase{"1.1.1.1,9.9.9.9", false}, RuleCase{"1.1.1.1\t9.9.9.9", false},
                      RuleCase{"1.1.1.1; reboot", false}, RuleCase{"::1", false}, RuleCase{"1.1.1", false},
                      RuleCase{"", false}, RuleCase{"   ", false}));

// An empty optional means that the text is refused.
struct MACCase {
    std::string text;
    std::optional<std::string> normalised;
};
std::ostream &operator<<(std::ostream &out, const MACCase &c) {
    return out << printable(c.text);
}

class MACRule : public ::testing::TestWithParam<MACCase> {};
TEST_P(MACRule, Normalises) {
    EXPECT_EQ(Validate::normalizeMAC(GetParam().text), GetParam().normalised) << GetParam().text;
}
// Six groups of one or two hex digits, parted by colons, come out in lower case and padded to two
// digits: "9" becomes "09". "001" is refused for its third digit although its value would fit, and
// "1:2::4:5:6" for its empty third group.
INSTANTIATE_TEST_SUITE_P(
    MACs, MACRule,
    ::testing::Values(MACCase{"02:AA:bb:9:CC:dd", "02:aa:bb:09:cc:dd"},
                      MACCase{"0:1a:2b:3c:4d:5e", "00:1a:2b:3c:4d:5e"},
                      MACCase{"A:b:C:d:E:f", "0a:0b:0c:0d:0e:0f"}, MACCase{"zz:1:2:3:4:5", std::nullopt},
                      MACCase{"1:2:3", std::nullopt}, MACCase{"1:2:3:4:5:6:7", std::nullopt},
                      MACCase{"1:2::4:5:6", std::nullopt}, MACCase{"001:2:3:4:5:6", std::nullopt},
                      MACCase{"00-11-22-33-44-55", std::nullopt}, MACCase{"(incomplete)", std::nullopt},
                      MACCase{"", std::nullopt}));

TEST(IPKey, OrdersByAllFourOctets) {
    EXPECT_LT(ipKey("10.0.1.2"), ipKey("10.0.2.5"));
    EXPECT_LT(ipKey("10.0.2.5"), ipKey("192.168.1.1"));
    EXPECT_LT(ipKey("192.168.1.9"), ipKey("192.168.1.10"));
    EXPECT_EQ(ipKey("nope"), 0u);
    EXPECT_LT(ipKey("nope"), ipKey("0.0.0.1"));
}

} // namespace
