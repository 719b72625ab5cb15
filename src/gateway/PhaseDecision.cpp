/*
 * Turns one PhaseReading into one PhaseDecision, without I/O or state kept between calls. Control
 * splits on processAlive: a live core is judged by its stop window, then heartbeat and mode, while
 * a gone one is judged by the start window and the mode it died in. Window changes come back as
 * flags for the caller to apply.
 */
#include "gateway/PhaseDecision.h"

namespace {

constexpr double kStaleAfterSeconds = 8.0;

GatewayPhase runningPhase(const PhaseReading &r) {
    // Age is tested before the mode, so an old "vpn" is not shown as current. Exactly 8.0 seconds
    // still counts as fresh, and a missing heartbeat (0) gives stale.
    if (r.unixNow - r.heartbeat > kStaleAfterSeconds)
        return GatewayPhase::stale;
    if (r.mode == "vpn")
        return GatewayPhase::vpn;
    if (r.mode == "blocked")
        return GatewayPhase::blocked;
    if (r.mode == "direct")
        return GatewayPhase::direct;
    return GatewayPhase::starting;
}

PhaseDecision whileAlive(const PhaseReading &r) {
    PhaseDecision d;
    d.phaseFirst = true;
    // An open stop window hides the mode, so the phase stays stopping even after the window times
    // out here.
    if (!r.stopDeadline) {
        d.phase = runningPhase(r);
        d.endStart = d.phase != GatewayPhase::starting;
        return d;
    }
    d.phase = GatewayPhase::stopping;
    if (r.now > *r.stopDeadline) {
        d.endStop = true;
        d.message = PhaseDecision::Message::stopTimeout;
    }
    return d;
}

// A killed service writes no last status: its last word still names a mode, and what that mode had put
// in place stays. A stop of its own (or a cleanup) says "off".
LeftBehind leftBehindBy(const std::optional<std::string> &mode) {
    if (!mode)
        return LeftBehind::none;
    if (*mode == "blocked")
        return LeftBehind::blocked;
    if (*mode == "vpn")
        return LeftBehind::vpn;
    if (*mode == "direct")
        return LeftBehind::direct;
    return LeftBehind::setup;
}

PhaseDecision whileGone(const PhaseReading &r) {
    PhaseDecision d;
    d.endStop = r.stopDeadline.has_value();
    d.phase = GatewayPhase::off;
    d.leftBehind = leftBehindBy(r.diedInMode);
    if (!r.startDeadline)
        return d;
    // An error counts only if the heartbeat is no older than the launch attempt: with startAttempt
    // 100, a heartbeat of 99 belongs to an earlier run.
    bool freshError = r.heartbeat >= r.startAttempt && !r.error.empty() && r.error != "no_lan";
    if (!freshError && r.now < *r.startDeadline) {
        d.phase = GatewayPhase::starting;
        d.leftBehind = LeftBehind::none;
        return d;
    }
    d.endStart = true;
    d.message = freshError ? PhaseDecision::Message::coreError : PhaseDecision::Message::turnOnFailed;
    return d;
}

} // namespace

PhaseDecision decidePhase(const PhaseReading &reading) {
    return reading.processAlive ? whileAlive(reading) : whileGone(reading);
}
