// One change of the kernel's network state, as the gateway core's event reader tells the service of it.
#pragma once

#include <string>

namespace CoreEvents {

struct NetEvent {
    enum class Kind {
        Probe,         // the service's own probe rule: the reader listens
        Rule,          // an IPv4 or IPv6 policy rule
        System,        // a link, a route, or anything the service must read the system for
        Address,       // an IPv4 address, or a route that comes with one, on `interface`
        Neighbour,     // an IPv4 neighbour the kernel heard from on `interface`
        NeighbourGone, // an IPv4 neighbour entry on `interface` that went or failed
    };

    Kind kind = Kind::System;
    std::string interface;
    // Address: the subnet the address or route belongs to ("10.0.0.0/24"), or empty when it names none.
    // Neighbour, NeighbourGone: the neighbour's address.
    std::string detail;

    friend bool operator==(const NetEvent &, const NetEvent &) = default;
};

} // namespace CoreEvents
