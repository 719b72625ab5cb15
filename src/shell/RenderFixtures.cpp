/*
 * Builds two invented households and the fixed step lists and inspection answer that go with them.
 * selfTest() and docs() both start from baseInputs(), add services and VPNs parsed from canned
 * text, and let snapshotOf() run Networks::build on the result. Devices, allowed networks and live
 * states are then tied to that network by plain strings such as addresses, interface names and
 * service names. A string changed in one place therefore has to change in the others too.
 * publish() hands a finished household to the devices model.
 */
#include "shell/RenderFixtures.h"

#include "gateway/GatewayModel.h"
#include "models/DevicesModel.h"
#include "networks/Ipv4.h"
#include "networks/ToolParsers.h"

namespace RenderFixtures {

namespace {

using Networks::AllowedNet;
using Networks::NetKind;

// Names a wired service whose device has no entry among the interfaces of baseInputs(), and a
// Wi-Fi service on wlp2s0, which has one.
constexpr const char *kSelfTestServiceOrder = "(1) USB 10/100 LAN\n"
                                              "(Hardware Port: USB 10/100 LAN, Device: enx00e04c680001)\n"
                                              "\n"
                                              "(2) Wi-Fi\n"
                                              "(Hardware Port: Wi-Fi, Device: wlp2s0)\n";
// The connected service stands first because vpnInputs() gives tun0 to the first entry by
// position, not by its state.
constexpr const char *kSelfTestVpnList =
    "* (Connected)  11111111-2222-3333-4444-555555555555 VPN (com.example.vpn) \"Office VPN\"  "
    "[VPN:com.example.vpn]\n"
    "* (Disconnected) AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE PPP --> L2TP \"Home L2TP\"  [PPP:L2TP]\n";
constexpr const char *kDocsServiceOrder = "(1) Wi-Fi\n"
                                          "(Hardware Port: Wi-Fi, Device: wlp2s0)\n";
constexpr const char *kDocsVpnList =
    "* (Connected)  11111111-2222-3333-4444-555555555555 VPN (com.example.corp) \"Corporate VPN\"  "
    "[VPN:com.example.corp]\n";

constexpr uint32_t kMask24 = 0xFFFFFF00;
constexpr uint32_t kMask32 = 0xFFFFFFFF;

Networks::LANSubnet homeLan() {
    return {"wlp2s0", "192.168.1.50", Networks::toInt("192.168.1.0").value_or(0),
            Networks::toInt("255.255.255.0").value_or(0)};
}

// What both households share: this computer on 192.168.1.50 of wlp2s0 behind the router .1, its own
// traffic through the tunnel wg0 that carries the half-default route 0/1.
Networks::Inputs baseInputs(const std::string &tunAddress, const std::string &ssid) {
    Networks::Inputs in;
    in.ifaces = {Networks::Iface("wlp2s0", "192.168.1.50", kMask24, true),
                 Networks::Iface("tun0", tunAddress, kMask24, true),
                 Networks::Iface("wg0", "10.66.0.2", kMask32, true)};
    in.routes["wg0"] = {"0/1"};
    in.gateways["wlp2s0"] = "192.168.1.1";
    in.ssids["wlp2s0"] = ssid;
    in.thisComputerEgress = "wg0";
    in.primary = homeLan();
    return in;
}

// The first `count` VPN services of the list, the first on tun0 and the others without an interface.
std::vector<Networks::VPNInput> vpnInputs(const char *list, std::size_t count) {
    std::vector<Networks::VPNService> services = Networks::parseNCList(list);
    std::vector<Networks::VPNInput> out;
    // A list that parses to fewer services than `count` gives a shorter result, possibly an empty
    // one, so callers check before they use front(). With the self-test list and a count of 2,
    // "Office VPN" gets tun0 and "Home L2TP" gets no interface.
    for (std::size_t i = 0; i < services.size() && i < count; ++i)
        out.push_back({services[i], i == 0 ? std::optional<std::string>("tun0") : std::nullopt});
    return out;
}

// The LAN, router and egress interface are written here a second time rather than read from `in`,
// so they must be kept equal to what baseInputs() sets.
Networks::NetworkSnapshot snapshotOf(const Networks::Inputs &in) {
    Networks::NetworkSnapshot s;
    s.lans = {homeLan()};
    s.primary = homeLan();
    s.router = "192.168.1.1";
    s.networks = Networks::build(in);
    s.thisComputerEgressIface = "wg0";
    s.loaded = true;
    return s;
}

Device device(std::string ip, std::string name, std::string user, std::optional<std::string> mac, bool viaApp,
              bool enabled, std::vector<AllowedNet> allowed) {
    Device d;
    d.ip = std::move(ip);
    d.name = std::move(name);
    d.user = std::move(user);
    d.mac = std::move(mac);
    d.viaApp = viaApp;
    d.enabled = enabled;
    // An empty list leaves the policy unset instead of setting one that allows nothing; lab1 of
    // the self-test is such a device.
    if (!allowed.empty())
        d.egress = Networks::EgressPolicy{std::move(allowed)};
    return d;
}

} // namespace

void publish(DevicesModel &devices, const Household &household) {
    devices.setNet(household.net);
    for (const Device &d : household.managed)
        devices.addManaged(d);
    devices.setDiscovered(household.discovered);
    // States are keyed by address. In both households each key is the address of a managed device,
    // added above.
    for (const auto &[ip, state] : household.states)
        devices.setState(ip, state);
}

Household selfTest() {
    Networks::Inputs in = baseInputs("10.8.0.2", "HomeNet");
    in.services = Networks::parseServiceOrder(kSelfTestServiceOrder);
    in.vpns = vpnInputs(kSelfTestVpnList, 2);
    in.routes["tun0"] = {"10.20.0/24", "203.0.113.9/32"};
    // Filed under the id of the first service, the one on tun0; the check keeps front() off an
    // empty list.
    if (!in.vpns.empty())
        in.vpnPrograms[in.vpns.front().svc.uuid] = "Example Client";
    in.tunnelPrograms["wg0"] = Networks::TunnelProgram{"wg0", "Studio VPN", "org.example.studio", false};

    Household h;
    h.net = snapshotOf(in);
    // The first two networks of lab2 match the inputs above: the VPN by its service name, the
    // tunnel by its program id. "Old Ethernet" is in no service list here, which makes it the one
    // that is gone.
    h.managed = {device("192.168.1.115", "lab1", "alice", std::nullopt, true, true, {}),
                 device("192.168.1.120", "lab2", "bob", "aa:bb:cc:dd:ee:ff", true, false,
                        {AllowedNet{"vpn:Office VPN", "Office VPN", NetKind::vpn},
                         AllowedNet{"app:org.example.studio", "Studio VPN", NetKind::tunnel},
                         AllowedNet{"svc:Old Ethernet", "Old Ethernet", NetKind::physical}})};
    // The first address is the router of the snapshot. None of the three repeats a managed
    // address.
    h.discovered = {DiscoveredHost{"192.168.1.1", "4c:9e:ff:aa:bb:cc", std::nullopt, false},
                    DiscoveredHost{"192.168.1.131", "00:11:22:33:44:55", "new-laptop", true},
                    DiscoveredHost{"192.168.1.140", "00:11:22:33:44:66", std::nullopt, false}};
    h.states = {{"192.168.1.115", DeviceState{true, PublicIPView::ofValue("203.0.113.45")}},
                {"192.168.1.120", DeviceState{false, PublicIPView{}}}};
    return h;
}

Household docs() {
    Networks::Inputs in = baseInputs("10.20.4.18", "Home Wi-Fi");
    in.services = Networks::parseServiceOrder(kDocsServiceOrder);
    // The canned list holds a single service, so it takes tun0 and no VPN is left without an
    // interface.
    in.vpns = vpnInputs(kDocsVpnList, 1);
    in.routes["tun0"] = {"10.20.0/24", "203.0.113.10/32"};
    if (!in.vpns.empty())
        in.vpnPrograms[in.vpns.front().svc.uuid] = "Corporate Client";
    in.tunnelPrograms["wg0"] =
        Networks::TunnelProgram{"wg0", "Personal VPN", "org.example.personalvpn", false};

    // The key after "vpn:" repeats the service name in kDocsVpnList, and the one after "app:" the
    // program id given for wg0 above; a different spelling would no longer name the same network.
    const AllowedNet corporate{"vpn:Corporate VPN", "Corporate VPN", NetKind::vpn};
    const AllowedNet personal{"app:org.example.personalvpn", "Personal VPN", NetKind::tunnel};
    Household h;
    h.net = snapshotOf(in);
    h.managed = {
        device("192.168.1.105", "ubuntu-workstation", "dev", "aa:bb:cc:11:22:33", true, true,
               {corporate, personal}),
        device("192.168.1.112", "linux-build-box", "dev", "aa:bb:cc:11:22:44", true, true, {corporate}),
        device("192.168.1.124", "iPad Pro", "", "aa:bb:cc:11:22:55", false, true, {personal})};
    h.discovered = {DiscoveredHost{"192.168.1.131", "00:11:22:33:44:55", "raspberry-pi", true},
                    DiscoveredHost{"192.168.1.140", "00:11:22:33:44:66", "Apple TV", false}};
    // The tablet is given no public address, while both computers show the same one.
    h.states = {{"192.168.1.105", DeviceState{true, PublicIPView::ofValue("198.51.100.42")}},
                {"192.168.1.112", DeviceState{true, PublicIPView::ofValue("198.51.100.42")}},
                {"192.168.1.124", DeviceState{true, PublicIPView{}}}};
    return h;
}

void setDocsGateway(GatewayModel &gateway) {
    const std::map<std::string, std::string> routes = {
        {"192.168.1.105", "wg0"}, {"192.168.1.112", "tun0"}, {"192.168.1.124", "wg0"}};
    gateway.setPhase(GatewayModel::Phase::vpn);
    gateway.setEgress("wg0");
    gateway.setNatIfs("tun0 wg0");
    gateway.setVpn(true);
    gateway.setVpnExpected(true);
    gateway.setAllow(routes);
    gateway.setVia(routes);
}

PreflightInfo preflight() {
    // The second profile leaves its fourth field empty where the first has wlp4s0, so both shapes
    // are parsed. The count in the last line equals the number of profile lines.
    return PreflightInfo::parse("hostname=lab2\n"
                                "os=Ubuntu 24.04\n"
                                "nm_active=1\n"
                                "gw_ping=1\n"
                                "profile=u1|HomeWiFi|802-11-wireless|wlp4s0|x\n"
                                "profile=u2|Wired connection 1|802-3-ethernet||y\n"
                                "profiles_n=2");
}

std::vector<SetupSession::Step> numberedSteps() {
    using State = SetupSession::StepState;
    // One state per id, so the array and the loop bound must grow together. Ids start at 0 and
    // titles at 1: id 2 is "Step 3", the running one.
    const State states[] = {State::done, State::done, State::running, State::pending};
    std::vector<SetupSession::Step> steps;
    for (int id = 0; id < 4; ++id)
        steps.push_back({id, "Step " + std::to_string(id + 1), states[id]});
    return steps;
}

std::vector<SetupSession::Step> setupSteps() {
    using State = SetupSession::StepState;
    // The position in this array is the step's id, and the loop bound below is its length.
    const char *titles[] = {"Authorizing login from this computer",
                            "Verifying login from this computer",
                            "Uploading setup tool",
                            "Installing setup tool",
                            "Backing up current network settings",
                            "Routing internet through this computer (auto-rollback in 180 s if unreachable)",
                            "Waiting and verifying connectivity",
                            "Confirming setup"};
    std::vector<SetupSession::Step> steps;
    // Shows a run that broke off: ids 0 to 2 are done, 3 ("Installing setup tool") failed, and 4
    // to 7 were never reached.
    for (int id = 0; id < 8; ++id)
        steps.push_back({id, titles[id], id < 3 ? State::done : id == 3 ? State::failed : State::pending});
    return steps;
}

} // namespace RenderFixtures
