/*
 * Turns a probe's result into the state shown for a device's public address, picks the state to
 * show while a probe runs, and words either as one line of text.
 */
#include "models/DeviceRuntime.h"

#include "foundation/Localization.h"

namespace PublicIPDisplay {

namespace {
constexpr const char *kEmDash = "—";
}

PublicIPView fromProbe(const PublicIP::Probe &probe) {
    using K = PublicIP::Probe::Kind;
    switch (probe.kind) {
    case K::address:
        return PublicIPView::ofValue(probe.address);
    case K::reachable:
        return PublicIPView::of(PublicIPView::Kind::reachable);
    case K::noTools:
        return PublicIPView::of(PublicIPView::Kind::noTools);
    // Both failures leave the switch for the final return, which also catches a kind outside the
    // enum.
    case K::unreachable:
    case K::sshFailed:
        break;
    }
    return PublicIPView::of(PublicIPView::Kind::unreachable);
}

PublicIPView atProbeStart(const PublicIPView &current, bool force) {
    if (current.kind == PublicIPView::Kind::value)
        return current;
    // After an unreachable result, a forced probe shows checking, while an unforced one leaves
    // unreachable in place.
    if (force || current.kind == PublicIPView::Kind::idle)
        return PublicIPView::of(PublicIPView::Kind::checking);
    return current;
}

std::string line(const PublicIPView &view) {
    switch (view.kind) {
    case PublicIPView::Kind::value:
        // Returned as it is: an empty address gives an empty line, not the dash.
        return view.address;
    case PublicIPView::Kind::idle:
        return kEmDash;
    case PublicIPView::Kind::checking:
        return loc("common.checking", "checking…");
    case PublicIPView::Kind::reachable:
        return loc("common.internetOnline", "online");
    case PublicIPView::Kind::noTools:
        return loc("common.cannotCheck", "cannot check");
    case PublicIPView::Kind::unreachable:
        return loc("common.internetOffline", "offline");
    }
    return kEmDash;
}

} // namespace PublicIPDisplay
