// What the tray shows for each gateway phase and device situation: the tables of icon, badge, subline,
// tint, banner, all-computers switch and rows.
#include "shell/MenuBarStatus.h"

#include <gtest/gtest.h>

namespace {

using Phase = GatewayModel::Phase;
using MenuBarStatus::Banner;
using MenuBarStatus::Row;

// This list is kept by hand, so a phase added to the enum must be added here too, or the
// all-computers switch test passes without trying it. The tables below name their phases row by
// row and don't use it.
constexpr Phase kAllPhases[] = {Phase::off,    Phase::starting, Phase::vpn,  Phase::blocked,
                                Phase::direct, Phase::stopping, Phase::stale};

} // namespace

// The phase alone decides for off (off), starting and stopping (active), and blocked and stale
// (warning, even with nothing enabled). The flags matter only in the two running phases. With no
// device enabled both show off. With one enabled, vpn is active, while direct is active or a
// warning depending on whether a VPN was expected.
TEST(MenuBarStatus, IconStateTable) {
    using S = MenuBarIconState;
    struct Case {
        Phase phase;
        bool anyEnabled;
        bool vpnExpected;
        S state;
    } cases[] = {
        {Phase::off, true, true, S::off},           {Phase::off, false, false, S::off},
        {Phase::starting, false, false, S::active}, {Phase::stopping, false, true, S::active},
        {Phase::vpn, true, false, S::active},       {Phase::vpn, false, true, S::off},
        {Phase::direct, false, true, S::off},       {Phase::direct, true, false, S::active},
        {Phase::direct, true, true, S::warning},    {Phase::blocked, false, false, S::warning},
        {Phase::blocked, true, true, S::warning},   {Phase::stale, false, false, S::warning},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the streamed
    // phase and flags tell which row failed.
    for (const Case &c : cases)
        EXPECT_EQ(MenuBarStatus::iconState(c.phase, c.anyEnabled, c.vpnExpected), c.state)
            << nameOf(c.phase) << " enabled=" << c.anyEnabled << " expected=" << c.vpnExpected;
}

// With no device enabled, vpn and direct both read "Off for all", and for direct this comes before
// the missing-VPN text: {direct, false, true} gives "Off for all", {direct, true, true} gives
// "Direct · No VPN". Blocked keeps its red badge even with nothing enabled.
TEST(MenuBarStatus, BadgeTable) {
    struct Case {
        Phase phase;
        bool anyEnabled;
        bool vpnExpected;
        Badge badge;
    } cases[] = {
        {Phase::off, true, false, {"Off", ColorName::secondaryLabel}},
        {Phase::starting, true, false, {"Starting…", ColorName::secondaryLabel}},
        {Phase::vpn, true, false, {"Running · VPN", ColorName::green}},
        {Phase::vpn, false, false, {"Off for all", ColorName::orange}},
        {Phase::blocked, false, true, {"Blocked · No VPN", ColorName::red}},
        {Phase::direct, true, false, {"Running", ColorName::green}},
        {Phase::direct, true, true, {"Direct · No VPN", ColorName::orange}},
        {Phase::direct, false, true, {"Off for all", ColorName::orange}},
        {Phase::stopping, true, false, {"Stopping…", ColorName::secondaryLabel}},
        {Phase::stale, true, false, {"Not responding", ColorName::orange}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(MenuBarStatus::statusBadge(c.phase, c.anyEnabled, c.vpnExpected), c.badge)
            << nameOf(c.phase) << " enabled=" << c.anyEnabled << " expected=" << c.vpnExpected;
}

// The route is appended only when both flags are true and the route is not empty. The first call
// meets all three conditions, and each later call breaks exactly one of them.
TEST(MenuBarStatus, SublineAddsTheRouteOnlyWhileDevicesGoOutThroughIt) {
    EXPECT_EQ(MenuBarStatus::statusSubline("Running · VPN", true, true, "wg0"), "Running · VPN · wg0");
    // An empty route must not leave a trailing " · " behind the status.
    EXPECT_EQ(MenuBarStatus::statusSubline("Running", true, true, ""), "Running");
    EXPECT_EQ(MenuBarStatus::statusSubline("Off for all", true, false, "wg0"), "Off for all");
    EXPECT_EQ(MenuBarStatus::statusSubline("Stopping…", false, true, "wg0"), "Stopping…");
}

// The header follows the phase colour until no device is enabled, then turns orange, even while
// starting. Its colours are not those of the badge: direct with a VPN expected is red here and
// orange there, blocked is orange here and red there.
TEST(MenuBarStatus, HeaderTintTable) {
    using C = GatewayModel::Colour;
    struct Case {
        Phase phase;
        bool anyEnabled;
        bool vpnExpected;
        ColorName tint;
    } cases[] = {
        {Phase::off, true, false, ColorName::secondaryLabel},
        {Phase::stopping, true, false, ColorName::secondaryLabel},
        {Phase::starting, true, false, ColorName::secondaryLabel},
        {Phase::vpn, true, false, ColorName::green},
        {Phase::direct, true, true, ColorName::red},
        {Phase::blocked, true, true, ColorName::orange},
        {Phase::vpn, false, false, ColorName::orange},
        {Phase::starting, false, false, ColorName::orange},
    };
    for (const Case &c : cases) {
        // headerTint never receives vpnExpected; it acts only through this colour. The colour
        // comes from the real PhaseDisplay, so a change there can fail this table as well.
        C phaseColour = PhaseDisplay::iconColor(c.phase, c.vpnExpected);
        EXPECT_EQ(MenuBarStatus::headerTint(c.phase, c.anyEnabled, phaseColour), c.tint)
            << nameOf(c.phase) << " enabled=" << c.anyEnabled;
    }
}

TEST(MenuBarStatus, BannerPrecedence) {
    // Both texts are compared in full, so rewording a banner means changing it here too.
    const std::string blocked =
        "VPN disconnected on this computer, so device internet is blocked to prevent bypassing VPN.";
    const std::string allOff =
        "Gateway routing is turned off for all computers — enable the ones you need in the sidebar.";
    struct Case {
        // An empty string counts as no message, the same as nullopt: the second row still gets the
        // blocked banner.
        std::optional<std::string> message;
        Phase phase;
        bool anyEnabled;
        // False means there is no computer to enable, so the all-off notice, which asks the user
        // to enable some, is not shown.
        bool anyManaged;
        std::optional<Banner> banner;
    } cases[] = {
        // A message wins over everything, the blocked phase over the all-off notice.
        {"Stop timed out", Phase::blocked, false, true, Banner{"Stop timed out", ColorName::orange}},
        {std::string(), Phase::blocked, false, true, Banner{blocked, ColorName::red}},
        {std::nullopt, Phase::blocked, true, true, Banner{blocked, ColorName::red}},
        {std::nullopt, Phase::vpn, false, true, Banner{allOff, ColorName::orange}},
        {std::nullopt, Phase::stale, false, true, Banner{allOff, ColorName::orange}},
        // Nothing to switch on, or nothing running: no notice.
        {std::nullopt, Phase::vpn, false, false, std::nullopt},
        {std::nullopt, Phase::off, false, true, std::nullopt},
        {std::nullopt, Phase::stopping, false, true, std::nullopt},
        {std::nullopt, Phase::direct, true, true, std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(MenuBarStatus::banner(c.message, c.phase, c.anyEnabled, c.anyManaged), c.banner)
            << nameOf(c.phase) << " message=" << c.message.value_or("<none>") << " enabled=" << c.anyEnabled
            << " managed=" << c.anyManaged;
}

TEST(MenuBarStatus, AnotherUsersGatewayHasItsBadgeAndBannerWhileThisOneIsOff) {
    const auto on = OtherUsersGateway::on;
    const std::string why =
        "Another user's Corvane gateway is on this computer. It serves one user at a time: "
        "that user must turn it off before yours can start.";
    // The same phase and flags without the last argument give the grey "Off" of the badge table.
    // The parentheses around the expected value keep the macro from splitting it at the comma
    // inside the braces.
    EXPECT_EQ(MenuBarStatus::statusBadge(Phase::off, true, false, on),
              (Badge{"Another user's gateway", ColorName::orange}));
    EXPECT_EQ(MenuBarStatus::banner(std::nullopt, Phase::off, true, true, on),
              (Banner{why, ColorName::orange}));
    // The refusal of a turn-on is the message, which comes first.
    EXPECT_EQ(MenuBarStatus::banner("refused", Phase::off, true, true, on),
              (Banner{"refused", ColorName::orange}));
    // The other gateway is still reported here, but the notice belongs to the off phase and goes
    // away as soon as a start is under way.
    EXPECT_EQ(MenuBarStatus::banner(std::nullopt, Phase::starting, true, true, on), std::nullopt);
}

// A service killed without its own stop left its firewall: while off, the tray warns and its banner
// says what stays and what releases it.
TEST(MenuBarStatus, WhatADeadServiceLeftIsAWarningWhileOff) {
    const auto none = OtherUsersGateway::none;
    const auto left = LeftBehind::blocked;
    // The banner takes the finished text instead of the LeftBehind value, so any string serves to
    // show that it is passed through unchanged.
    const std::string says = "devices stay blocked";
    // Without the fourth argument these inputs give the plain off icon, as in the first row of the
    // icon table.
    EXPECT_EQ(MenuBarStatus::iconState(Phase::off, true, true, left), MenuBarIconState::warning);
    EXPECT_EQ(MenuBarStatus::iconState(Phase::starting, true, true, left), MenuBarIconState::active);
    EXPECT_EQ(MenuBarStatus::statusBadge(Phase::off, true, true, none, left),
              (Badge{"Stopped unexpectedly", ColorName::orange}));
    // The leftover state goes into both calls, the phase colour and the tint, so this checks the
    // two together.
    EXPECT_EQ(
        MenuBarStatus::headerTint(Phase::off, true, PhaseDisplay::iconColor(Phase::off, true, left), left),
        ColorName::orange);
    // This is the only expected banner that sets the third field; the message banner below leaves
    // it at its default.
    EXPECT_EQ(MenuBarStatus::banner(std::nullopt, Phase::off, true, true, none, says),
              (Banner{says, ColorName::orange, true}));
    // A failed turn-on is the message, which comes first.
    EXPECT_EQ(MenuBarStatus::banner("failed", Phase::off, true, true, none, says),
              (Banner{"failed", ColorName::orange}));
    EXPECT_EQ(MenuBarStatus::banner(std::nullopt, Phase::starting, true, true, none, says), std::nullopt);
}

TEST(MenuBarStatus, AllComputersSwitchIsOnWhileSomeDeviceIsEnabledAndTheGatewayIsNotOff) {
    for (Phase phase : kAllPhases) {
        EXPECT_FALSE(MenuBarStatus::allComputersOn(phase, false)) << nameOf(phase);
        // Every phase but off counts as on once a device is enabled, including blocked, stale and
        // stopping.
        EXPECT_EQ(MenuBarStatus::allComputersOn(phase, true), phase != Phase::off) << nameOf(phase);
    }
}

TEST(MenuBarStatus, RowColourAndSubtitleTable) {
    struct Case {
        bool enabled;
        // Three states: nullopt means reachability is not known, so an enabled device gets a grey
        // row with the bare address, neither online nor offline. For a disabled device the value
        // is ignored, and the row reads "off" even when it is reachable.
        std::optional<bool> reachable;
        Row row;
    } cases[] = {
        {false, true, {ColorName::gray, "192.168.1.20 · off"}},
        {false, std::nullopt, {ColorName::gray, "192.168.1.20 · off"}},
        {true, std::nullopt, {ColorName::gray, "192.168.1.20"}},
        {true, true, {ColorName::green, "192.168.1.20 · online"}},
        {true, false, {ColorName::orange, "192.168.1.20 · offline"}},
    };
    // The failure text prints -1 for unknown, to tell it from 0 for unreachable.
    for (const Case &c : cases)
        EXPECT_EQ(MenuBarStatus::row("192.168.1.20", c.enabled, c.reachable), c.row)
            << "enabled=" << c.enabled << " reachable=" << (c.reachable ? int(*c.reachable) : -1);
}
