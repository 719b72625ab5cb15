// Asks a managed device over SSH through which public address it reaches the internet: the probe script
// from the bundle runs on the device under `bash -s`, and its answer is sorted into five outcomes.
#pragma once

#include "foundation/Flow.h"

#include <QFuture>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace PublicIP {

struct Probe {
    enum class Kind {
        address,     // the device reported its public address
        reachable,   // it reaches the internet; no address was found
        noTools,     // nothing can be said: no tools on the device, or no usable probe script here
        unreachable, // it does not reach the internet, or said nothing we understand
        sshFailed,   // no answer came: refused login or address, or the SSH client failed
    };
    Kind kind = Kind::sshFailed;
    std::string address; // Kind::address only

    static Probe ofAddress(std::string address) { return Probe{Kind::address, std::move(address)}; }
    static Probe of(Kind kind) { return Probe{kind, {}}; }
    bool operator==(const Probe &) const = default;
};

// "address(203.0.113.7)", "reachable", "noTools", "unreachable", "sshFailed".
std::string describe(const Probe &probe);

// An IPv4 or IPv6 address literal, nothing before or after it.
bool isIP(std::string_view text);

// The legacy answer: an address alone on the first non-empty line.
std::optional<std::string> parse(std::string_view text);

// The first answer line ("ADDRESS x", "REACHABLE", "NO_TOOLS", "UNREACHABLE"), else the legacy form,
// else the SSH client's own failure messages.
Probe parseProbe(std::string_view text);

// The SSH client's arguments: key login, no user configuration, then "user@host" and "bash -s".
std::vector<std::string> sshArgs(const std::string &user, const std::string &host);

// The bundle's public-ip-probe.sh when it is readable UTF-8 holding "ADDRESS"; else empty.
std::string probeScript();

// One probe: refused logins and addresses and a missing script cost nothing; otherwise the SSH client
// runs once (30 s limit) holding one command slot. Waiting for the slot holds no thread.
QFuture<Probe> start(const std::string &user, const std::string &host);
// Blocking: call it on the I/O pool.
Probe fetch(const std::string &user, const std::string &host);
// For main-thread flows: `co_await PublicIP::fetchAsync(...)`.
Flow::Pending<Probe> fetchAsync(const std::string &user, const std::string &host);

// The --self-test-public-ip mode: 0 when every case passed, else 1.
int32_t runSelfTests();

} // namespace PublicIP
