// Every program the app runs, by absolute path (no PATH search anywhere).
#pragma once

namespace SystemTools {

// Shells and core utilities.
inline constexpr const char *kSh = "/bin/sh";
inline constexpr const char *kBash = "/bin/bash";
inline constexpr const char *kEnv =
    "/usr/bin/env"; // runs a tool in a fixed locale: env LC_ALL=C.UTF-8 TOOL ... (the image listing: C)
inline constexpr const char *kSleep = "/bin/sleep";       // the quit harness's stand-in for a core child
inline constexpr const char *kTar = "/bin/tar";           // the update image: listing and unpacking
inline constexpr const char *kSetsid = "/usr/bin/setsid"; // the update's swap script, detached

// Network inspection.
inline constexpr const char *kIp = "/usr/sbin/ip"; // route queries and the routing table on Linux
inline constexpr const char *kPs = "/bin/ps";
inline constexpr const char *kNmcli = "/usr/bin/nmcli"; // services, VPNs and Wi-Fi names on Linux
inline constexpr const char *kRoute = "/sbin/route";    // macOS only: answered by the Linux command source
inline constexpr const char *kNetstat = "/usr/sbin/netstat";           // macOS only
inline constexpr const char *kNetworksetup = "/usr/sbin/networksetup"; // macOS only: answered from nmcli
inline constexpr const char *kScutil = "/usr/sbin/scutil";             // macOS only: answered from nmcli
inline constexpr const char *kIpconfig = "/usr/sbin/ipconfig";         // macOS only
inline constexpr const char *kLsof = "/usr/sbin/lsof";                 // macOS only
inline constexpr const char *kMdfind = "/usr/bin/mdfind";              // macOS only

// LAN discovery and probes (neighbours come from /proc/net/arp, port 22 from a connect in process).
inline constexpr const char *kFping = "/usr/bin/fping"; // many addresses at once: -t 1000 -r 0 -i 1 IP...
// One address a run (-n -c 1 -W 1 IP), when fping cannot start and no ICMP echo socket is allowed.
inline constexpr const char *kPing = "/usr/bin/ping";
inline constexpr const char *kDig = "/usr/bin/dig";
inline constexpr const char *kSsh = "/usr/bin/ssh";

// Privileges and the desktop.
inline constexpr const char *kPkexec = "/usr/bin/pkexec"; // the administrator prompt: pkexec /bin/sh -c CMD
inline constexpr const char *kTerminal = "/usr/bin/x-terminal-emulator"; // -e /usr/bin/ssh -- user@ip

} // namespace SystemTools
