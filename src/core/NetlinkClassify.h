// Turns one rtnetlink notification into the change the gateway core acts on. Pure: the interface names
// come from the caller, so tests feed built messages.
#pragma once

#include "core/NetEvent.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

struct nlmsghdr;

namespace CoreEvents {

struct ClassifySettings {
    // The address the service looks up to find this computer's way out (host byte order): an address
    // or a subnet that holds it changes the egress, so it is no plain address event.
    uint32_t probeAddress = 0;
    // The firewall mark of the rule the service makes and removes to hear that the reader listens.
    uint32_t probeMark = 0;
    // The service's own route tables, the first and the last: a change of them is a change of its guard.
    uint32_t ownTablesFirst = 0;
    uint32_t ownTablesLast = 0;
};

// The name of the interface with that index, when it has one.
using NameOf = std::function<std::optional<std::string>(uint32_t index)>;

// What MESSAGE means to the service; nothing for what it never acts on (an IPv6 address or route, a route
// that neither the way out nor the service's tables depend on, messages of other kinds). A message too
// short for its kind, or on an interface whose name is unknown or unsafe, is a System event: something
// changed, and a reading finds out what.
std::optional<NetEvent> classify(const nlmsghdr &message, const ClassifySettings &settings,
                                 const NameOf &nameOf);

// Whether NAME is safe to pass on (the core's interface name rule: a letter or digit, then up to 14
// letters, digits, "_", "." or "-").
bool isSafeInterfaceName(const std::string &name);

// "a.b.c.d" of an address in host byte order.
std::string dotted(uint32_t address);

} // namespace CoreEvents
