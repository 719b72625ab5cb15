// The device rows of the sidebar and the device pages offscreen, against a devices model whose outside
// work is answered by the test: rows follow the lists without being made again, switches and menus act on
// the model, outside text stays text, the allowed networks ask before bypassing the VPN.
#include "foundation/LanguageManager.h"
#include "models/SetupSession.h"
#include "platform/Terminal.h"
#include "platform/UserDefaults.h"
#include "ui/Button.h"
#include "ui/CopyableValueRow.h"
#include "ui/DeviceRows.h"
#include "ui/DeviceSheets.h"
#include "ui/EgressSection.h"
#include "ui/FoundDetailView.h"
#include "ui/IconButton.h"
#include "ui/MainWindow.h"
#include "ui/ManagedDetailView.h"
#include "ui/ManualGatewaySetupSection.h"
#include "ui/ManualSetupGuideSheet.h"
#include "ui/NetworkViews.h"
#include "ui/RemoveDeviceSheet.h"
#include "ui/SidebarParts.h"
#include "ui/SidebarView.h"
#include "ui/ThisComputerDetailView.h"
#include "ui/ViewKit.h"

#include "UiTestSupport.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

constexpr const char *kDesk = "192.168.1.20";
constexpr const char *kPixel = "192.168.1.31";
constexpr const char *kTV = "192.168.1.40";

// googletest builds a new fixture object for every test, so the models in td start fresh each
// time. Saved defaults, theme and language are reached through static calls and outlive the
// fixture, so SetUp and TearDown put them back by hand.
class DevicePagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Must come before a test builds a sidebar or window: the key lives outside the fixture,
        // so a selection left by an earlier test would still be there.
        UserDefaults::remove("sidebar.selection");
        Theme::force(Scheme::light);
        UiTest::populate(td);
    }
    // Runs even when a failed ASSERT leaves a test early, for example while the language is
    // Russian. The texts expected throughout are English, so a leftover language would fail later
    // tests that have nothing to do with it.
    void TearDown() override {
        LanguageManager::shared().setLanguage(AppLanguage::en);
        LanguageStore::overrideResolved(ResolvedLanguage::en);
    }

    // Searches the model's list anew on every call, so an expectation after a click reads the
    // present state and not an old copy. An unknown address throws, which ends the test with a
    // message naming the address.
    const Device &device(const std::string &ip) {
        for (const Device &d : devices.managed())
            if (d.ip == ip)
                return d;
        throw std::runtime_error("no device " + ip);
    }

    // Declared before the two references below: members are initialised in declaration order, and
    // both references are obtained from td.
    UiTest::TestDevices td;
    DevicesModel &devices = td.devices();
    GatewayModel &gateway = td.gateway();
};

// Works for managed and found rows alike, since all it needs is ip(). A missing address gives
// nullptr, which the tests also use to prove that a row is gone. The pointer is borrowed and not
// to be deleted.
template <typename Row> Row *rowFor(const std::vector<SidebarView::Entry<Row>> &rows, const std::string &ip) {
    for (const auto &e : rows)
        if (e.row->ip() == ip)
            return e.row;
    return nullptr;
}

// Keeps the order of the rows, so comparing the result with a list checks their sequence as well
// as which devices are present.
template <typename Row> std::vector<std::string> addresses(const std::vector<SidebarView::Entry<Row>> &rows) {
    std::vector<std::string> out;
    for (const auto &e : rows)
        out.push_back(e.row->ip());
    return out;
}

} // namespace

TEST_F(DevicePagesTest, SidebarRowsFollowTheListsAndAStateChangeRedrawsOnlyItsRow) {
    SidebarView sidebar(gateway, devices);
    EXPECT_EQ(addresses(sidebar.managedRows()), (std::vector<std::string>{kDesk, kPixel, kTV}));
    // Desk is also in the scan, but managed: only the others are listed there.
    EXPECT_EQ(addresses(sidebar.foundRows()),
              (std::vector<std::string>{"192.168.1.1", "192.168.1.50", "192.168.1.77"}));
    // isVisibleTo() asks whether the widget would show if the sidebar did. The sidebar is never
    // shown in this test, so isVisible() would be false for everything in it and prove nothing.
    EXPECT_FALSE(sidebar.othersEmptyText()->isVisibleTo(&sidebar));

    // The dot and the icon tint are separate columns because they differ for a device that is off:
    // the TV has a gray dot but an icon in the secondary label color.
    struct Expected {
        const char *ip;
        const char *line;
        ColorName dot;
        ColorName tint;
        const char *symbol;
    };
    for (const Expected &e :
         {Expected{kDesk, "192.168.1.20 · online", ColorName::green, ColorName::green, "desktopcomputer"},
          Expected{kPixel, "192.168.1.31 · online", ColorName::green, ColorName::green, "smartphone"},
          Expected{kTV, "192.168.1.40 · off", ColorName::gray, ColorName::secondaryLabel, "appletv"}}) {
        ManagedSidebarRow *row = rowFor(sidebar.managedRows(), e.ip);
        // A fatal check, since the lines below dereference the row; the address in the message
        // tells which pass of the loop failed.
        ASSERT_NE(row, nullptr) << e.ip;
        EXPECT_EQ(row->lineText(), e.line);
        EXPECT_EQ(row->dotColor(), e.dot) << e.ip;
        EXPECT_EQ(row->iconTint().name, e.tint) << e.ip;
        EXPECT_EQ(row->symbol(), e.symbol);
    }
    FoundSidebarRow *router = rowFor(sidebar.foundRows(), "192.168.1.1");
    EXPECT_TRUE(router->isRouter());
    EXPECT_EQ(router->symbol(), "wifi.router");
    EXPECT_EQ(router->lineText(), "192.168.1.1 · network gateway");
    EXPECT_EQ(rowFor(sidebar.foundRows(), "192.168.1.50")->lineText(), "192.168.1.50 · ready to connect");
    FoundSidebarRow *unnamed = rowFor(sidebar.foundRows(), "192.168.1.77");
    EXPECT_EQ(unnamed->nameText(), "Unnamed");
    EXPECT_EQ(unnamed->lineText(), "192.168.1.77 · manual setup");

    // One device stops answering: its row says so, and no row or container is made again.
    std::vector<QWidget *> before;
    // Container first, then row, for every entry: index 0 is Desk's container and index 1 Desk's
    // row. A check further down depends on this layout.
    for (const auto &e : sidebar.managedRows())
        before.insert(before.end(), {e.container, e.row});
    for (const auto &e : sidebar.foundRows())
        before.insert(before.end(), {e.container, e.row});
    // The device stays enabled and merely stops answering, so its dot goes from green to orange.
    // Gray is the color of a device that is off, like the TV, or not yet checked.
    devices.setState(kPixel, DeviceState{false, PublicIPView{}});
    EXPECT_EQ(rowFor(sidebar.managedRows(), kPixel)->lineText(), "192.168.1.31 · offline");
    EXPECT_EQ(rowFor(sidebar.managedRows(), kPixel)->dotColor(), ColorName::orange);
    std::vector<QWidget *> after;
    for (const auto &e : sidebar.managedRows())
        after.insert(after.end(), {e.container, e.row});
    for (const auto &e : sidebar.foundRows())
        after.insert(after.end(), {e.container, e.row});
    // Compares pointers, not contents: three managed and three found entries give twelve widgets,
    // and all of them must be the same objects in the same places after the state change.
    EXPECT_EQ(after, before);

    // A new device that was never pinged says "checking…" in gray; the rows already there stay.
    td.add("192.168.1.60", "Lab");
    EXPECT_EQ(rowFor(sidebar.managedRows(), "192.168.1.60")->lineText(), "192.168.1.60 · checking…");
    EXPECT_EQ(rowFor(sidebar.managedRows(), "192.168.1.60")->dotColor(), ColorName::gray);
    // before[1] is Desk's row, taken from the managed list, so the cast back from QWidget matches
    // the real type.
    EXPECT_EQ(rowFor(sidebar.managedRows(), kDesk), static_cast<ManagedSidebarRow *>(before[1]));

    // Removing Desk lists it with the other hosts again, in the scan's order.
    devices.remove(kDesk);
    EXPECT_EQ(rowFor(sidebar.managedRows(), kDesk), nullptr);
    EXPECT_EQ(addresses(sidebar.foundRows()),
              (std::vector<std::string>{"192.168.1.1", kDesk, "192.168.1.50", "192.168.1.77"}));
}

TEST_F(DevicePagesTest, RowSwitchAndContextMenuActOnTheModel) {
    TestSupport::TempDir dir("cv-ui-menu-");
    std::string script = dir.str("terminal");
    std::string out = dir.str("args");
    // The script writes one argument per line; quoting "$@" keeps an argument with spaces on a
    // single line. The unnamed stream is destroyed at the end of this statement, so the file is
    // written and closed before it is made executable and run.
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << out << "'\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    // Stays in force for the whole process until the call with an empty value further down.
    Terminal::setProgramForTesting(script);

    SidebarView sidebar(gateway, devices);
    // QTest sends a click to a position inside the widget, its center by default, so the sidebar
    // is given a size, shown and allowed to handle its events before the first click.
    sidebar.resize(260, 600);
    sidebar.show();
    TestSupport::runEventsFor(std::chrono::milliseconds(20));
    ManagedSidebarRow *pixel = rowFor(sidebar.managedRows(), kPixel);
    // The click goes to the real switch, and the checks follow it both ways: into the model's
    // enabled flag, and back to the switch, line and tooltip of the same row.
    QTest::mouseClick(pixel->control(), Qt::LeftButton);
    EXPECT_FALSE(device(kPixel).enabled);
    EXPECT_FALSE(pixel->control()->isOn());
    EXPECT_EQ(pixel->lineText(), "192.168.1.31 · off");
    EXPECT_EQ(pixel->control()->toolTip(),
              "Off: the computer has no internet access (router bypass is blocked).");
    QTest::mouseClick(pixel->control(), Qt::LeftButton);
    EXPECT_TRUE(device(kPixel).enabled);

    // Without an SSH login only the address can be copied; it is all the clipboard holds.
    std::unique_ptr<QMenu> pixelMenu(pixel->makeContextMenu(nullptr));
    ASSERT_EQ(pixelMenu->actions().size(), 1);
    EXPECT_EQ(pixelMenu->actions()[0]->text(), "Copy IP Address");
    // Puts a different text on the clipboard first; otherwise an address left there earlier could
    // make the check pass without the action doing anything.
    QGuiApplication::clipboard()->setText("something else");
    pixelMenu->actions()[0]->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), kPixel);

    // With one, the terminal comes first, then a separator.
    std::unique_ptr<QMenu> deskMenu(rowFor(sidebar.managedRows(), kDesk)->makeContextMenu(nullptr));
    ASSERT_EQ(deskMenu->actions().size(), 3);
    EXPECT_EQ(deskMenu->actions()[0]->text(), "Open in Terminal (SSH)");
    EXPECT_TRUE(deskMenu->actions()[1]->isSeparator());
    deskMenu->actions()[0]->trigger();
    // The script runs as a separate process. Its redirection creates the file before the first
    // argument is written, so existence alone is not enough and the size is checked too.
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] { return std::filesystem::exists(out) && std::filesystem::file_size(out) > 0; }));
    // The first byte may arrive before the last argument, so the script gets a little longer
    // before the file is read.
    TestSupport::runEventsFor(std::chrono::milliseconds(100));
    std::stringstream got;
    got << std::ifstream(out).rdbuf();
    // Four arguments, one per line. The "--" ends the options of ssh, so what follows is read as
    // the destination even if it began with a dash.
    EXPECT_EQ(got.str(), "-e\n/usr/bin/ssh\n--\nalice@192.168.1.20\n");
    Terminal::setProgramForTesting({});

    // Clicking a row selects it.
    std::optional<SidebarID> asked;
    QObject::connect(&sidebar, &SidebarView::selectionRequested, [&](SidebarID id) { asked = id; });
    QTest::mouseClick(sidebar.foundRows()[0].container, Qt::LeftButton);
    EXPECT_EQ(asked, SidebarID::found("192.168.1.1"));
}

TEST_F(DevicePagesTest, OutsideTextIsShownAsItIs) {
    // Looks like markup on purpose: a QLabel left on its default automatic format guesses from the
    // text whether it is rich text, and would render these tags instead of showing them.
    const std::string hostile = "<b>x</b><img src=x>";
    Device d;
    d.ip = "192.168.1.66";
    d.name = hostile;
    devices.addManaged(d);
    devices.setDiscovered({DiscoveredHost{"192.168.1.67", "", hostile, false}});

    MainWindow w(gateway, devices);
    w.select(SidebarID::managed("192.168.1.66"));
    EXPECT_EQ(w.windowTitle().toStdString(), hostile);
    EXPECT_EQ(w.managedPage()->header()->titleLabel()->text().toStdString(), hostile);
    // text() returns the raw string whatever the label's format is, so equal text does not prove
    // that tags are shown literally. The format has to be checked as well.
    EXPECT_EQ(w.managedPage()->header()->subtitleLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(rowFor(w.sidebar()->managedRows(), "192.168.1.66")->nameText().toStdString(), hostile);

    w.select(SidebarID::found("192.168.1.67"));
    EXPECT_EQ(w.foundPage()->header()->titleLabel()->text().toStdString(), hostile);
    EXPECT_EQ(rowFor(w.sidebar()->foundRows(), "192.168.1.67")->nameText().toStdString(), hostile);

    BypassConfirmSheet sheet(
        hostile, "Wi-Fi — «<i>net</i>»", [] {}, [] {});
    EXPECT_EQ(sheet.header()->subtitleLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(sheet.header()->subtitleLabel()->text().toStdString(), hostile + " · Wi-Fi — «<i>net</i>»");
    EXPECT_EQ(sheet.body()->textFormat(), Qt::PlainText);
    // The body puts the network title in straight quotes and turns the guillemets inside it into
    // straight quotes too. So «<i>net</i>» ends in two quotes in a row: one from the title's own
    // », one closing the whole title. The subtitle above keeps the guillemets.
    EXPECT_NE(sheet.body()->text().toStdString().find("<i>net</i>\"\" lets " + hostile + " route"),
              std::string::npos);
}

TEST_F(DevicePagesTest, ManagedPageShowsWhatTheDeviceHas) {
    // One page object is moved from device to device, so the checks also show that setDevice()
    // hides what the previous device had and this one lacks.
    ManagedDetailView page(gateway, devices);
    page.setDevice(device(kDesk));
    EXPECT_EQ(page.header()->pill()->text(), "Online");
    EXPECT_EQ(page.header()->subtitleLabel()->text(), "alice@192.168.1.20 · configured by app");
    EXPECT_TRUE(page.connection()->isVisibleTo(&page));
    EXPECT_FALSE(page.manualSection()->isVisibleTo(&page));
    EXPECT_EQ(page.publicLine()->text(), "203.0.113.9");
    EXPECT_TRUE(page.refreshButton()->isVisibleTo(&page)); // the gateway routes through the VPN
    EXPECT_TRUE(page.rerunButton()->isVisibleTo(&page));
    EXPECT_FALSE(page.connectButton()->isVisibleTo(&page));
    EXPECT_TRUE(page.usernameRow()->isVisibleTo(&page));
    EXPECT_EQ(page.thisComputerRow()->valueView()->text(), "3c:22:fb:10:20:30");
    // Compares the first 40 characters of the footer, up to and including the space after "app";
    // the rest of the text is left open.
    EXPECT_EQ(page.details()->footerLabel()->text().left(40), "This computer was configured by the app ");
    // The page is not given the device again here: the phase change by itself must hide the
    // button. The phase is then put back for the steps that follow.
    gateway.setPhase(GatewayModel::Phase::off);
    EXPECT_FALSE(page.refreshButton()->isVisibleTo(&page));
    gateway.setPhase(GatewayModel::Phase::vpn);

    // No login: the values to type by hand, no connection section, no username.
    page.setDevice(device(kPixel));
    EXPECT_EQ(page.header()->subtitleLabel()->text(), "192.168.1.31 · manual gateway");
    EXPECT_FALSE(page.connection()->isVisibleTo(&page));
    ASSERT_TRUE(page.manualSection()->isVisibleTo(&page));
    EXPECT_FALSE(page.usernameRow()->isVisibleTo(&page));
    EXPECT_EQ(page.thisComputerRow()->valueView()->text(), "unknown");
    std::optional<ManualGuideTarget> guide;
    page.setOffersGuide(true);
    QObject::connect(&page, &ManagedDetailView::guideRequested,
                     [&](const ManualGuideTarget &t) { guide = t; });
    page.manualSection()->guideButton()->click();
    // The request carries the address and the name of the device. If the signal had not come,
    // guide would be empty, and an empty optional is unequal to any value.
    EXPECT_EQ(guide, (ManualGuideTarget{kPixel, "Pixel 8"}));

    // Without LAN information there is nothing to type: the allowed networks follow the header.
    devices.setNet(Networks::NetworkSnapshot{});
    EXPECT_FALSE(page.manualSection()->isVisibleTo(&page));
    // Restores the sample networks, so the checks on the TV do not run without LAN information.
    devices.setNet(UiTest::sampleSnapshot());

    // The switched-off TV: "Off" whatever it answered; the switch turns it on through the model.
    page.setDevice(device(kTV));
    EXPECT_EQ(page.header()->pill()->text(), "Off");
    EXPECT_EQ(page.header()->icon()->tint().name, ColorName::secondaryLabel);
    Switch *via = page.viaThisComputer()->control();
    EXPECT_FALSE(via->isOn());
    via->flip();
    EXPECT_TRUE(device(kTV).enabled);

    // A failed setup shows under the header until a setup sheet of the device is open.
    devices.setActivity(kTV, DeviceActivity{SessionMode::setup, Phrase::verbatim("Permission denied"), true});
    page.setDevice(device(kTV));
    EXPECT_TRUE(page.lastResult()->isVisibleTo(&page));
    EXPECT_EQ(page.lastResult()->textLabel()->text(), "Failed to connect computer: Permission denied");

    // Removal asks the window.
    std::optional<Device> removing;
    QObject::connect(&page, &ManagedDetailView::removeRequested, [&](const Device &d) { removing = d; });
    // The page just emits a signal carrying the device; with no window connected here, the test's
    // own handler is what receives it.
    page.removeButton()->click();
    ASSERT_TRUE(removing.has_value());
    EXPECT_EQ(removing->ip, kTV);
}

TEST_F(DevicePagesTest, AllowingAPhysicalNetworkBehindTheVpnAsksFirst) {
    // Stands alone without a page around it, so after a change to the model the test passes the
    // changed device in again through setDevice().
    EgressSection section(devices, gateway);
    section.setDevice(device(kDesk));
    section.show();
    Switch *ethernet = section.networkSwitch("svc:enp3s0");
    ASSERT_NE(ethernet, nullptr);
    EXPECT_FALSE(section.sameAsThisComputerRow()->control()->isOn());
    EXPECT_TRUE(section.networkSwitch("vpn:work")->isOn());
    EXPECT_TRUE(section.routeLine()->isVisibleTo(&section));
    EXPECT_EQ(section.routeLine()->text(), "Currently routing via: \"Work VPN\".");

    // This computer leaves through the VPN: switching Ethernet on asks, and nothing is stored meanwhile.
    auto stored = [&] { return device(kDesk).egress; };
    const std::optional<Networks::EgressPolicy> vpnOnly = stored();
    QTest::mouseClick(ethernet, Qt::LeftButton);
    BypassConfirmSheet *sheet = section.confirmation();
    ASSERT_NE(sheet, nullptr);
    EXPECT_FALSE(ethernet->isOn());
    EXPECT_EQ(stored(), vpnOnly);
    // Return is Cancel: a stray key never lets the device past the VPN.
    QTest::keyClick(sheet, Qt::Key_Return);
    EXPECT_EQ(section.confirmation(), nullptr);
    EXPECT_EQ(stored(), vpnOnly);
    EXPECT_FALSE(ethernet->isOn());

    QTest::mouseClick(ethernet, Qt::LeftButton);
    ASSERT_NE(section.confirmation(), nullptr);
    section.confirmation()->allowButton()->click();
    // From here the switch is looked up again by its id and not reached through the earlier
    // pointer, so the test does not depend on the old row outliving setDevice().
    section.setDevice(device(kDesk));
    EXPECT_EQ(section.confirmation(), nullptr);
    ASSERT_TRUE(stored().has_value());
    EXPECT_TRUE(stored()->allows("svc:enp3s0"));
    EXPECT_TRUE(section.networkSwitch("svc:enp3s0")->isOn());

    // Desk has an SSH login: its check runs, and every switch waits for it.
    section.refresh();
    EXPECT_TRUE(section.verifyingLine()->isVisibleTo(&section));
    EXPECT_FALSE(section.networkSwitch("svc:wlp2s0")->isEnabled());
    EXPECT_FALSE(section.sameAsThisComputerRow()->control()->isEnabled());

    // Pixel has no login, so nothing is checked. Once its list bypasses, another physical network asks
    // nothing.
    Networks::EgressPolicy bypassing = *vpnOnly;
    bypassing.allowed.push_back(Networks::AllowedNet{"svc:enp3s0", "Ethernet", Networks::NetKind::physical});
    devices.setEgress(kPixel, bypassing);
    section.setDevice(device(kPixel));
    section.networkSwitch("svc:wlp2s0")->flip();
    section.setDevice(device(kPixel));
    EXPECT_EQ(section.confirmation(), nullptr);
    EXPECT_TRUE(device(kPixel).egress->allows("svc:wlp2s0"));
}

TEST_F(DevicePagesTest, SameAsThisComputerAndNetworksThisComputerLacks) {
    EgressSection section(devices, gateway);
    // An empty optional means the device follows this computer. The section then lists no networks
    // of its own, which is why networkSwitch() returns nullptr for Ethernet below.
    devices.setEgress(kPixel, std::nullopt);
    section.setDevice(device(kPixel));
    EXPECT_TRUE(section.sameAsThisComputerRow()->control()->isOn());
    EXPECT_EQ(section.networkSwitch("svc:enp3s0"), nullptr);
    EXPECT_EQ(section.section()->footerLabel()->text(),
              "Changes apply immediately on this computer's gateway without an admin password.");

    // Off: this computer's own network and every live VPN; never a confirmation.
    section.sameAsThisComputerRow()->control()->flip();
    section.setDevice(device(kPixel));
    ASSERT_TRUE(device(kPixel).egress.has_value());
    // Switching off turns the empty optional into a real policy, equal to the one the current
    // network snapshot proposes as a start.
    EXPECT_EQ(*device(kPixel).egress, devices.net().initialPolicy());
    EXPECT_EQ(section.confirmation(), nullptr);

    // A remembered network this computer lost stays on until switched off; switching it on does nothing.
    Networks::EgressPolicy withGone = *device(kPixel).egress;
    withGone.allowed.push_back(Networks::AllowedNet{"svc:gone", "Old Wi-Fi", Networks::NetKind::physical});
    devices.setEgress(kPixel, withGone);
    section.setDevice(device(kPixel));
    // Networks that are allowed but absent from this computer have a lookup of their own, apart
    // from networkSwitch().
    Switch *gone = section.missingSwitch("svc:gone");
    ASSERT_NE(gone, nullptr);
    EXPECT_TRUE(gone->isOn());
    // Switching off removes the entry from the policy. The row existed because of that entry, so
    // it disappears as well.
    gone->flip();
    section.setDevice(device(kPixel));
    EXPECT_FALSE(device(kPixel).egress->allows("svc:gone"));
    EXPECT_EQ(section.missingSwitch("svc:gone"), nullptr);

    // Every network off: an empty list, and the device cannot get out.
    section.networkSwitch("vpn:work")->flip();
    section.setDevice(device(kPixel));
    ASSERT_TRUE(device(kPixel).egress.has_value());
    EXPECT_TRUE(device(kPixel).egress->allowed.empty());
    EXPECT_TRUE(section.unavailableBanner()->isVisibleTo(&section));

    // On again: follows this computer.
    section.sameAsThisComputerRow()->control()->flip();
    EXPECT_FALSE(device(kPixel).egress.has_value());
}

TEST_F(DevicePagesTest, FoundPageOffersTheWayThatFitsTheHost) {
    MainWindow w(gateway, devices);
    // The same page serves every found host, so the pointer stays usable while the selection
    // changes.
    FoundDetailView *page = w.foundPage();

    w.select(SidebarID::found("192.168.1.1"));
    EXPECT_EQ(page->header()->pill()->text(), "Router");
    EXPECT_TRUE(page->problem()->isVisibleTo(page));
    EXPECT_EQ(page->problem()->textLabel()->text(),
              "This is your local network router and cannot be added as a client.");
    EXPECT_FALSE(page->setupSection()->isVisibleTo(page));

    w.select(SidebarID::found("192.168.1.50"));
    EXPECT_EQ(page->header()->pill()->text(), "Ready to connect");
    EXPECT_TRUE(page->connectButton()->isVisibleTo(page));
    EXPECT_TRUE(page->adoptButton()->isVisibleTo(page));
    EXPECT_FALSE(page->addAndGuideButton()->isVisibleTo(page));
    EXPECT_FALSE(page->manualSection()->isVisibleTo(page));
    page->adoptButton()->click();
    // The session need not exist as soon as click() returns, so the test waits for it. The check
    // is fatal because the next lines dereference the session.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return devices.session() != nullptr; }));
    EXPECT_EQ(devices.session()->mode(), SessionMode::adopt);
    EXPECT_EQ(devices.session()->name(), "nas");
    // Closes the session so that the next host starts without one open.
    devices.closeSession();

    // No SSH: add and open the guide; the window moves to the new device's page.
    w.select(SidebarID::found("192.168.1.77"));
    EXPECT_EQ(page->sshRow()->valueView()->text(), "Unavailable");
    EXPECT_EQ(page->thisComputerRow()->valueView()->text(), "unknown");
    EXPECT_TRUE(page->guideButton()->isVisibleTo(page));
    EXPECT_TRUE(page->manualSection()->isVisibleTo(page));
    // In a Qt button text "&&" shows as one ampersand; a single "&" would mark the next character
    // as a shortcut.
    EXPECT_EQ(page->addAndGuideButton()->text(), "Add && Open Guide…");
    page->addAndGuideButton()->click();
    EXPECT_EQ(w.selection(), SidebarID::managed("192.168.1.77"));
    // The scan gave this host no name, so the address is stored as the device's name and appears
    // as the title in the guide's target too.
    EXPECT_EQ(device("192.168.1.77").name, "192.168.1.77");
    EXPECT_EQ(w.manualGuide(), (ManualGuideTarget{"192.168.1.77", "192.168.1.77"}));
    w.setManualGuide(std::nullopt);

    // A host outside this computer's LAN cannot be added.
    devices.setDiscovered({DiscoveredHost{"10.9.9.9", "", "far", false}});
    w.select(SidebarID::found("10.9.9.9"));
    EXPECT_EQ(page->problem()->textLabel()->text(),
              "Address is outside this computer's local network (192.168.1.0/24).");
    EXPECT_FALSE(page->setupSection()->isVisibleTo(page));
}

TEST_F(DevicePagesTest, WindowWiresTheSwitchesAndSheetsToTheModel) {
    MainWindow w(gateway, devices);
    // All computers off and on again through the This Computer page.
    w.thisComputerPage()->allComputers()->control()->flip();
    for (const Device &d : devices.managed())
        EXPECT_FALSE(d.enabled) << d.ip;
    w.thisComputerPage()->allComputers()->control()->flip();
    for (const Device &d : devices.managed())
        EXPECT_TRUE(d.enabled) << d.ip;

    // The removal sheet opens for the device; clearing the request closes it.
    w.select(SidebarID::managed(kPixel));
    EXPECT_EQ(w.detail()->currentWidget(), static_cast<QWidget *>(w.managedPage()));
    // Clicking records a request in the window, and the sheet follows that request. Nothing is
    // removed from the model by this click.
    w.managedPage()->removeButton()->click();
    ASSERT_TRUE(w.removing().has_value());
    EXPECT_EQ(w.removing()->ip, kPixel);
    EXPECT_NE(w.deviceSheets()->removeSheet(), nullptr);
    w.askRemove(std::nullopt);
    EXPECT_EQ(w.deviceSheets()->removeSheet(), nullptr);

    // A notice of the model is pinned under the sidebar's list.
    devices.setNotice(Phrase::verbatim("Could not save the device list."));
    EXPECT_TRUE(w.sidebar()->notice()->isVisibleTo(w.sidebar()));
    devices.setNotice(std::nullopt);
    EXPECT_FALSE(w.sidebar()->notice()->isVisibleTo(w.sidebar()));
}

TEST_F(DevicePagesTest, LanguageChangeReachesTheDevicePagesAndRows) {
    MainWindow w(gateway, devices);
    w.show();
    w.select(SidebarID::managed(kDesk));
    ManagedDetailView *page = w.managedPage();
    // Keeps the English texts to compare against. The checks for Russian ask just for a
    // difference, so the test need not know the translations.
    QString caption = page->viaThisComputer()->captionLabel()->text();
    QString allowed = page->egress()->section()->titleLabel()->text();
    QString unnamed = rowFor(w.sidebar()->foundRows(), "192.168.1.77")->nameText();
    LanguageManager::shared().setLanguage(AppLanguage::ru);
    EXPECT_NE(page->viaThisComputer()->captionLabel()->text(), caption);
    EXPECT_NE(page->egress()->section()->titleLabel()->text(), allowed);
    EXPECT_NE(rowFor(w.sidebar()->foundRows(), "192.168.1.77")->nameText(), unnamed);
    EXPECT_NE(page->removeButton()->text(), "Remove from List…");
    // A page hidden behind another catches up when shown.
    w.select(SidebarID::found("192.168.1.50"));
    // The managed page is behind the found page at this moment, so its caption can be checked only
    // after it is selected again.
    LanguageManager::shared().setLanguage(AppLanguage::en);
    w.select(SidebarID::managed(kDesk));
    EXPECT_EQ(page->viaThisComputer()->captionLabel()->text(), caption);
}

TEST_F(DevicePagesTest, SwitchingOffANetworkThisComputerLacksOnTheWindowsPage) {
    // The switch's own row goes away while the switch reports the change.
    Networks::EgressPolicy withGone = *device(kDesk).egress;
    withGone.allowed.push_back(Networks::AllowedNet{"svc:gone", "Old Wi-Fi", Networks::NetKind::physical});
    // Written through the store and saved before the window is built, so the page meets the lost
    // network the first time it shows Desk.
    devices.store().setEgress(kDesk, withGone);
    devices.persist();
    MainWindow w(gateway, devices);
    w.show();
    w.select(SidebarID::managed(kDesk));
    Switch *gone = w.managedPage()->egress()->missingSwitch("svc:gone");
    ASSERT_NE(gone, nullptr);
    // A real mouse click, unlike the flip() calls elsewhere: the switch is still handling the
    // mouse event when the model drops the network and the row goes, so neither may be destroyed
    // before that handling returns.
    QTest::mouseClick(gone, Qt::LeftButton);
    // Lets work posted to the event loop, such as a deferred deletion, take place before the
    // result is checked.
    TestSupport::runEventsFor(std::chrono::milliseconds(20));
    EXPECT_FALSE(device(kDesk).egress->allows("svc:gone"));
    EXPECT_EQ(w.managedPage()->egress()->missingSwitch("svc:gone"), nullptr);
}
