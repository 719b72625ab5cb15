// Egress policies: JSON form and strict decoding, relation to a reading, and the display texts of a row.
#include "networks/EgressPolicy.h"
#include "networks/NetworkFixtures.h"

#include "foundation/Localization.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using namespace Networks;
namespace F = Networks::Fixtures;

namespace {

// Pins the resolved language to English before each test, because the titles, status lines and
// facts below are compared with literal English text. The JSON tests use plain TEST, as nothing
// they compare depends on the language.
class Egress : public ::testing::Test {
protected:
    void SetUp() override { LanguageStore::overrideResolved(ResolvedLanguage::en); }
};

// Keeps list order and duplicates, so a comparison with its result checks the order of the entries
// as well as which ones are there.
std::vector<std::string> keys(const EgressPolicy &policy) {
    std::vector<std::string> out;
    for (const AllowedNet &net : policy.allowed)
        out.push_back(net.key);
    return out;
}

} // namespace

TEST(EgressPolicyJson, RoundTrip) {
    EgressPolicy policy = F::fourEntryPolicy();
    // The name mixes an em dash and guillemets, so the round trip also covers multi-byte UTF-8 and
    // not just ASCII.
    policy.allowed.push_back({"app:org.example.vpn", "Studio VPN \u2014 \u00ABx\u00BB", NetKind::tunnel});
    auto decoded = EgressPolicy::fromJsonText(policy.toJsonText());
    ASSERT_TRUE(decoded) << decoded.error;
    EXPECT_EQ(*decoded.policy, policy);
    // A successful decode leaves the error empty. StrictDecoding checks the other half, that a
    // refusal fills it.
    EXPECT_TRUE(decoded.error.empty());

    auto viaJson = EgressPolicy::fromJson(policy.toJson());
    ASSERT_TRUE(viaJson);
    EXPECT_EQ(*viaJson.policy, policy);
}

TEST(EgressPolicyJson, ExactForm) {
    EgressPolicy policy{{{"vpn:Office VPN", "Office VPN", NetKind::vpn}}};
    // Members come out in alphabetical order (key, kind, name), although the struct is initialised
    // as key, name, kind. Comparing the whole string also fixes the compact form without blanks.
    EXPECT_EQ(policy.toJsonText(),
              R"({"allowed":[{"key":"vpn:Office VPN","kind":"vpn","name":"Office VPN"}]})");
    // An empty policy must still write its array: StrictDecoding refuses an object without
    // "allowed", so leaving it out would make an empty policy unreadable.
    EXPECT_EQ(EgressPolicy{}.toJsonText(), R"({"allowed":[]})");
}

TEST(EgressPolicyJson, StrictDecoding) {
    struct Case {
        const char *json;
        bool decodes;
    };
    // Unknown extra members are tolerated at both levels, but an entry needs a string key, a
    // string name and a known kind in exact lower case. One bad entry refuses the whole text: a
    // valid entry followed by the bare string "svc:Wi-Fi" does not decode to a one-entry policy.
    const Case cases[] = {
        {R"({"allowed":[]})", true},
        {R"({"allowed":[{"key":"svc:Wi-Fi","name":"Wi-Fi","kind":"physical","extra":1}],"more":true})", true},
        {R"({"allowed":[{"key":"svc:Wi-Fi","name":"Wi-Fi","kind":"wifi"}]})", false},
        {R"({"allowed":[{"key":"svc:Wi-Fi","kind":"physical"}]})", false},
        {R"({"allowed":[{"name":"Wi-Fi","kind":"physical"}]})", false},
        {R"({"allowed":[{"key":"svc:Wi-Fi","name":"Wi-Fi"}]})", false},
        {R"({"allowed":[{"key":1,"name":"Wi-Fi","kind":"physical"}]})", false},
        {R"({"allowed":[{"key":"svc:Wi-Fi","name":null,"kind":"physical"}]})", false},
        {R"({"allowed":[{"key":"svc:Wi-Fi","name":"Wi-Fi","kind":"VPN"}]})", false},
        {R"({"allowed":[{"key":"a","name":"a","kind":"vpn"},"svc:Wi-Fi"]})", false},
        {R"({"allowed":{"key":"a","name":"a","kind":"vpn"}})", false},
        {R"({"allowed":null})", false},
        {R"({})", false},
        {R"([])", false},
        {R"("allowed")", false},
        {R"({"allowed":[)", false},
        {"", false},
        {"{\"allowed\":[{\"key\":\"\xff\",\"name\":\"a\",\"kind\":\"vpn\"}]}", false},
    };
    for (const Case &c : cases) {
        auto result = EgressPolicy::fromJsonText(c.json);
        EXPECT_EQ(bool(result), c.decodes) << c.json;
        if (!c.decodes) {
            EXPECT_FALSE(result.error.empty()) << c.json;
        }
    }
}

TEST(EgressPolicyJson, InvalidUtf8NameIsReplacedNotThrown) {
    // A JSON dump in nlohmann's default mode throws on a byte such as 0xFF. The written text must
    // already be valid UTF-8, since the last case of StrictDecoding shows that the raw byte is
    // refused on the way back.
    EgressPolicy policy{{{"svc:x", "bad \xff name", NetKind::physical}}};
    std::string text;
    ASSERT_NO_THROW(text = policy.toJsonText());
    auto decoded = EgressPolicy::fromJsonText(text);
    ASSERT_TRUE(decoded) << decoded.error;
    // Only the key is compared, because the replacement changes the name and the policy no longer
    // round-trips exactly.
    EXPECT_EQ(decoded.policy->allowed[0].key, "svc:x");
}

// Keys match exactly: a different case or a trailing blank makes another key. An empty policy
// allows nothing, not even the empty key.
TEST(EgressPolicyJson, AllowsByExactKey) {
    EgressPolicy policy = F::fourEntryPolicy();
    EXPECT_TRUE(policy.allows("svc:Wi-Fi"));
    EXPECT_FALSE(policy.allows("svc:wi-fi"));
    EXPECT_FALSE(policy.allows("svc:Wi-Fi "));
    EXPECT_FALSE(EgressPolicy{}.allows(""));
}

TEST_F(Egress, InitialPolicyIsThisComputersNetworkAndLiveTunnels) {
    auto policy = F::mainSnapshot().initialPolicy();
    // Wi-Fi is left out although it is connected, so a first policy does not open a way around the
    // VPN.
    EXPECT_EQ(keys(policy), (std::vector<std::string>{"vpn:Office VPN", "tun:default"}));
    EXPECT_FALSE(policy.allows("svc:Wi-Fi"));
    // The comparison of keys above does not stop the test when it fails, so the size is asserted
    // before the entries are indexed.
    ASSERT_EQ(policy.allowed.size(), 2u);
    EXPECT_EQ(policy.allowed[0], (AllowedNet{"vpn:Office VPN", "Office VPN", NetKind::vpn}));
    EXPECT_EQ(policy.allowed[1], (AllowedNet{"tun:default", "Unknown tunnel utun5", NetKind::tunnel}));
}

TEST_F(Egress, BypassAndMissing) {
    auto snapshot = F::mainSnapshot();
    auto four = F::fourEntryPolicy();
    // The four-entry policy allows svc:Wi-Fi, a physical network beside the VPN, and that makes
    // the bypass. The next policy lists the VPN alone and has none.
    EXPECT_TRUE(snapshot.bypassesVPN(four));
    EXPECT_FALSE(snapshot.bypassesVPN(EgressPolicy{{{"vpn:Office VPN", "x", NetKind::vpn}}}));
    // A physical network that is listed but down is no bypass.
    EXPECT_FALSE(snapshot.bypassesVPN(EgressPolicy{{{"svc:Gone", "Gone", NetKind::physical}}}));

    // Moves this computer's own way out to en0, the interface of the Wi-Fi row in StatusLines. An
    // allowed physical network that the computer itself goes out through bypasses nothing.
    auto onEn0 = snapshot;
    onEn0.primary.reset();
    onEn0.router.reset();
    onEn0.thisComputerEgressIface = "en0";
    EXPECT_FALSE(onEn0.bypassesVPN(four));
    // With no known egress there is nothing to compare with, so the answer is false and not a
    // guess.
    auto unknownEgress = snapshot;
    unknownEgress.thisComputerEgressIface.reset();
    EXPECT_FALSE(unknownEgress.bypassesVPN(four));

    // The full entry comes back, name and kind included, so a network that is no longer present
    // can still be shown to the user.
    auto missing = snapshot.missing(four);
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(missing[0], (AllowedNet{"svc:Gone", "Gone", NetKind::physical}));
}

TEST_F(Egress, Titles) {
    auto rows = F::mainNetworkList();
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0].title(), "USB 10/100 LAN");
    EXPECT_EQ(rows[1].title(), "Wi-Fi \u2014 \u00ABHomeNet\u00BB");
    EXPECT_EQ(rows[2].title(), "Office VPN");

    auto withProgram = build(F::vpnProgramInputs());
    ASSERT_GE(withProgram.size(), 3u);
    EXPECT_EQ(withProgram[2].title(), "Office VPN \u2014 Studio VPN");
    // A program name equal to the network's own name is not repeated after the dash.
    ThisComputerNetwork same = rows[2];
    same.program = "Office VPN";
    EXPECT_EQ(same.title(), "Office VPN");
}

TEST_F(Egress, StatusLines) {
    auto rows = F::mainNetworkList();
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0].statusLine(), "en6 \u00B7 connected \u00B7 203.0.113.9");
    EXPECT_EQ(rows[1].statusLine(), "en0 \u00B7 connected \u00B7 192.168.1.50");
    // This row has no interface to name, so the state stands alone. The en6 row below is
    // disconnected too but keeps its interface name in front.
    EXPECT_EQ(rows[3].statusLine(), "disconnected");

    auto small = build(F::twoInterfaceInputs());
    ASSERT_FALSE(small.empty());
    EXPECT_EQ(small[0].statusLine(), "en6 \u00B7 disconnected");
}

TEST_F(Egress, Facts) {
    auto rows = F::mainNetworkList();
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[4].facts(), (std::vector<std::string>{"currently this computer's default route"}));
    EXPECT_EQ(rows[1].facts(), (std::vector<std::string>{"managed devices connect via this network"}));
    EXPECT_EQ(rows[2].facts(), (std::vector<std::string>{
                                   "not the default route; handles 2 route(s): 10.20.0/24, 203.0.113.9/32"}));
    ASSERT_FALSE(rows[0].facts().empty());
    EXPECT_EQ(rows[0].facts()[0], "no default gateway \u2014 cannot route internet");
    EXPECT_TRUE(rows[3].facts().empty());

    auto privateOnly = build(F::privateRouteVPNInputs());
    ASSERT_FALSE(privateOnly.empty());
    // The VPN row is looked up by kind, so the check does not depend on its position in the list.
    auto vpn = std::find_if(privateOnly.begin(), privateOnly.end(),
                            [](const ThisComputerNetwork &row) { return row.kind == NetKind::vpn; });
    ASSERT_NE(vpn, privateOnly.end());
    EXPECT_EQ(vpn->facts(), (std::vector<std::string>{"not the default route; handles 1 route(s): 10.20.0/24",
                                                      "private network routes only"}));

    // Three routes are counted but only the first two are written out, with an ellipsis for the
    // rest. All three lie in 10/8, so the private-only fact follows as well.
    ThisComputerNetwork three = rows[2];
    three.routes = {"10.1/16", "10.2/16", "10.3/16"};
    EXPECT_EQ(three.facts(),
              (std::vector<std::string>{"not the default route; handles 3 route(s): 10.1/16, 10.2/16\u2026",
                                        "private network routes only"}));
}
