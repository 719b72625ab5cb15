// The phases the gateway goes through, as the model publishes them and the logs name them.
#pragma once

enum class GatewayPhase { off, starting, vpn, blocked, direct, stopping, stale };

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
