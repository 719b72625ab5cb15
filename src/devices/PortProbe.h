// Whether hosts accept a TCP connection on a port, tested in this process: non-blocking connects to all
// of them at once, each given the same wait, on the calling thread. No program and no command slot.
#pragma once

#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace PortProbe {

// Sockets open at once; more addresses are probed in turns of this many.
inline constexpr std::size_t kMaxSockets = 256;

// The addresses (canonical IPv4 dotted quads; others never count) whose `port` accepted a connection
// within `wait`. A refused, unreachable or silent port does not. Blocks for `wait` at most per turn.
std::set<std::string> open(const std::vector<std::string> &ips, uint16_t port,
                           std::chrono::milliseconds wait);

} // namespace PortProbe
