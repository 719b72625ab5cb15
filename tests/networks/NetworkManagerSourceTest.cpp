// NetworkManager as the source of services, VPNs and Wi-Fi names: recorded nmcli outputs, read
// strictly, rendered into the macOS shapes and read back by the same parsers the snapshot uses.
#include "networks/NetworkManagerSource.h"
#include "networks/CommandSource.h"
#include "networks/NetworkList.h"
#include "networks/Snapshot.h"
#include "networks/ToolParsers.h"
#include "platform/SystemTools.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <mutex>

using namespace Networks;
namespace NM = Networks::NetworkManager;

namespace {

constexpr const char *kWiredUuid = "a64cfa15-709c-402a-b10e-081073395a06";
constexpr const char *kOfficeUuid = "bd638210-f0c1-4fd9-8409-7a406b3910ae";
constexpr const char *kCorpUuid = "7cada6f7-c527-4aa2-ab32-9e19dee844af";
constexpr const char *kHomeUuid = "5f0b8e2c-1d3a-4c59-9e61-0c2f4b7a8d11";
constexpr const char *kSpareUuid = "0e7d4c3b-2a19-4f08-8e76-5d4c3b2a1908";
constexpr const char *kCafeUuid = "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d";

// `nmcli --terse --escape yes --fields NAME,UUID,TYPE,DEVICE,ACTIVE,STATE connection show`
// (NetworkManager 1.42): a name with ":", "\" and non-ASCII letters, an active OpenVPN connection on
// top of eth0, an active WireGuard interface, profiles that are not active.
const std::string kListing =
    std::string("Wired\\: \"one\" \\\\ ünï:") + kWiredUuid + ":802-3-ethernet:eth0:yes:activated\n" +
    "Office VPN:" + kOfficeUuid + ":vpn:eth0:yes:activated\n" + "Home Wi-Fi:" + kHomeUuid +
    ":802-11-wireless:wlp2s0:yes:activated\n" +
    "lo:80c0cfeb-7e41-4f8f-ab88-06c53aa2b1eb:loopback:lo:yes:activated\n" + "Corp WG:" + kCorpUuid +
    ":wireguard:wg0-corp:yes:activated\n" + "Spare port:" + kSpareUuid + ":802-3-ethernet::no:\n" +
    "Café 東京:" + kCafeUuid + ":802-11-wireless::no:\n";

// `... --fields connection.uuid,vpn.service-type connection show uuid <office>`
const std::string kServiceTypes = std::string("connection.uuid:") + kOfficeUuid +
                                  "\nvpn.service-type:org.freedesktop.NetworkManager.openvpn\n";

// The fake runner hands back text only, so a failed call has to be recognised from this sentence.
// Its colon even makes it split into two fields, as a real answer might.
const std::string kNotRunning = "Error: NetworkManager is not running.\n";

// nmcli takes its global options before the command, so each expected call starts with these five
// and the caller's words follow. They ask for the escaped, colourless lines that splitTerse can
// read.
std::vector<std::string> args(std::initializer_list<std::string> rest) {
    std::vector<std::string> all = {"--terse", "--escape", "yes", "--colors", "no"};
    all.insert(all.end(), rest);
    return all;
}

// Answers nmcli calls from recorded outputs and remembers every call.
struct FakeNmcli {
    // The key is the whole argument list, so a call that differs in one word or in their order
    // gets the kNotRunning text instead of an answer.
    std::map<std::vector<std::string>, std::string> answers;
    std::vector<std::vector<std::string>> calls;

    NM::Runner runner() {
        // The lambda holds this, so the FakeNmcli must stay in place for as long as a reader uses
        // the runner; the tests declare it before the reader. The timeout is ignored.
        return [this](const std::vector<std::string> &a, double) {
            calls.push_back(a);
            auto it = answers.find(a);
            return it == answers.end() ? kNotRunning : it->second;
        };
    }
};

FakeNmcli recordedMachine() {
    FakeNmcli nm;
    nm.answers[NM::connectionListArgs()] = kListing;
    nm.answers[NM::vpnServiceTypeArgs({kOfficeUuid})] = kServiceTypes;
    nm.answers[NM::ipInterfaceArgs(kOfficeUuid)] = "GENERAL.IP-IFACE:tun0\n";
    nm.answers[NM::ipInterfaceArgs(kCorpUuid)] = "GENERAL.IP-IFACE:wg0-corp\n";
    // The Wi-Fi name takes two steps: the device query gives the type and the profile's uuid, and
    // ssidArgs then asks for the name under that uuid.
    nm.answers[NM::deviceConnectionArgs("wlp2s0")] =
        std::string("GENERAL.TYPE:wifi\nGENERAL.CON-UUID:") + kHomeUuid + "\n";
    nm.answers[NM::deviceConnectionArgs("eth0")] =
        std::string("GENERAL.TYPE:ethernet\nGENERAL.CON-UUID:") + kWiredUuid + "\n";
    nm.answers[NM::ssidArgs(kHomeUuid)] = "802-11-wireless.ssid:Café \"Net\": 5 GHz\n";
    return nm;
}

} // namespace

TEST(NetworkManagerCalls, TerseEscapedUncolouredAndByUuid) {
    EXPECT_EQ(NM::connectionListArgs(),
              args({"--fields", "NAME,UUID,TYPE,DEVICE,ACTIVE,STATE", "connection", "show"}));
    EXPECT_EQ(NM::ipInterfaceArgs(kCorpUuid),
              args({"--fields", "GENERAL.IP-IFACE", "connection", "show", "uuid", kCorpUuid}));
    // Each id has its own uuid keyword in front, so nmcli reads it as an id and not as a profile
    // name, and one call can ask about several profiles.
    EXPECT_EQ(NM::vpnServiceTypeArgs({kOfficeUuid, kCorpUuid}),
              args({"--fields", "connection.uuid,vpn.service-type", "connection", "show", "uuid", kOfficeUuid,
                    "uuid", kCorpUuid}));
    EXPECT_EQ(NM::deviceConnectionArgs("wlp2s0"),
              args({"--fields", "GENERAL.TYPE,GENERAL.CON-UUID", "device", "show", "wlp2s0"}));
}

TEST(NetworkManagerTerse, EscapesAndFieldCounts) {
    struct Case {
        std::string line;
        // nullopt means that the line was refused. An empty line is different: it gives a single
        // empty field.
        std::optional<std::vector<std::string>> fields;
    };
    // A backslash makes the next character literal. In a\\\:b the first pair gives one backslash
    // and \: gives a colon, so the line is the single field a\:b. A backslash at the very end has
    // nothing to escape and spoils the whole line.
    const Case cases[] = {
        {"a:b:c", std::vector<std::string>{"a", "b", "c"}},
        {"a\\:b:c", std::vector<std::string>{"a:b", "c"}},
        {"a\\\\:b", std::vector<std::string>{"a\\", "b"}},
        {"a\\\\\\:b", std::vector<std::string>{"a\\:b"}},
        {"::", std::vector<std::string>{"", "", ""}},
        {"", std::vector<std::string>{""}},
        {"ends\\", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(NM::splitTerse(c.line), c.fields) << c.line;
}

TEST(NetworkManagerListing, RecordedProfilesWithHardNames) {
    auto connections = NM::parseConnections(kListing);
    ASSERT_EQ(connections.size(), 7u);
    EXPECT_EQ(connections[0], (NM::Connection{"Wired: \"one\" \\ ünï", kWiredUuid, "802-3-ethernet", "eth0",
                                              true, "activated"}));
    // An inactive profile leaves DEVICE and STATE empty but still has six fields, so it is kept,
    // with an empty device.
    EXPECT_EQ(connections[6], (NM::Connection{"Café 東京", kCafeUuid, "802-11-wireless", "", false, ""}));
}

TEST(NetworkManagerListing, LinesThatDoNotFitAreDropped) {
    const std::string uuid = kWiredUuid;
    struct Case {
        std::string line;
        bool kept;
        std::string device; // when kept
    };
    // There are two degrees of refusal: a bad device name is only blanked, while a bad name, uuid,
    // type, flag or state drops the line. Literals such as "A\xc2\x85" "B:" are split because a
    // hex escape takes in every hex digit that follows it, and B is one.
    const Case cases[] = {
        {"A:" + uuid + ":802-3-ethernet:eth0:yes:activated", true, "eth0"},
        {"A:" + uuid + ":802-3-ethernet:eth0.100:no:", true, "eth0.100"},
        {"A:" + uuid + ":802-3-ethernet:eth0;reboot:yes:activated", true, ""}, // device refused, profile kept
        {"A:" + uuid + ":802-3-ethernet:-x:yes:activated", true, ""},
        {"A:-oProxyCommand=x:802-3-ethernet:eth0:yes:activated", false, ""}, // not a uuid
        {"A:" + uuid + ":802-3-ethernet:eth0:oui:activated", false, ""},     // unknown flag
        {"A:" + uuid + ":802-3-ethernet:eth0:yes:exploded", false, ""},      // unknown state
        {"A:" + uuid + ":802 3:eth0:yes:activated", false, ""},              // not a type name
        {"A:" + uuid + ":802-3-ethernet:eth0:yes", false, ""},               // five fields
        {"A\\:" + uuid + ":802-3-ethernet:eth0:yes:activated:x", false, ""}, // seven fields
        {":" + uuid + ":802-3-ethernet:eth0:yes:activated", false, ""},      // no name
        {"  :" + uuid + ":802-3-ethernet:eth0:yes:activated", false, ""},    // blank name
        {"A\x01"
         ":" +
             uuid + ":802-3-ethernet:eth0:yes:activated",
         false, ""}, // control character
        {"A\xc2\x85"
         "B:" +
             uuid + ":802-3-ethernet:eth0:yes:activated",
         false, ""}, // NEL
        {"A\xe2\x80\xa8"
         "B:" +
             uuid + ":802-3-ethernet:eth0:yes:activated",
         false, ""},                                                         // line separator
        {"A\xff:" + uuid + ":802-3-ethernet:eth0:yes:activated", false, ""}, // not UTF-8
        {kNotRunning, false, ""},
        {"Warning: nmcli (1.42.4) and NetworkManager (1.42.2) versions don't match.", false, ""},
    };
    for (const Case &c : cases) {
        auto connections = NM::parseConnections(c.line + "\n");
        // This must be an ASSERT, because the check below reads connections[0], which exists only
        // if the line was kept.
        ASSERT_EQ(connections.size(), c.kept ? 1u : 0u) << c.line;
        if (c.kept) {
            EXPECT_EQ(connections[0].device, c.device) << c.line;
        }
    }
}

TEST(NetworkManagerListing, ServiceTypesAndFieldValues) {
    // Only the first of the five entries survives: the second has an empty type, the third a type
    // whose bracket could pass for a [VPN:...] mark, the fourth an id that is no uuid, and the
    // last is an error message.
    const std::string types = kServiceTypes + "\nconnection.uuid:" + kCorpUuid + "\nvpn.service-type:\n" +
                              "connection.uuid:" + kSpareUuid +
                              "\nvpn.service-type:org.example.x] [VPN:evil.app\n" +
                              "connection.uuid:-x\nvpn.service-type:org.example.y\n" +
                              "Error: 11111111-2222-3333-4444-555555555555 - no such connection profile.\n";
    EXPECT_EQ(NM::parseServiceTypes(types),
              (std::map<std::string, std::string>{{kOfficeUuid, "org.freedesktop.NetworkManager.openvpn"}}));

    EXPECT_EQ(NM::fieldValue("GENERAL.IP-IFACE:tun0\n", "GENERAL.IP-IFACE"), "tun0");
    EXPECT_EQ(NM::fieldValue("Warning: versions differ\nGENERAL.IP-IFACE:tun0\n", "GENERAL.IP-IFACE"),
              "tun0");
    EXPECT_EQ(NM::fieldValue("GENERAL.TYPE:wifi\nGENERAL.CON-UUID:x\n", "GENERAL.TYPE"), "wifi");
    EXPECT_EQ(NM::fieldValue("802-11-wireless.ssid:a: b\n", "802-11-wireless.ssid"), "a: b"); // not escaped
    // A following line that is not a field of its own means the value was broken across lines, so
    // nothing is returned rather than half a name. In the GENERAL.TYPE case above, the second line
    // is a field and does no harm.
    EXPECT_EQ(NM::fieldValue("802-11-wireless.ssid:first\nsecond\n", "802-11-wireless.ssid"), std::nullopt);
    EXPECT_EQ(NM::fieldValue(kNotRunning, "GENERAL.IP-IFACE"), std::nullopt);
    EXPECT_EQ(NM::fieldValue("", "GENERAL.IP-IFACE"), std::nullopt);
}

TEST(NetworkManagerRendering, ServicesReadBackActiveFirstWithoutVPNs) {
    // The text goes full circle: parsed from nmcli, rendered as a macOS service list and read
    // back. Of the seven profiles, the VPN, the WireGuard one and the loopback are left out, and
    // the two inactive ones come last with an empty device.
    auto services = parseServiceOrder(NM::renderServiceOrder(NM::parseConnections(kListing)));
    EXPECT_EQ(services, (std::vector<ServiceEntry>{
                            {"Wired: \"one\" \\ ünï", "Ethernet", "eth0"},
                            {"Home Wi-Fi", "Wi-Fi", "wlp2s0"},
                            {"Spare port", "Ethernet", ""},
                            {"Café 東京", "Wi-Fi", ""},
                        }));
    // Names that look like the listing's own lines stay names.
    NM::Connection odd{"(Hardware Port: x, Device: y)", kWiredUuid, "bridge", "br-1a2b3c", true, "activated"};
    NM::Connection star{"(*) 1) starred", kSpareUuid, "vlan", "eth0.100", true, "activated"};
    // odd is named like the list's device line and star like its numbering, yet both come back
    // whole with their own devices. The types bridge and vlan pass through as they are, whereas
    // 802-3-ethernet reads back as Ethernet.
    EXPECT_EQ(
        parseServiceOrder(NM::renderServiceOrder({odd, star})),
        (std::vector<ServiceEntry>{{odd.name, "bridge", "br-1a2b3c"}, {star.name, "vlan", "eth0.100"}}));
}

TEST(NetworkManagerRendering, VPNsReadBackWithIdsStatesAndPlugins) {
    auto connections = NM::parseConnections(kListing);
    // The provider is looked up by uuid in the service types. The WireGuard profile has no entry
    // there, so it reads back without one.
    auto vpns = parseNCList(NM::renderVPNList(connections, NM::parseServiceTypes(kServiceTypes)));
    EXPECT_EQ(vpns, (std::vector<VPNService>{
                        {kOfficeUuid, "Office VPN", true, "org.freedesktop.NetworkManager.openvpn"},
                        {kCorpUuid, "Corp WG", true, std::nullopt},
                    }));

    // States, quotes and state words inside names; a missing plugin names no provider.
    std::vector<NM::Connection> more = {
        {"He said \"hi\" [VPN:evil.app]", kSpareUuid, "vpn", "", true, "activating"},
        {"Office (Connected)", kCafeUuid, "wireguard", "", false, ""},
        {"Leaving", kHomeUuid, "vpn", "eth0", true, "deactivating"},
    };
    // Only activated counts as connected: activating and deactivating read back as false although
    // ACTIVE is true, and a name containing (Connected) does not change the state.
    EXPECT_EQ(parseNCList(NM::renderVPNList(more, {})),
              (std::vector<VPNService>{
                  {kSpareUuid, "He said \"hi\" [VPN:evil.app]", false, std::nullopt},
                  {kCafeUuid, "Office (Connected)", false, std::nullopt},
                  {kHomeUuid, "Leaving", false, std::nullopt},
              }));
}

TEST(NetworkManagerRendering, InterfaceAndWifiNameShapes) {
    EXPECT_EQ(parseNCInterface(NM::renderVPNStatus("wg0-corp")), "wg0-corp");
    // A name that the interface rule refuses is rendered as empty text, the same as a missing one,
    // so no part of it reaches the parser.
    EXPECT_EQ(NM::renderVPNStatus("tun0; reboot"), "");
    EXPECT_EQ(NM::renderVPNStatus(std::nullopt), "");
    EXPECT_EQ(parseAirport(NM::renderWifiNetwork("Café \"Net\": 5 GHz")), "Café \"Net\": 5 GHz");
    // A line break would carry the rest of the name onto a line of its own in the rendered text,
    // so the whole name is refused.
    EXPECT_EQ(NM::renderWifiNetwork("two\nlines"), "");
    EXPECT_EQ(NM::renderWifiNetwork(""), "");
    EXPECT_EQ(parseAirport(NM::renderWifiNetwork("<redacted>")),
              std::nullopt); // the parser's rule still holds
}

TEST(NetworkManagerReader, AnswersFromRecordedOutputs) {
    FakeNmcli nm = recordedMachine();
    NM::Reader reader(nm.runner());
    EXPECT_EQ(parseServiceOrder(reader.serviceOrder(5)).size(), 4u);
    EXPECT_EQ(parseNCList(reader.vpnList(5)).size(), 2u);
    // The listing shows eth0 for this profile, the device underneath; the tunnel's own interface
    // comes from GENERAL.IP-IFACE.
    EXPECT_EQ(parseNCInterface(reader.vpnStatus(kOfficeUuid, 4)), "tun0");
    EXPECT_EQ(parseAirport(reader.wifiNetwork("wlp2s0", 4)), "Café \"Net\": 5 GHz");
    EXPECT_EQ(reader.wifiNetwork("eth0", 4), ""); // not a wireless device: no second call
    // The empty answer alone would not prove this: no SSID is recorded for the wired profile, so a
    // second call would find nothing either.
    EXPECT_EQ(std::count(nm.calls.begin(), nm.calls.end(), NM::ssidArgs(kWiredUuid)), 0);
}

TEST(NetworkManagerReader, NothingWithoutNetworkManagerAndNothingUncheckedOnACommandLine) {
    FakeNmcli nm; // every call answers "NetworkManager is not running"
    NM::Reader reader(nm.runner());
    EXPECT_EQ(reader.serviceOrder(5), "");
    EXPECT_EQ(reader.vpnList(5), "");
    EXPECT_EQ(reader.vpnStatus(kOfficeUuid, 4), "");
    EXPECT_EQ(reader.wifiNetwork("wlp2s0", 4), "");
    // The fake answers every call with an error, so the empty results below do not show whether
    // nmcli was called; only an unchanged count does.
    const std::size_t calls = nm.calls.size();

    for (std::string uuid : {"-oProxyCommand=x", "uuid", "11111111-2222-3333-4444-55555555555"})
        EXPECT_EQ(reader.vpnStatus(uuid, 4), "") << uuid;
    for (std::string device : {"-h", "wlp2s0 x", "", "a/b", "--fields"})
        EXPECT_EQ(reader.wifiNetwork(device, 4), "") << device;
    EXPECT_EQ(nm.calls.size(), calls);
}

TEST(NetworkManagerReader, TheRenderedTextsBuildNetworksNamedAfterProfiles) {
    FakeNmcli nm = recordedMachine();
    NM::Reader reader(nm.runner());
    Inputs in;
    in.ifaces = {{"eth0", "192.168.88.2", 0xFFFFFF00u, true},
                 {"wlp2s0", "10.1.0.5", 0xFFFFFF00u, true},
                 {"tun0", "10.8.0.2", 0xFFFFFF00u, true},
                 {"wg0-corp", "10.9.0.2", 0xFFFFFF00u, true}};
    in.services = parseServiceOrder(reader.serviceOrder(5));
    // The VPN list names no interface, so each VPN needs a query of its own. The answer ties it to
    // tun0 or wg0-corp in ifaces.
    for (const VPNService &vpn : parseNCList(reader.vpnList(5)))
        in.vpns.push_back({vpn, parseNCInterface(reader.vpnStatus(vpn.uuid, 4))});
    in.ssids = {{"wlp2s0", *parseAirport(reader.wifiNetwork("wlp2s0", 4))}};
    in.gateways = {{"eth0", "192.168.88.254"}};
    in.thisComputerEgress = "tun0";
    std::vector<std::string> ids;
    for (const ThisComputerNetwork &row : build(in))
        ids.push_back(row.id + " " + row.iface);
    // The two inactive profiles have no device and give no row. tun0 and wg0-corp appear only
    // under their VPNs, not again as rows of their own.
    EXPECT_EQ(ids, (std::vector<std::string>{"svc:Wired: \"one\" \\ ünï eth0", "svc:Home Wi-Fi wlp2s0",
                                             "vpn:Office VPN tun0", "vpn:Corp WG wg0-corp"}));
}

TEST(NetworkManagerReader, TheLinuxSourceRunsNmcliInAFixedUtf8Locale) {
    if (::access(SystemTools::kNmcli, X_OK) != 0)
        GTEST_SKIP() << "nmcli is not installed";
    // lock and runs are captured by reference, so they are declared before the source and outlive
    // it. The lock keeps runs whole should the runner be called from several threads.
    std::mutex lock;
    std::vector<std::vector<std::string>> runs;
    LinuxCommandSource source(
        [&](const std::string &path, const std::vector<std::string> &a, std::optional<double>) {
            std::lock_guard guard(lock);
            std::vector<std::string> line{path};
            line.insert(line.end(), a.begin(), a.end());
            runs.push_back(line);
            return ProcResult{0, kListing};
        });
    EXPECT_EQ(parseServiceOrder(source.output(Commands::serviceOrder())).size(), 4u);
    EXPECT_TRUE(source.provides(Commands::vpnList()));
    EXPECT_TRUE(source.provides(Commands::wifiNetwork("wlp2s0")));
    EXPECT_FALSE(source.provides(Commands::wifiSummary("wlp2s0"))); // asked once, through the first tool
    // The C locale keeps nmcli's messages untranslated, and its UTF-8 form lets names such as Café
    // 東京 through intact. env sets the variable for the nmcli process only.
    std::vector<std::string> expected = {SystemTools::kEnv, "LC_ALL=C.UTF-8", SystemTools::kNmcli};
    for (const std::string &a : NM::connectionListArgs())
        expected.push_back(a);
    // A single run also shows that the provides calls above start no process.
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0], expected);
    EXPECT_EQ(source.processesStarted(), 1);
}
