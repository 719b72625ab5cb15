// Recorded tool outputs, property lists and catalogs of the tunnel-owner inspection, shared by the
// network self-test and the unit tests.
#pragma once

#include "networks/TunnelTypes.h"

#include <string>
#include <string_view>
#include <vector>

namespace Networks::Fixtures {

// `netstat -anv` with the module table and eight utun control sockets (units 1-8): ":100" (no name),
// "identityservices:200", ":201", ":202", "Studio Client:300" (a name with a space), "vpnhelper:400",
// no name:pid column at all, "leftover:500".
inline constexpr std::string_view kKernelControlText =
    "Registered kernel control modules\n"
    "       5       29        8   524288   524288 com.apple.net.utun_control\n"
    "Active kernel control sockets\n"
    "Proto Recv-Q Send-Q  pcb flags Recv-Q Send-Q name:pid\n"
    "kctl      80      0          160            0  524288  524288                 :100    00182 00000000 "
    "0000000000001009 00008000 00000000      1      0 000000      1      5 com.apple.net.utun_control\n"
    "kctl      80      0          160            0  524288  524288 identityservices:200    00182 00000000 "
    "0000000000001009 00008000 00000000      1      0 000000      2      5 com.apple.net.utun_control\n"
    "kctl      80      0          160            0  524288  524288                 :201    00182 00000000 "
    "0000000000001009 00008000 00000000      1      0 000000      3      5 com.apple.net.utun_control\n"
    "kctl      80      0          160            0  524288  524288                 :202    00182 00000000 "
    "0000000000001009 00008000 00000000      1      0 000000      4      5 com.apple.net.utun_control\n"
    "kctl      80      0          1024            0  524288  524288    Studio Client:300    00182 00000000 "
    "0000000000001009 00008000 00000000      1      0 000000      5      5 com.apple.net.utun_control\n"
    "kctl      80      0          1024            0  524288  524288        vpnhelper:400    00182 00000000 "
    "0000000000001009 00008000 00000000      1      0 000000      6      5 com.apple.net.utun_control\n"
    "kctl      80      0          1024            0  524288  524288                         00182 00000000 "
    "0000000000001009 00008000 00000000      1      0 000000      7      5 com.apple.net.utun_control\n"
    "kctl      80      0          1024            0  524288  524288         leftover:500    00182 00000000 "
    "0000000000001009 00008000 00000000      1      0 000000      8      5 com.apple.net.utun_control";

// `netstat -anv` of a system without the kernel control sockets section.
inline constexpr std::string_view kNoKernelControlText =
    "Registered kernel control modules\n"
    "       5       29        8   524288   524288 com.apple.net.utun_control\n"
    "Active kernel event sockets\n"
    "kevt       0      0\n";

// `lsof -nP -F pcn`: rapportd holds unit 1, identityservicesd units 2, 3, 4, 7 and 8, Open Example unit 5.
inline constexpr std::string_view kLsofFieldText = "p957\n"
                                                   "crapportd\n"
                                                   "n[ctl com.apple.net.utun_control id 5 unit 1]\n"
                                                   "p986\n"
                                                   "cidentityservicesd\n"
                                                   "n[ctl com.apple.net.utun_control id 5 unit 2]\n"
                                                   "n[ctl com.apple.net.utun_control id 5 unit 3]\n"
                                                   "n[ctl com.apple.net.utun_control id 5 unit 4]\n"
                                                   "n[ctl com.apple.net.utun_control id 5 unit 7]\n"
                                                   "n[ctl com.apple.net.utun_control id 5 unit 8]\n"
                                                   "p300\n"
                                                   "cOpen Example\n"
                                                   "n[ctl com.apple.net.utun_control id 5 unit 5]";

// lsof in its table form.
inline constexpr std::string_view kLsofTableText =
    "COMMAND     PID       USER   FD      TYPE             DEVICE   SIZE/OFF                NODE NAME\n"
    "rapportd    957 alice         6u    systm 0x1        0t0                     "
    "[ctl com.apple.net.utun_control id 5 unit 1]\n"
    "OpenEx     300 alice        79u    systm 0x2        0t0                     "
    "[ctl com.apple.net.utun_control id 5 unit 5]";

// `ps -axo pid=,user=,comm=`: an application path with spaces, a root helper without a path, a system daemon.
inline constexpr std::string_view kPsText =
    "   300 alice /Applications/Open Example/Open Example.app/Contents/MacOS/Open Example\n"
    "   400 root vpnhelper\n"
    "   200 alice /usr/libexec/identityservicesd";

inline constexpr std::string_view kOpenExampleApp = "/Applications/Open Example/Open Example.app";
inline constexpr std::string_view kOpenExampleProgram =
    "/Applications/Open Example/Open Example.app/Contents/MacOS/Open Example";
inline constexpr std::string_view kOpenExampleHelperApp =
    "/Applications/Open Example/Open Example.app/Contents/Frameworks/Open Example Helper.app";
inline constexpr std::string_view kStudioVpnApp = "/Applications/Studio VPN.app";
inline constexpr std::string_view kVpnHelperPath = "/Library/Application Support/ExampleVPN/bin/vpnhelper";
inline constexpr std::string_view kVpnAgentPath = "/Library/Application Support/ExampleVPN/sbin/vpnagent";

// Info.plist whose display name differs from its bundle name.
inline constexpr std::string_view kStudioInfoPlist =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n"
    "<dict>\n"
    "  <key>CFBundleDisplayName</key><string>Studio VPN</string>\n"
    "  <key>CFBundleName</key><string>StudioVPN</string>\n"
    "  <key>CFBundleIdentifier</key><string>org.example.vpn</string>\n"
    "</dict>\n"
    "</plist>\n";

// launchd job that starts the helper with arguments.
inline constexpr std::string_view kVpnDaemonPlist =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<plist version=\"1.0\">\n"
    "<dict>\n"
    "  <key>Label</key><string>org.example.vpn.daemon</string>\n"
    "  <key>ProgramArguments</key>\n"
    "  <array>\n"
    "    <string>/Library/Application Support/ExampleVPN/bin/vpnhelper</string>\n"
    "    <string>--config</string>\n"
    "    <string>/Library/Application Support/ExampleVPN/etc/helper.conf</string>\n"
    "  </array>\n"
    "</dict>\n"
    "</plist>\n";

// utun0 ... utun7.
inline std::vector<std::string> utunList() {
    std::vector<std::string> out;
    for (int i = 0; i < 8; ++i)
        out.push_back("utun" + std::to_string(i));
    return out;
}

// ps rows of the system daemon (200), Open Example (300) and the root helper (400).
inline ProcessTable psRows() {
    return {
        {200, {200, "alice", "/usr/libexec/identityservicesd"}},
        {300, {300, "alice", std::string(kOpenExampleProgram)}},
        {400, {400, "root", "vpnhelper"}},
    };
}

// Open Example and Studio VPN, the Spotlight hit of vpnhelper and the job that runs it.
inline AppCatalog baseCatalog() {
    AppCatalog cat;
    cat.fileNameHits["vpnhelper"] = {std::string(kVpnHelperPath)};
    cat.byBundleId["org.example.open"] = {"Open Example", std::string(kOpenExampleApp)};
    cat.byBundleId["org.example.vpn"] = {"Studio VPN", std::string(kStudioVpnApp)};
    cat.plists[std::string(kOpenExampleApp)] = {"Open Example", "org.example.open"};
    cat.plists[std::string(kStudioVpnApp)] = {"Studio VPN", "org.example.vpn"};
    cat.launchd = {{"org.example.vpn.daemon", std::string(kVpnHelperPath)}};
    return cat;
}

// The base catalog whose only job runs another program of the same product folder.
inline AppCatalog helperCatalog() {
    AppCatalog cat = baseCatalog();
    cat.launchd = {{"org.example.vpn.daemon", std::string(kVpnAgentPath)}};
    return cat;
}

} // namespace Networks::Fixtures
