// The phases the gateway goes through, as the model publishes them and the logs name them.
#pragma once

enum class GatewayPhase { off, starting, vpn, blocked, direct, stopping, stale };

// Whether the core on this computer serves another user's app. One core serves one app at a time; this
// app then shows that gateway as someone else's, never as its own (its own phase stays what it is).
enum class OtherUsersGateway { none, on };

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
