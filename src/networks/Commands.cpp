/*
 * Builds the command values of a network reading and starts nothing itself; a CommandSource runs
 * or answers them later. LinuxCommandSource recognises several of these commands by their exact
 * arguments, so a change to those arguments has to be made in its matching functions too.
 */
#include "networks/Commands.h"

#include "platform/SystemTools.h"

#include <limits>
#include <set>

namespace Networks {

namespace Commands {

namespace {
// Time limits in seconds; the listings of all sockets and open files get the longest ones.
constexpr double kRouteLimit = 3;
constexpr double kServiceLimit = 5;
constexpr double kStatusLimit = 4;
constexpr double kKernelControlLimit = 10;
constexpr double kAllSocketsLimit = 12;
constexpr double kOpenFilesLimit = 20;
constexpr double kProcessLimit = 4;
} // namespace

Command routeToInternet() {
    return {SystemTools::kRoute, {"-n", "get", "1.1.1.1"}, kRouteLimit};
}
Command defaultRoute() {
    return {SystemTools::kRoute, {"-n", "get", "default"}, kRouteLimit};
}
Command serviceOrder() {
    return {SystemTools::kNetworksetup, {"-listnetworkserviceorder"}, kServiceLimit};
}
Command vpnList() {
    return {SystemTools::kScutil, {"--nc", "list"}, kServiceLimit};
}
Command routingTable() {
    return {SystemTools::kNetstat, {"-rn", "-f", "inet"}, kServiceLimit};
}
Command deviceDefaultRoute(const std::string &device) {
    // scopedDevice reads the device from the fourth of these five arguments, so their order
    // matters.
    return {SystemTools::kRoute, {"-n", "get", "-ifscope", device, "default"}, kRouteLimit};
}
Command wifiNetwork(const std::string &device) {
    return {SystemTools::kNetworksetup, {"-getairportnetwork", device}, kStatusLimit};
}
Command wifiSummary(const std::string &device) {
    return {SystemTools::kIpconfig, {"getsummary", device}, kStatusLimit};
}
Command vpnStatus(const std::string &uuid) {
    return {SystemTools::kScutil, {"--nc", "status", uuid}, kStatusLimit};
}
Command kernelControlSockets() {
    return {SystemTools::kNetstat, {"-anv", "-f", "systm"}, kKernelControlLimit};
}
Command allSockets() {
    return {SystemTools::kNetstat, {"-anv"}, kAllSocketsLimit};
}
Command openFiles() {
    return {SystemTools::kLsof, {"-nP", "-F", "pcn"}, kOpenFilesLimit};
}
Command processes() {
    // The "=" after each column name suppresses the header line. comm comes last because it may
    // contain spaces.
    return {SystemTools::kPs, {"-axo", "pid=,user=,comm="}, kProcessLimit};
}
Command processesOf(const std::vector<int64_t> &pids) {
    std::string list;
    // {7, 1, 3, 7} becomes "3,7": sorted, without repeats, and without pid 1.
    for (int64_t pid : plausiblePids(pids)) {
        if (!list.empty())
            list += ',';
        list += std::to_string(pid);
    }
    return {SystemTools::kPs, {"-p", list, "-o", "pid=,user=,comm="}, kProcessLimit};
}

} // namespace Commands

std::vector<int64_t> plausiblePids(const std::vector<int64_t> &pids) {
    // The set does both the sorting and the removal of repeats.
    std::set<int64_t> kept;
    for (int64_t pid : pids)
        if (pid >= 2 && pid <= std::numeric_limits<int32_t>::max())
            kept.insert(pid);
    return {kept.begin(), kept.end()};
}

} // namespace Networks
