// What the devices model knows about each managed device at run time and never saves: whether it answered
// the last ping, what to show for its public address, and how its last setup session ended.
#pragma once

#include "devices/PublicIP.h"
#include "foundation/Phrase.h"

#include <optional>
#include <string>

// What a setup session does (see SetupSession).
enum class SessionMode { setup, rollback, adopt };

// What the views show for a device's public address.
struct PublicIPView {
    enum class Kind {
        value,       // the public address the device reported
        idle,        // nothing to show: not probed, the gateway does not route, or the device is off
        checking,    // a probe runs or is about to
        reachable,   // the device reaches the internet; its address is not known
        noTools,     // the device lacks the probe's tools: nothing can be said
        unreachable, // no internet, or the SSH login for the probe failed
    };
    Kind kind = Kind::idle;
    std::string address; // Kind::value only

    static PublicIPView of(Kind kind) { return PublicIPView{kind, {}}; }
    static PublicIPView ofValue(std::string address) { return PublicIPView{Kind::value, std::move(address)}; }
    bool operator==(const PublicIPView &) const = default;
};

struct DeviceState {
    std::optional<bool> reachable; // none: no ping result yet
    PublicIPView publicIP;
    bool operator==(const DeviceState &) const = default;
};

struct DeviceActivity {
    SessionMode mode = SessionMode::setup;
    std::optional<Phrase> error;
    bool failed = false;
    bool operator==(const DeviceActivity &) const = default;
};

namespace PublicIPDisplay {

// A finished probe as the views show it.
PublicIPView fromProbe(const PublicIP::Probe &probe);

// The state while a probe runs: a forced probe shows "checking" unless an address is known; an unforced
// one only replaces "idle".
PublicIPView atProbeStart(const PublicIPView &current, bool force);

// The one-line text of a state (localized at each call).
std::string line(const PublicIPView &view);

} // namespace PublicIPDisplay
