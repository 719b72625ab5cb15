// The fixed data the offscreen renders show: networks, devices, found hosts and live states of a small
// household, one set for the UI self-test and one for the documentation images.
#pragma once

#include "devices/Device.h"
#include "devices/Discovery.h"
#include "models/DeviceRuntime.h"
#include "models/SetupSession.h"
#include "networks/NetworkList.h"

#include <map>
#include <string>
#include <vector>

class DevicesModel;
class GatewayModel;

namespace RenderFixtures {

// What the devices model is given, in this order: the networks, the managed devices, the found
// hosts, the live states.
struct Household {
    Networks::NetworkSnapshot net;
    std::vector<Device> managed;
    std::vector<DiscoveredHost> discovered;
    std::map<std::string, DeviceState> states;
};

// Publishes the household through the model's own operations (devices are added, so they are saved).
void publish(DevicesModel &devices, const Household &household);

// The UI self-test's: lab1 (on, reachable, public address known) and lab2 (off, allowed networks of
// which one is gone), a router, a laptop with SSH and an unnamed host.
Household selfTest();

// The documentation's: two Linux computers and a tablet routed through two VPNs, two found devices.
Household docs();
// The gateway as the documentation shows it: routing through the VPN, every device on its way.
void setDocsGateway(GatewayModel &gateway);

// The inspection answer of the self-test's review renders.
PreflightInfo preflight();

// The self-test's step lists: four numbered steps, and the eight steps of a setup run.
std::vector<SetupSession::Step> numberedSteps();
std::vector<SetupSession::Step> setupSteps();

} // namespace RenderFixtures
