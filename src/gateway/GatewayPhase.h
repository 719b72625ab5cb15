// The phases the gateway goes through, as the model publishes them and the logs name them.
#pragma once

enum class GatewayPhase { off, starting, vpn, blocked, direct, stopping, stale };

// Whether the core on this computer serves another user's app. One core serves one app at a time; this
// app then shows that gateway as someone else's, never as its own (its own phase stays what it is).
enum class OtherUsersGateway { none, on };

// What a gateway service that ended without its own stop (killed) left in force, by the mode its last
// status gave. Its firewall, routing and forwarding stay until a new service takes them over and undoes
// them at its own stop (the gateway turned on and off again), or the core's cleanup undoes them.
enum class LeftBehind {
    none,
    blocked, // devices get nothing out
    vpn,     // devices go out through the VPN alone, and get nothing out once it is gone
    direct,  // devices still go out, and nothing applies what the app changes
    setup,   // it died while setting up: what it had put in place stays
};

// The phase's name in code, e.g. "stopping": for logs and test drivers, never shown to users.
constexpr const char *nameOf(GatewayPhase phase) {
    switch (phase) {
    case GatewayPhase::off:
        return "off";
    case GatewayPhase::starting:
        return "starting";
    case GatewayPhase::vpn:
        return "vpn";
    case GatewayPhase::blocked:
        return "blocked";
    case GatewayPhase::direct:
        return "direct";
    case GatewayPhase::stopping:
        return "stopping";
    case GatewayPhase::stale:
        return "stale";
    }
    return "?";
}
