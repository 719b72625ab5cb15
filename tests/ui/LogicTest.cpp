// The window's decisions that need no widget, case by case.
#include "networks/ManualGatewayConfig.h"
#include "ui/DeviceIcon.h"
#include "ui/FittingScroll.h"
#include "ui/ManualGuide.h"
#include "ui/NetworkTexts.h"
#include "ui/SidebarID.h"
#include "ui/StatusTexts.h"

#include <gtest/gtest.h>

using Networks::EgressPolicy;
using Networks::LANSubnet;
using Networks::NetKind;
using Networks::NetworkSnapshot;
using Networks::ThisComputerNetwork;
using Phase = GatewayModel::Phase;

namespace {

// M and F keep the tables below to one line a case. The two kinds stay different even for the same
// address.
SidebarID M(const char *ip) {
    return SidebarID::managed(ip);
}
SidebarID F(const char *ip) {
    return SidebarID::found(ip);
}

// net and mask must be well-formed dotted addresses, since the parsed results are used without a
// check; address is kept as text.
LANSubnet lan(const char *iface, const char *address, const char *net, const char *mask) {
    return {iface, address, *Networks::toInt(net), *Networks::toInt(mask)};
}

// Without an ssid the field stays empty, which is how a network with no known Wi-Fi name looks to
// the code under test.
ThisComputerNetwork net(std::string id, std::string iface, std::string name, NetKind kind, bool up,
                        std::optional<std::string> ssid = std::nullopt) {
    ThisComputerNetwork n;
    n.id = std::move(id);
    n.iface = std::move(iface);
    n.name = std::move(name);
    n.kind = kind;
    n.up = up;
    n.ssid = std::move(ssid);
    return n;
}

} // namespace

// The stored form is the word mac, or m: or f: followed by a text that must not be empty. Case
// matters, so "Mac" is none, and the text after the prefix is not checked to be an address, so
// "m:not-checked" is read as it stands.
TEST(SidebarSelection, StoredFormsRoundTripAndJunkIsNone) {
    struct Case {
        const char *raw;
        std::optional<SidebarID> id;
    } cases[] = {
        {"mac", SidebarID::thisComputer()},
        {"m:192.168.1.20", M("192.168.1.20")},
        {"f:10.0.0.7", F("10.0.0.7")},
        {"m:", std::nullopt},
        {"f:", std::nullopt},
        {"", std::nullopt},
        {"Mac", std::nullopt},
        {"x:1.2.3.4", std::nullopt},
        {"m:not-checked", M("not-checked")},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(SidebarID::fromRaw(c.raw), c.id) << c.raw;
        // Junk has no ID to write back, so the way back is checked for the valid forms alone.
        if (c.id) {
            EXPECT_EQ(c.id->rawValue(), c.raw);
        }
    }
}

TEST(SidebarSelection, ReconcileKeepsTheSelectionPointingAtSomethingListed) {
    std::vector<ListedItem> managed = {{"192.168.1.20", "Desk"}, {"192.168.1.30", "NAS"}};
    std::vector<ListedItem> found = {{"192.168.1.30", std::nullopt}, {"192.168.1.40", "tv"}};
    // An empty current means that nothing is selected yet, which gives This Computer, as does an
    // address in neither list.
    struct Case {
        std::optional<SidebarID> current;
        SidebarID expected;
    } cases[] = {
        {std::nullopt, SidebarID::thisComputer()},
        {SidebarID::thisComputer(), SidebarID::thisComputer()},
        {M("192.168.1.20"), M("192.168.1.20")},
        {M("192.168.1.40"), F("192.168.1.40")}, // removed, still found by the last scan
        {M("192.168.1.99"), SidebarID::thisComputer()},
        {F("192.168.1.30"), M("192.168.1.30")}, // just added as a managed device
        {F("192.168.1.40"), F("192.168.1.40")},
        {F("192.168.1.99"), SidebarID::thisComputer()},
        {M("192.168.1.2"), SidebarID::thisComputer()}, // whole texts, never prefixes
    };
    for (const Case &c : cases)
        EXPECT_EQ(Selection::reconcile(c.current, managed, found), c.expected)
            << (c.current ? c.current->rawValue() : "none");
}

// The focus's place when the selected item left its list: the next item still listed, else the one
// before, else This Computer.
TEST(SidebarSelection, NeighbourOfAnItemThatLeftTheList) {
    const ListedItem desk{"192.168.1.20", "Desk"}, build{"192.168.1.21", "Build"},
        pixel{"192.168.1.31", "Pixel"};
    const std::vector<ListedItem> before = {desk, build, pixel};
    struct Case {
        // The kind of the lost item is also the kind of the answer: with the same addresses, a
        // found item gives a found neighbour and a managed item a managed one.
        SidebarID gone;
        std::vector<ListedItem> now;
        SidebarID expected;
    } cases[] = {
        {M("192.168.1.21"), {desk, pixel}, M("192.168.1.31")},                // the next one
        {M("192.168.1.31"), {desk, build}, M("192.168.1.21")},                // the last: the one before
        {M("192.168.1.21"), {desk}, M("192.168.1.20")},                       // the next left with it
        {M("192.168.1.20"), {}, SidebarID::thisComputer()},                   // the list is empty
        {F("192.168.1.21"), {desk, pixel}, F("192.168.1.31")},                // found hosts alike
        {M("192.168.1.99"), {desk, build, pixel}, SidebarID::thisComputer()}, // never listed
        {SidebarID::thisComputer(), {desk}, SidebarID::thisComputer()},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Selection::neighbour(c.gone, before, c.now), c.expected) << c.gone.rawValue();
}

// restore takes the current selection, then the stored text, then the two lists. A current
// selection wins over the stored one, and a text that cannot be read counts as none.
TEST(SidebarSelection, RestoreAndRemember) {
    std::vector<ListedItem> managed = {{"192.168.1.20", "Desk"}};
    std::vector<ListedItem> found = {{"192.168.1.40", std::nullopt}};
    EXPECT_EQ(Selection::restore(std::nullopt, std::string("m:"), managed, found), SidebarID::thisComputer());
    EXPECT_EQ(Selection::restore(std::nullopt, std::string("garbage"), managed, found),
              SidebarID::thisComputer());
    EXPECT_EQ(Selection::restore(std::nullopt, std::nullopt, managed, found), SidebarID::thisComputer());
    // The stored text passes the same check against the lists as a live selection: the host was
    // stored as found, is managed by now, and comes back as managed.
    EXPECT_EQ(Selection::restore(std::nullopt, std::string("f:192.168.1.20"), managed, found),
              M("192.168.1.20"));
    // Both addresses are listed, so the result shows which argument has priority.
    EXPECT_EQ(Selection::restore(F("192.168.1.40"), std::string("m:192.168.1.20"), managed, found),
              F("192.168.1.40"));

    // A form to store comes back when the first argument is empty and the second holds an ID. With
    // This Computer as the first argument the result is empty, even though the second one is set.
    EXPECT_EQ(Selection::toRemember(std::nullopt, M("1.2.3.4")), std::optional<std::string>("m:1.2.3.4"));
    EXPECT_EQ(Selection::toRemember(std::nullopt, std::nullopt), std::nullopt);
    EXPECT_EQ(Selection::toRemember(SidebarID::thisComputer(), M("1.2.3.4")), std::nullopt);
}

// A managed device gives its name. A found host gives its name or, without one, its address. An ID
// in neither list falls back to the app's name rather than showing an address that is no longer
// there.
TEST(SidebarSelection, WindowTitleFollowsTheSelection) {
    std::vector<ListedItem> managed = {{"192.168.1.20", "Desk"}};
    std::vector<ListedItem> found = {{"192.168.1.40", std::nullopt}, {"192.168.1.41", "printer"}};
    EXPECT_EQ(Selection::detailTitle(std::nullopt, managed, found), "This Computer");
    EXPECT_EQ(Selection::detailTitle(SidebarID::thisComputer(), managed, found), "This Computer");
    EXPECT_EQ(Selection::detailTitle(M("192.168.1.20"), managed, found), "Desk");
    EXPECT_EQ(Selection::detailTitle(F("192.168.1.40"), managed, found), "192.168.1.40");
    EXPECT_EQ(Selection::detailTitle(F("192.168.1.41"), managed, found), "printer");
    EXPECT_EQ(Selection::detailTitle(M("192.168.1.99"), managed, found), "Corvane");
    EXPECT_EQ(Selection::detailTitle(F("192.168.1.99"), managed, found), "Corvane");
}

// While the gateway runs over VPN or directly, having no enabled device outweighs the rest, so
// direct with a VPN expected still reads "Off for all". With a device enabled, the expectation
// decides: direct is orange when a VPN was expected and green when not. Starting and blocked keep
// their own words even with no device enabled.
TEST(ThisComputerStatus, BadgeByPhaseDevicesAndVpnExpectation) {
    struct Case {
        Phase phase;
        bool anyEnabled;
        bool vpnExpected;
        Badge badge;
    } cases[] = {
        {Phase::off, true, false, {"Off", ColorName::secondaryLabel}},
        {Phase::starting, false, false, {"Starting…", ColorName::blue}},
        {Phase::vpn, true, false, {"Running · VPN", ColorName::green}},
        {Phase::vpn, false, false, {"Off for all", ColorName::orange}},
        {Phase::blocked, false, true, {"Blocked · No VPN", ColorName::orange}},
        {Phase::direct, true, true, {"Direct · No VPN", ColorName::orange}},
        {Phase::direct, true, false, {"Running", ColorName::green}},
        {Phase::direct, false, true, {"Off for all", ColorName::orange}},
        {Phase::stopping, true, false, {"Stopping…", ColorName::secondaryLabel}},
        {Phase::stale, true, false, {"Not responding", ColorName::orange}},
    };
    // Phase is printed as its number, since a scoped enum has no stream output of its own.
    for (const Case &c : cases)
        EXPECT_EQ(ThisComputerStatus::badge(c.phase, c.anyEnabled, c.vpnExpected), c.badge)
            << static_cast<int>(c.phase);
}

// The tint passed in, systemGreen here, shows through while starting, while not responding, and
// while running with a device enabled. Off and stopping turn grey whatever is passed, and running
// with none enabled, or blocked, turns orange.
TEST(ThisComputerStatus, SidebarSubtitleAndTint) {
    struct Case {
        Phase phase;
        bool anyEnabled;
        const char *subtitle;
        ColorName tint;
    } cases[] = {
        {Phase::off, true, "Gateway off", ColorName::secondaryLabel},
        {Phase::starting, true, "Starting…", ColorName::green},
        {Phase::vpn, true, "Gateway on · VPN", ColorName::green},
        {Phase::vpn, false, "Off for all", ColorName::orange},
        {Phase::blocked, false, "No VPN · blocked", ColorName::orange},
        {Phase::direct, true, "Gateway on", ColorName::green},
        {Phase::direct, false, "Off for all", ColorName::orange},
        {Phase::stopping, true, "Stopping…", ColorName::secondaryLabel},
        {Phase::stale, true, "Service not responding", ColorName::green},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ThisComputerStatus::sidebarSubtitle(c.phase, c.anyEnabled), c.subtitle);
        EXPECT_EQ(ThisComputerStatus::iconTint(c.phase, c.anyEnabled, GatewayModel::Colour::systemGreen),
                  c.tint)
            << static_cast<int>(c.phase);
    }
    // The last argument is the page's own subtitle. It gives way to the hint when the gateway runs
    // with no device enabled; while the gateway is off the hint would be of no use, so the own
    // text stays.
    EXPECT_EQ(ThisComputerStatus::pageSubtitle(Phase::vpn, false, "own"),
              "Gateway routing is turned off for all computers — enable the ones you need in the sidebar.");
    EXPECT_EQ(ThisComputerStatus::pageSubtitle(Phase::off, false, "own"), "own");
    EXPECT_EQ(ThisComputerStatus::pageSubtitle(Phase::vpn, true, "own"), "own");
    // Two separate reasons lead to the dash: the flag says there is no value to show, or the value
    // is empty.
    EXPECT_EQ(ThisComputerStatus::valueOrDash(false, "eth0"), "—");
    EXPECT_EQ(ThisComputerStatus::valueOrDash(true, ""), "—");
    EXPECT_EQ(ThisComputerStatus::valueOrDash(true, "eth0"), "eth0");
}

TEST(ThisComputerStatus, AnotherUsersGatewayShowsWhileThisOneIsOff) {
    const auto on = OtherUsersGateway::on;
    // The parentheses around the Badge are needed: without them the preprocessor would split the
    // braces at the comma and pass the macro too many arguments.
    EXPECT_EQ(ThisComputerStatus::badge(Phase::off, true, false, on),
              (Badge{"Another user's gateway", ColorName::orange}));
    EXPECT_EQ(ThisComputerStatus::sidebarSubtitle(Phase::off, true, on), "Another user's gateway");
    // This app's own start (refused by the core in the end) shows as its own.
    EXPECT_EQ(ThisComputerStatus::badge(Phase::starting, true, false, on),
              (Badge{"Starting…", ColorName::blue}));
    EXPECT_EQ(ThisComputerStatus::sidebarSubtitle(Phase::starting, true, on), "Starting…");
}

// A service killed without its own stop: while off, the page and the sidebar say so in orange; a start
// or a stop under way says what it does.
TEST(ThisComputerStatus, WhatADeadServiceLeftShowsWhileOff) {
    // What was left behind is a separate argument after the other user's gateway, so none has to
    // be passed for that one to reach it.
    const auto left = LeftBehind::blocked;
    const auto none = OtherUsersGateway::none;
    EXPECT_EQ(ThisComputerStatus::badge(Phase::off, true, true, none, left),
              (Badge{"Stopped unexpectedly", ColorName::orange}));
    EXPECT_EQ(ThisComputerStatus::sidebarSubtitle(Phase::off, true, none, left),
              "Service stopped unexpectedly");
    // In the table above, off stayed grey even with systemGreen passed in; with something left
    // behind and systemOrange passed in, it turns orange.
    EXPECT_EQ(ThisComputerStatus::iconTint(Phase::off, true, GatewayModel::Colour::systemOrange, left),
              ColorName::orange);
    EXPECT_EQ(ThisComputerStatus::badge(Phase::starting, true, true, none, left),
              (Badge{"Starting…", ColorName::blue}));
    // Stopping outranks what was left behind, as starting does just above, so the old trouble does
    // not hide the work under way.
    EXPECT_EQ(ThisComputerStatus::sidebarSubtitle(Phase::stopping, true, none, left), "Stopping…");
    EXPECT_EQ(ThisComputerStatus::iconTint(Phase::stopping, true, GatewayModel::Colour::secondaryLabel, left),
              ColorName::secondaryLabel);
}

// reachable has three states, and an empty one means that no answer has come yet, shown as
// checking. A disabled device is off whatever reachable says, so its first two cases differ in
// that field and agree in all the results.
TEST(DeviceStatus, WordsBadgesAndTints) {
    struct Case {
        bool enabled;
        std::optional<bool> reachable;
        const char *word;
        Badge badge;
        // Icon and dot are listed apart because they differ for a device that is off: the icon
        // takes the secondary label colour, the dot plain grey.
        ColorName icon;
        ColorName dot;
    } cases[] = {
        {false, true, "off", {"Off", ColorName::secondaryLabel}, ColorName::secondaryLabel, ColorName::gray},
        {false,
         std::nullopt,
         "off",
         {"Off", ColorName::secondaryLabel},
         ColorName::secondaryLabel,
         ColorName::gray},
        {true,
         std::nullopt,
         "checking…",
         {"Checking…", ColorName::secondaryLabel},
         ColorName::gray,
         ColorName::gray},
        {true, true, "online", {"Online", ColorName::green}, ColorName::green, ColorName::green},
        {true, false, "offline", {"Offline", ColorName::orange}, ColorName::orange, ColorName::orange},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(DeviceStatus::text(c.enabled, c.reachable), c.word);
        EXPECT_EQ(DeviceStatus::managedBadge(c.enabled, c.reachable), c.badge);
        EXPECT_EQ(DeviceStatus::iconTint(c.enabled, c.reachable), c.icon);
        EXPECT_EQ(DeviceStatus::dotColor(c.enabled, c.reachable), c.dot);
    }
    // The first flag marks the router and wins over the second: a router that could be connected
    // to is still shown as the router.
    EXPECT_EQ(DeviceStatus::foundBadge(true, true), (Badge{"Router", ColorName::secondaryLabel}));
    EXPECT_EQ(DeviceStatus::foundBadge(false, true), (Badge{"Ready to connect", ColorName::green}));
    EXPECT_EQ(DeviceStatus::foundBadge(false, false), (Badge{"Manual setup", ColorName::blue}));
    EXPECT_EQ(DeviceStatus::foundSuffix(true, true), " · network gateway");
    EXPECT_EQ(DeviceStatus::foundSuffix(false, true), " · ready to connect");
    EXPECT_EQ(DeviceStatus::foundSuffix(false, false), " · manual setup");
}

// The first flag alone makes the device configured by the app; the second matters when the first
// is false, and a device with neither is a manual gateway.
TEST(DeviceStatus, ModeTextsFollowHowTheDeviceCame) {
    using DeviceStatus::Mode;
    EXPECT_EQ(DeviceStatus::mode(true, false), Mode::configuredByApp);
    EXPECT_EQ(DeviceStatus::mode(true, true), Mode::configuredByApp);
    EXPECT_EQ(DeviceStatus::mode(false, true), Mode::addedManually);
    EXPECT_EQ(DeviceStatus::mode(false, false), Mode::manualGateway);
    EXPECT_EQ(DeviceStatus::modeText(Mode::configuredByApp), "configured by app");
    EXPECT_EQ(DeviceStatus::modeText(Mode::addedManually), "added manually");
    EXPECT_EQ(DeviceStatus::modeText(Mode::manualGateway), "manual gateway");
    // Looks for one word instead of the whole footer, so the rest of the sentence can be reworded
    // without touching this test.
    EXPECT_NE(DeviceStatus::detailsFooter(Mode::manualGateway).find("DHCP"), std::string::npos);
}

TEST(DeviceStatus, LastResultShowsOnlyAFailureWithAMessageWhileNoSheetIsOpen) {
    struct Case {
        std::optional<DeviceActivity> activity;
        bool sessionOpen;
        std::optional<std::string> line;
    };
    // Builds a failed activity. Without a text it has no error at all, which is a different case
    // from an empty one, although neither gives a line.
    auto failed = [](SessionMode mode, std::optional<std::string> text) {
        return DeviceActivity{mode, text ? std::optional(Phrase::verbatim(*text)) : std::nullopt, true};
    };
    // A line needs a failure, a message that is not empty and no open sheet. The words in front
    // come from the mode, so "timed out" during a rollback reads "Failed to restore direct
    // internet: timed out". The last case has a message but is not marked as failed, and so shows
    // nothing.
    const Case cases[] = {
        {std::nullopt, false, std::nullopt},
        {failed(SessionMode::setup, "sudo: a password is required"), false,
         "Failed to connect computer: sudo: a password is required"},
        {failed(SessionMode::rollback, "timed out"), false, "Failed to restore direct internet: timed out"},
        {failed(SessionMode::adopt, "bad login"), false, "Failed to add computer: bad login"},
        {failed(SessionMode::setup, "boom"), true, std::nullopt}, // the setup sheet shows it
        {failed(SessionMode::setup, ""), false, std::nullopt},
        {failed(SessionMode::setup, std::nullopt), false, std::nullopt},
        {DeviceActivity{SessionMode::setup, Phrase::verbatim("left over"), false}, false, std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(DeviceStatus::lastResult(c.activity, c.sessionOpen), c.line)
            << (c.activity && c.activity->error ? c.activity->error->text() : "none");
}

// The router flag comes first, then words in the name in any case, so XBOX matches too. A name
// with two matches takes the one checked first: "iPhone and iPad" gives the iphone symbol. The ssh
// answer matters when there is no name or no known word in it: true gives a computer, false the
// general network symbol.
TEST(DeviceIcon, ByKeywordSshAndRouter) {
    struct Case {
        std::optional<std::string> name;
        std::optional<bool> ssh;
        bool router;
        const char *symbol;
    } cases[] = {
        {"Living Room Apple TV", true, false, "appletv"},
        {"Nintendo Switch", true, false, "gamecontroller"},
        {"Office network switch", true, false, "gamecontroller"},
        {"MacBook Air", true, false, "laptopcomputer"},
        {"Galaxy Tab", true, false, "smartphone"},
        {"iPhone and iPad", true, false, "iphone"},
        {"Kid's iPad", false, false, "ipad"},
        {"XBOX", false, false, "gamecontroller"},
        {std::nullopt, false, false, "network"},
        {std::nullopt, true, false, "desktopcomputer"},
        {"server", std::nullopt, false, "desktopcomputer"},
        {"iPhone", true, true, "wifi.router"},
        {"bare", false, false, "network"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(DeviceIcon::symbol(c.name, c.ssh, c.router), c.symbol) << c.name.value_or("(none)");
}

// A physical network counts as Wi-Fi through its ssid or, without one, through what its interface
// and name show, as the USB adapter does. VPNs and tunnels share the shield.
TEST(NetworkTexts, SymbolsTintsAndSubnet) {
    EXPECT_EQ(NetworkTexts::symbol(net("vpn:a", "tun0", "Work", NetKind::vpn, true)), "lock.shield");
    EXPECT_EQ(NetworkTexts::symbol(net("tun:a", "wg0", "wg", NetKind::tunnel, true)), "lock.shield");
    EXPECT_EQ(NetworkTexts::symbol(net("svc:a", "wlp2s0", "Home", NetKind::physical, true, "HomeNet")),
              "wifi");
    EXPECT_EQ(NetworkTexts::symbol(net("svc:b", "wlx0", "USB Wi-Fi", NetKind::physical, true)), "wifi");
    EXPECT_EQ(NetworkTexts::symbol(net("svc:c", "eth0", "Ethernet", NetKind::physical, true)),
              "cable.connector");
    // The tint depends on whether the network is up, so one that is down is drawn fainter.
    EXPECT_EQ(NetworkTexts::symbolTint(net("x", "e", "E", NetKind::physical, true)),
              ColorName::secondaryLabel);
    EXPECT_EQ(NetworkTexts::symbolTint(net("x", "e", "E", NetKind::physical, false)),
              ColorName::tertiaryLabel);
    EXPECT_EQ(NetworkTexts::subnetText(lan("eth0", "192.168.1.5", "192.168.1.0", "255.255.255.0")),
              "192.168.1.0/24 · eth0");
    EXPECT_EQ(NetworkTexts::subnetText(lan("br0", "10.1.2.3", "10.1.0.0", "255.255.252.0")),
              "10.1.0.0/22 · br0");
}

TEST(NetworkTexts, SameAsThisComputerSubtitle) {
    ThisComputerNetwork wifi = net("svc:w", "wlp2s0", "Wi-Fi", NetKind::physical, true, "HomeNet");
    // With the flag set, the current network is left out of the text even though one is passed,
    // since the enabled list decides then.
    EXPECT_EQ(NetworkTexts::sameAsThisComputerSubtitle(true, wifi),
              "Only the enabled networks below are allowed (if none are up, the device stays offline)");
    EXPECT_EQ(NetworkTexts::sameAsThisComputerSubtitle(false, std::nullopt),
              "Routes through whichever network this computer uses");
    // The network in use is added at the end, its name joined with its ssid in guillemets and the
    // whole put in straight quotes.
    EXPECT_EQ(NetworkTexts::sameAsThisComputerSubtitle(false, wifi),
              "Routes through whichever network this computer uses — currently \"Wi-Fi — «HomeNet»\"");
}

TEST(NetworkTexts, BypassIsConfirmedOnlyWhenThisChangeStartsIt) {
    NetworkSnapshot snap;
    snap.loaded = true;
    // This computer goes out through tun0, the VPN's interface, so a device allowed onto Ethernet
    // or Wi-Fi would go around the VPN. That is the situation a confirmation is for.
    snap.thisComputerEgressIface = "tun0";
    snap.networks = {net("vpn:w", "tun0", "Work VPN", NetKind::vpn, true),
                     net("svc:e", "eth0", "Ethernet", NetKind::physical, true),
                     net("svc:w", "wlan0", "Wi-Fi", NetKind::physical, true)};
    EgressPolicy vpnOnly{{{"vpn:w", "Work VPN", NetKind::vpn}}};
    EgressPolicy withEthernet{
        {{"vpn:w", "Work VPN", NetKind::vpn}, {"svc:e", "Ethernet", NetKind::physical}}};
    EgressPolicy withBoth{{{"vpn:w", "Work VPN", NetKind::vpn},
                           {"svc:e", "Ethernet", NetKind::physical},
                           {"svc:w", "Wi-Fi", NetKind::physical}}};
    // The arguments are whether a network is being switched on, the policy before, the policy
    // after and the snapshot. Here the policy goes from VPN alone to VPN and Ethernet, so this
    // very change opens the way around the VPN.
    EXPECT_TRUE(NetworkTexts::needsBypassConfirmation(true, vpnOnly, withEthernet, snap));
    EXPECT_FALSE(
        NetworkTexts::needsBypassConfirmation(true, withEthernet, withBoth, snap)); // already bypasses
    // Switching a network off takes a route away, so it cannot start a bypass.
    EXPECT_FALSE(NetworkTexts::needsBypassConfirmation(false, withEthernet, vpnOnly, snap));
    EXPECT_FALSE(NetworkTexts::needsBypassConfirmation(true, std::nullopt, withEthernet,
                                                       snap)); // followed this computer
    // The same change with this computer itself on Ethernet: there is no VPN in use to go around,
    // so nothing is asked.
    NetworkSnapshot direct = snap;
    direct.thisComputerEgressIface = "eth0";
    EXPECT_FALSE(NetworkTexts::needsBypassConfirmation(true, vpnOnly, withEthernet, direct));
}

// The Japanese case puts multi-byte characters right beside the quotes; they have to come through
// whole while the guillemets are replaced.
TEST(NetworkTexts, GuillemetsBecomeStraightQuotes) {
    EXPECT_EQ(NetworkTexts::straightQuotes("Wi-Fi — «HomeNet»"), "Wi-Fi — \"HomeNet\"");
    EXPECT_EQ(NetworkTexts::straightQuotes("«a» «b»"), "\"a\" \"b\"");
    EXPECT_EQ(NetworkTexts::straightQuotes("Ethernet"), "Ethernet");
    EXPECT_EQ(NetworkTexts::straightQuotes("日本«ネット»"), "日本\"ネット\"");
}

TEST(FittingScroll, HeightFollowsTheContentWithinTheBounds) {
    // The content height already includes the inset, while the bounds do not, so 5 is added to
    // each bound twice. Bounds of 40 and 240 act as 50 and 250: content of 100 stays 100, and 400
    // becomes 250. With bounds of 300 and 200 the limits are 310 and 210, and the upper one is
    // applied last.
    struct Case {
        double content, min, max, expected;
    } cases[] = {
        {0, 40, 240, 50},     // empty content takes the lower bound (plus the inset both sides)
        {100, 40, 240, 100},  // between the bounds: the content's own height
        {400, 40, 240, 250},  // taller: the upper bound, the rest scrolls
        {50, 40, 240, 50},    // exactly the lower bound
        {100, 300, 200, 210}, // a lower bound above the upper one: the upper one wins
    };
    for (const Case &c : cases)
        EXPECT_DOUBLE_EQ(FittingScroll::fittedHeight(c.content, c.min, c.max, 5), c.expected) << c.content;
}

TEST(FittingScroll, ScreenBasedMaximumOfTheSetupAndGuideSheets) {
    // The arguments are the screen height, the part of it kept for everything else, the largest
    // and the smallest bound, and the value for an unknown screen. For setup, 1000 - 290 = 710 is
    // cut to 700, and 500 - 290 = 210 is raised to 240.
    auto setup = [](std::optional<double> h) {
        return FittingScroll::screenBound(h, 170 + 120, 700, 240, 510);
    };
    auto guide = [](std::optional<double> h) {
        return FittingScroll::screenBound(h, 210 + 120, 620, 240, 470);
    };
    EXPECT_EQ(setup(1000), 700);
    EXPECT_EQ(guide(1000), 620);
    EXPECT_EQ(setup(500), 240);
    EXPECT_EQ(guide(500), 240);
    // The one case that neither limit touches: 900 - 330 = 570.
    EXPECT_EQ(guide(900), 570);
    EXPECT_EQ(guide(1200), 620);
    // With no screen height there is nothing to subtract from, so the last argument is returned as
    // it is.
    EXPECT_EQ(setup(std::nullopt), 510);
    EXPECT_EQ(guide(std::nullopt), 470);
}

// The order of the checks shows in names that fit two platforms: "ipad tv" is iOS and "samsung tv"
// Android, though a TV alone is a console, and "gaming pc" is Windows. Darwin, which contains
// "win", counts as Windows. A bare address or an empty name says nothing and gives iOS.
TEST(ManualGuide, PlatformGuessedFromTheName) {
    struct Case {
        const char *name;
        ManualGuidePlatform platform;
    } cases[] = {
        {"My iPhone", ManualGuidePlatform::ios},          {"Pixel 8", ManualGuidePlatform::android},
        {"Living Room TV", ManualGuidePlatform::console}, {"DESKTOP-4F2K", ManualGuidePlatform::windows},
        {"192.168.1.50", ManualGuidePlatform::ios},       {"ipad tv", ManualGuidePlatform::ios},
        {"samsung tv", ManualGuidePlatform::android},     {"Darwin", ManualGuidePlatform::windows},
        {"gaming pc", ManualGuidePlatform::windows},      {"", ManualGuidePlatform::ios},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ManualGuide::guess(c.name), c.platform) << c.name;
    // Each platform's stored form must read back as the same platform; an unknown one gives none
    // instead of a default, so the caller can choose.
    for (ManualGuidePlatform p : kAllGuidePlatforms)
        EXPECT_EQ(ManualGuide::fromRaw(ManualGuide::rawValue(p)), p);
    EXPECT_EQ(ManualGuide::fromRaw("macos"), std::nullopt);
}

TEST(ManualGuide, StepsQuoteTheValuesInEachPlatformsOrder) {
    // The values stand in the order address, mask, router, DNS. All four differ, so a mix-up
    // between two of them shows in the texts.
    ManualGuide::Values v{"192.168.4.20", "255.255.252.0", "192.168.4.1", "1.1.1.1"};
    auto ios = ManualGuide::steps(ManualGuidePlatform::ios, v);
    // The sizes are asserted, not just expected, because the steps are indexed right after and a
    // missing one would be read out of bounds.
    ASSERT_EQ(ios.size(), 4u);
    // One search text spans several lines, so it checks the order of the values as well as the
    // values. On iOS the DNS server has a step of its own, the next one, while Android and Windows
    // list it with the addresses.
    EXPECT_NE(
        ios[1].detail.find("IP Address: 192.168.4.20\n• Subnet Mask: 255.255.252.0\n• Router: 192.168.4.1"),
        std::string::npos);
    EXPECT_NE(ios[2].detail.find("add 1.1.1.1"), std::string::npos);

    auto android = ManualGuide::steps(ManualGuidePlatform::android, v);
    ASSERT_EQ(android.size(), 3u);
    // Gateway second, then the prefix computed from the real mask, not a fixed 24.
    EXPECT_NE(android[1].detail.find(
                  "IP address: 192.168.4.20\n• Gateway: 192.168.4.1\n• Network prefix length: 22 "
                  "(mask 255.255.252.0)\n• DNS 1: 1.1.1.1"),
              std::string::npos)
        << android[1].detail;

    auto windows = ManualGuide::steps(ManualGuidePlatform::windows, v);
    ASSERT_EQ(windows.size(), 3u);
    EXPECT_NE(windows[1].detail.find(
                  "Subnet mask: 255.255.252.0\n• Gateway: 192.168.4.1\n• Preferred DNS: 1.1.1.1"),
              std::string::npos);
    auto console = ManualGuide::steps(ManualGuidePlatform::console, v);
    ASSERT_EQ(console.size(), 3u);
    EXPECT_NE(console[1].detail.find("Subnet Mask: 255.255.252.0\n• Default Gateway (Router): 192.168.4.1"),
              std::string::npos);
    for (ManualGuidePlatform p : kAllGuidePlatforms)
        EXPECT_FALSE(ManualGuide::revertHint(p).empty());
}

TEST(ManualGuide, ValuesFallBackWithoutLanInformation) {
    ManualGuide::Values fallback = ManualGuide::values(std::nullopt, "192.168.1.50");
    EXPECT_EQ(fallback,
              (ManualGuide::Values{"192.168.1.50", "255.255.255.0", "this computer's IP", "1.1.1.1"}));
    auto android = ManualGuide::steps(ManualGuidePlatform::android, fallback);
    EXPECT_NE(android[1].detail.find("prefix length: 24 (mask 255.255.255.0)"), std::string::npos);
    // A config is used whole, its address included, so the second argument has no effect here.
    Networks::ManualGatewayConfig config{"10.0.0.9", "255.0.0.0", "10.0.0.1", "1.1.1.1"};
    EXPECT_EQ(ManualGuide::values(config, "ignored"),
              (ManualGuide::Values{"10.0.0.9", "255.0.0.0", "10.0.0.1", "1.1.1.1"}));
}

TEST(ManualGatewayConfig, FromTheDevicesLanElseThePrimary) {
    NetworkSnapshot snap;
    snap.loaded = true;
    snap.lans = {lan("eth0", "192.168.1.5", "192.168.1.0", "255.255.255.0"),
                 lan("eth1", "10.20.0.1", "10.20.0.0", "255.255.0.0")};
    // The primary is the LAN that does not match the first device, so a result from eth1 proves
    // that the subnet was looked up.
    snap.primary = snap.lans[0];
    EXPECT_EQ(Networks::manualGatewayConfig(snap, "10.20.3.4"),
              (Networks::ManualGatewayConfig{"10.20.3.4", "255.255.0.0", "10.20.0.1", "1.1.1.1"}));
    // No LAN holds this address, so the mask and gateway come from the primary, eth0, while the
    // device keeps its own address.
    EXPECT_EQ(Networks::manualGatewayConfig(snap, "172.16.0.9"),
              (Networks::ManualGatewayConfig{"172.16.0.9", "255.255.255.0", "192.168.1.5", "1.1.1.1"}));
    // An empty snapshot has neither a matching LAN nor a primary, so there is no config to build.
    EXPECT_EQ(Networks::manualGatewayConfig(NetworkSnapshot{}, "192.168.1.9"), std::nullopt);

    struct Case {
        const char *mask;
        std::optional<int> prefix;
    } masks[] = {{"255.255.255.0", 24},         {"255.255.0.0", 16},      {"255.255.254.0", 23},
                 {"255.255.252.0", 22},         {"0.0.0.0", 0},           {"255.255.255.255", 32},
                 {"255.0.255.0", std::nullopt}, {"garbage", std::nullopt}};
    for (const Case &c : masks)
        EXPECT_EQ(Networks::prefixLength(c.mask), c.prefix) << c.mask;
}
