// The command lines a network reading asks its command source for, as the macOS tools take them.
#pragma once

#include "networks/CommandSource.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Networks {

// The command lines of a reading, as the macOS tools take them.
namespace Commands {
Command routeToInternet(); // route -n get 1.1.1.1
Command defaultRoute();    // route -n get default
Command serviceOrder();    // networksetup -listnetworkserviceorder
Command vpnList();         // scutil --nc list
Command routingTable();    // netstat -rn -f inet
Command deviceDefaultRoute(const std::string &device);
Command wifiNetwork(const std::string &device);
Command wifiSummary(const std::string &device);
Command vpnStatus(const std::string &uuid);            // only for ids that pass isServiceUUID
Command kernelControlSockets();                        // netstat -anv -f systm
Command allSockets();                                  // netstat -anv
Command openFiles();                                   // lsof -nP -F pcn
Command processes();                                   // ps -axo pid=,user=,comm=
Command processesOf(const std::vector<int64_t> &pids); // ps -p PIDS ...; only pids 2..INT32_MAX
} // namespace Commands

// The pids that may name a live process: 2 to INT32_MAX, without repeats, ascending.
std::vector<int64_t> plausiblePids(const std::vector<int64_t> &pids);

} // namespace Networks
