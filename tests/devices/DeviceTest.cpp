// The device record: its JSON form with odd types and legacy shapes, the SSH URL and address ordering.
#include "devices/Device.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

// Returns a value, so it cannot use ASSERT; on a failure it records the reason and hands back an
// empty device, which lets the calling test go on.
Device decode(const std::string &text) {
    std::string error;
    auto device = Device::fromJson(json::parse(text), &error);
    EXPECT_TRUE(device) << text << ": " << error;
    return device.value_or(Device{});
}

// Only ip, name and user are given: a list written without "enabled" must not switch its devices
// off.
TEST(DeviceJson, LegacyObjectIsEnabledAndFollowsThisComputer) {
    Device d = decode(R"({"ip":"192.168.1.115","name":"Legacy","user":"alice"})");
    EXPECT_EQ(d.ip, "192.168.1.115");
    EXPECT_TRUE(d.enabled);
    EXPECT_FALSE(d.egress);
    EXPECT_FALSE(d.mac);
    EXPECT_FALSE(d.viaApp);
}

TEST(DeviceJson, NullAndMissingOptionalsTakeTheirDefaults) {
    // A null counts as a missing key: the login becomes empty and enabled becomes true, not false.
    // The unknown "extra" is passed over.
    Device d = decode(R"({"ip":"192.168.1.2","name":"n","user":null,"mac":null,"viaApp":null,"enabled":null,
                          "egress":null,"extra":[1,2]})");
    EXPECT_EQ(d.user, "");
    EXPECT_TRUE(d.enabled);
    EXPECT_FALSE(d.mac || d.viaApp || d.egress);
}

TEST(DeviceJson, UndecodableEgressReadsAsAbsent) {
    // In turn: a policy without "allowed", an unknown kind, a network without a name, "allowed"
    // that is no list, and a plain number. Each costs the device its policy but not its place in
    // the list.
    for (const char *egress : {R"({"key":"if:en0","title":"x","kind":"physical"})",
                               R"({"allowed":[{"key":"a","name":"b","kind":"wifi"}]})",
                               R"({"allowed":[{"key":"a","kind":"vpn"}]})", R"({"allowed":"x"})", R"(42)"}) {
        Device d =
            decode(std::string(R"({"ip":"192.168.1.2","name":"n","user":"u","egress":)") + egress + "}");
        EXPECT_FALSE(d.egress) << egress;
    }
}

TEST(DeviceJson, WrongTypesAndMissingRequiredMembersFail) {
    for (const char *text :
         {R"({"ip":"192.168.1.2","user":"u"})", R"({"name":"n"})", R"({"ip":null,"name":"n"})",
          R"({"ip":"192.168.1.2","name":"n","enabled":"true"})",
          R"({"ip":"192.168.1.2","name":"n","enabled":1})", R"({"ip":"192.168.1.2","name":"n","user":5})",
          R"({"ip":"192.168.1.2","name":"n","mac":false})",
          R"({"ip":"192.168.1.2","name":"n","viaApp":"yes"})", R"({"ip":3232235778,"name":"n"})", R"([1])",
          R"("device")"}) {
        std::string error;
        EXPECT_FALSE(Device::fromJson(json::parse(text), &error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
}

TEST(DeviceJson, MinimalDeviceWritesExactlyFourKeys) {
    // The empty login and the false switch are written out, while absent optionals leave no key at
    // all, not even a null.
    Device d{"192.168.1.2", "n", "", std::nullopt, std::nullopt, false, std::nullopt};
    json object = d.toJson();
    EXPECT_EQ(object, json::parse(R"({"ip":"192.168.1.2","name":"n","user":"","enabled":false})"));
}

TEST(DeviceJson, FullDeviceRoundTrips) {
    Networks::EgressPolicy policy{{{"svc:Ethernet", "Ethernet", Networks::NetKind::physical},
                                   {"vpn:Work", "Work", Networks::NetKind::vpn}}};
    // Carries a multi-byte character and quotes in the name, and viaApp set to false, which must
    // come back as false and not as absent.
    Device d{"10.0.0.7", "Box \xE2\x80\x94 \"lab\"", "bob", "aa:bb:cc:dd:ee:ff", false, true, policy};
    auto back = Device::fromJson(json::parse(d.toJson().dump()));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, d);
    // Pins the exact bytes: keys sorted at each level, UTF-8 left unescaped and quotes escaped.
    EXPECT_EQ(d.toJson().dump(),
              R"({"egress":{"allowed":[{"key":"svc:Ethernet","kind":"physical","name":"Ethernet"},)"
              R"({"key":"vpn:Work","kind":"vpn","name":"Work"}]},"enabled":true,"ip":"10.0.0.7",)"
              R"("mac":"aa:bb:cc:dd:ee:ff","name":"Box — \"lab\"","user":"bob","viaApp":false})");
}

TEST(DeviceSSH, URLOnlyForValidLoginAndClientAddress) {
    Device d{"192.168.1.115", "a", "alice", {}, {}, true, {}};
    EXPECT_EQ(d.sshURL(), "ssh://alice@192.168.1.115");
    EXPECT_EQ(d.sshURL()->size(), 25u);
    EXPECT_TRUE(d.hasSSHLogin());
    d.user = "";
    EXPECT_FALSE(d.sshURL());
    EXPECT_FALSE(d.hasSSHLogin());
    d.user = "-oProxy";
    EXPECT_FALSE(d.hasSSHLogin());
    // A good login is not enough: the address must be an accepted client address too.
    d = Device{"8.8.8.8", "bad", "alice", {}, {}, true, {}};
    EXPECT_FALSE(d.sshURL());
}

TEST(DeviceOrder, StableByAddressValue) {
    // Texts that are no address come first and keep their given order, x before y. The rest go by
    // value, so .9 precedes .10.
    std::vector<std::string> ips = {"192.168.1.10", "x", "10.0.2.5", "192.168.1.9", "10.0.1.2", "y"};
    sortByIpKey(ips);
    EXPECT_EQ(ips,
              (std::vector<std::string>{"x", "y", "10.0.1.2", "10.0.2.5", "192.168.1.9", "192.168.1.10"}));
}

} // namespace
