// One change of the kernel's network state, as the gateway core's event reader tells the service of it.
#pragma once

#include <string>

namespace CoreEvents {

struct NetEvent {
    enum class Kind {
        Probe,   // the service's own probe rule: the reader listens
        Rule,    // an IPv4 or IPv6 policy rule
        System,  // a route the way out or the core's own tables depend on, or what the reader cannot tell
        Link,    // a link came, went or changed on `interface`
        Address, // an IPv4 address, or a route that comes with one, came or went on `interface`
    };

    Kind kind = Kind::System;
    std::string interface;

    friend bool operator==(const NetEvent &, const NetEvent &) = default;
};

} // namespace CoreEvents
