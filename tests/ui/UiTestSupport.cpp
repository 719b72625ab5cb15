// The test process's widget application.
#include "UiTestSupport.h"

#include "platform/UserDefaults.h"
#include "ui/FocusOrder.h"
#include "ui/SidebarView.h"
#include "ui/Theme.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>

#include "foundation/Localization.h"
#include "gateway/LaunchCommand.h"
#include "ui/Animations.h"
#include "ui/Theme.h"

#include "support/FixtureFiles.h"

#include <climits>
#include <cstdlib>
#include <filesystem>

// Sets up the process-wide application and the models that window tests draw from, then inspects
// the widgets that result. The application has to exist before any widget is built, and its name
// is taken from the first call only, because the static storage behind argv is filled once. A test
// gateway writes its files first and builds its model on them; a test devices model is then
// layered on that gateway and on LAN answers held in the same object. The service callbacks keep a
// pointer to those answers, so they must stay in place while the model lives. The widget checks
// walk the tree below a root and judge sizes as laid out at that moment.
void UiTest::startApplication(const char *name) {
    static int argc = 1;
    // QApplication keeps references to argc and argv for its whole life, so all three are static
    // instead of locals of this call.
    static std::string stored = name;
    static char *argv[] = {stored.data(), nullptr};
    // A second call reuses the running application, since Qt allows one per process. It is never
    // deleted here and lasts until the process ends.
    if (!QApplication::instance())
        new QApplication(argc, argv);
    // Runs on every call, even when the application already exists. This overload of current_path
    // throws when the folder is missing, so a wrong resources path shows up here and not as
    // untranslated text later.
    std::filesystem::current_path(std::filesystem::path(CORVANE_RESOURCES_DIR).parent_path());
    LanguageStore::resetForTesting();
    LanguageStore::overrideResolved(ResolvedLanguage::en);
}

void UiTest::startOffscreenApplication() {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Qt picks its platform plugin while QApplication is constructed, so the variable above has to
    // be set before this call.
    startApplication("ui-test");
    Animations::setEnabled(false);
    // Needs qApp, hence after startApplication.
    Theme::install(*qApp, Scheme::light);
}

// Each callback answers at once with a finished future, so nothing waits on a thread or a socket.
// They capture this, so the returned services must not outlive this object, and changes a test
// makes to its fields later show up in the next answer.
DevicesServices UiTest::StandInLan::services() {
    DevicesServices s;
    s.ping = [this](const std::vector<std::string> &ips) {
        QList<PingAnswer> answers;
        for (const std::string &ip : ips) {
            auto found = pingAnswers.find(ip);
            // One answer per address, in the order asked. With only .20 mapped to true, asking for
            // .20 and .31 gives true, then false; the end check comes first so a missing entry is
            // never dereferenced.
            answers.push_back(PingAnswer{ip, found != pingAnswers.end() && found->second});
        }
        // The explicit element type makes each list entry a result of its own in the future, not
        // one result that is a list.
        return QtFuture::makeReadyFuture<PingAnswer>(answers);
    };
    s.fetchPublicIP = [this](const std::string &, const std::string &host) {
        // Only the second argument is recorded, in call order and with repeats, so a test can
        // count the probes per host.
        probed.push_back(host);
        return QtFuture::makeReadyFuture(PublicIP::Probe::ofAddress("203.0.113.9"));
    };
    s.snapshot = [this] { return QtFuture::makeReadyFuture(snapshot); };
    s.scan = [this](const std::map<std::string, std::string> &, const Networks::NetworkSnapshot &) {
        return QtFuture::makeReadyFuture(hosts);
    };
    s.interfaces = [] { return std::vector<Networks::Iface>{}; };
    // The same address that sampleSnapshot gives to enp3s0, so the two descriptions of this
    // computer agree.
    s.ownAddresses = [] { return std::set<std::string>{"192.168.1.10"}; };
    s.resolveLogins = [](const std::string &, const std::optional<std::string> &,
                         const std::optional<std::string> &, const std::vector<Device> &,
                         const KnownUsers &) { return std::vector<std::string>{}; };
    return s;
}

// The temporary folder is a member declared before the model, so it exists before the paths are
// built and is removed after the model is gone.
UiTest::TestGateway::TestGateway(Prompt prompt) {
    GatewaySettings settings;
    settings.runDir = dir.str("run");
    settings.statusPath = dir.str("run/status");
    settings.logPath = dir.str("corvane.log");
    // This program always exits with a failure, so without the scripts below a prompt could only
    // be declined.
    settings.promptProgram = {"/bin/false"};
    if (prompt != Prompt::none) {
        std::string script = dir.str("gateway-core.sh");
        TestSupport::writeFile(script, "#!/bin/sh\nexit 0\n");
        settings.scriptPath = script;
        // Hashed after the file is written, so the recorded value matches what is on disk; the
        // reader below follows the same order. Editing either file later makes the recorded hash
        // stale.
        settings.recordedScriptHash = LaunchCommand::scriptHash(script).value_or("");
        std::string reader = dir.str("gateway-events");
        TestSupport::writeFile(reader, "#!/bin/sh\nexit 0\n");
        settings.readerPath = reader;
        settings.recordedReaderHash = LaunchCommand::scriptHash(reader).value_or("");
        std::string promptProgram = dir.str("prompt.sh");
        // Prompt::standIn keeps this value: a plain failure, which counts as declining.
        std::string code = "1";
        if (prompt == Prompt::otherUsersGateway)
            code = std::to_string(LaunchCommand::kExitOtherUsersGateway);
        else if (prompt == Prompt::accepts)
            code = "0";
        // Appending leaves one line for each request, so two turn-ons give two lines. The quotes
        // around the path keep a folder name with spaces in one piece.
        TestSupport::writeFile(promptProgram,
                               "#!/bin/sh\necho asked >> '" + promptLog() + "'\nexit " + code + "\n");
        // The prompt is run as a program by its path, which needs the execute bit.
        std::filesystem::permissions(promptProgram, std::filesystem::perms::owner_all);
        settings.promptProgram = {promptProgram};
    }
    model = std::make_unique<GatewayModel>(dir.str("base"), settings);
}

// Members are built in declaration order: gateway, LAN answers, then the model in the body. The
// services come from the member and not from the argument, which is gone once the constructor
// returns.
UiTest::TestDevices::TestDevices(bool passive, Prompt prompt, StandInLan answers)
    : gw(prompt), lan(std::move(answers)) {
    DevicesTiming timing;
    // An hour is far longer than a test, so the periodic rounds do not fire and disturb what a
    // test has set.
    timing.pingInterval = std::chrono::hours(1);
    timing.publicInterval = std::chrono::hours(1);
    model = std::make_unique<DevicesModel>(gw.model.get(), passive, lan.services(), timing);
}

UiTest::TestDevices::~TestDevices() {
    // The model goes first, while the gateway and the LAN answers it points to still exist.
    model.reset();
}

void UiTest::TestDevices::add(const std::string &ip, const std::string &name, const std::string &user,
                              bool enabled) {
    // Fields not named here keep their defaults; populate fills its own Device where it needs a
    // MAC address or an egress policy.
    Device d;
    d.ip = ip;
    d.name = name;
    d.user = user;
    d.enabled = enabled;
    model->addManaged(d);
}

Networks::NetworkSnapshot UiTest::sampleSnapshot() {
    using Networks::ThisComputerNetwork;
    Networks::NetworkSnapshot s;
    s.loaded = true;
    // The conversions are dereferenced unchecked because both literals are valid dotted addresses.
    Networks::LANSubnet lan{"enp3s0", "192.168.1.10", *Networks::toInt("192.168.1.0"),
                            *Networks::toInt("255.255.255.0")};
    s.lans = {lan};
    s.primary = lan;
    s.router = "192.168.1.1";
    // Has to name the interface of the VPN entry below, which is also marked as carrying this
    // computer's traffic.
    s.thisComputerEgressIface = "wg0";
    ThisComputerNetwork eth;
    eth.id = "svc:enp3s0";
    eth.iface = "enp3s0";
    eth.name = "Ethernet";
    eth.up = true;
    eth.ip = "192.168.1.10";
    eth.gateway = "192.168.1.1";
    eth.isLAN = true;
    // Neither up nor an address is set: it has a network name but is not connected.
    ThisComputerNetwork wifi;
    wifi.id = "svc:wlp2s0";
    wifi.iface = "wlp2s0";
    wifi.name = "Wi-Fi";
    wifi.ssid = "HomeNet";
    ThisComputerNetwork vpn;
    // The policy for Desk in populate refers to the VPN by this id, so the two must change
    // together.
    vpn.id = "vpn:work";
    vpn.iface = "wg0";
    vpn.name = "Work VPN";
    vpn.kind = Networks::NetKind::vpn;
    vpn.up = true;
    vpn.carriesThisComputer = true;
    vpn.hasDefault = true;
    s.networks = {eth, wifi, vpn};
    return s;
}

void UiTest::populate(TestDevices &td) {
    DevicesModel &devices = td.devices();
    GatewayModel &gateway = td.gateway();
    devices.setNet(sampleSnapshot());
    Device desk;
    desk.ip = "192.168.1.20";
    desk.name = "Desk";
    desk.user = "alice";
    desk.mac = "3c:22:fb:10:20:30";
    desk.viaApp = true;
    Networks::EgressPolicy vpnOnly;
    vpnOnly.allowed = {Networks::AllowedNet{"vpn:work", "Work VPN", Networks::NetKind::vpn}};
    desk.egress = vpnOnly;
    devices.addManaged(desk);
    td.add("192.168.1.31", "Pixel 8");
    td.add("192.168.1.40", "Living Room Apple TV", {}, false);
    devices.setState("192.168.1.20", DeviceState{true, PublicIPView::ofValue("203.0.113.9")});
    // Online, but with no public address known, unlike Desk above.
    devices.setState("192.168.1.31", DeviceState{true, PublicIPView{}});
    devices.setState("192.168.1.40", DeviceState{false, PublicIPView{}});
    // Desk is both managed and found by the scan, while the Apple TV is managed only, so both
    // overlaps are covered.
    devices.setDiscovered({DiscoveredHost{"192.168.1.1", "a4:2b:b0:00:00:01", "router.lan", false},
                           DiscoveredHost{"192.168.1.20", "3c:22:fb:10:20:30", "desk", true},
                           DiscoveredHost{"192.168.1.50", "00:11:32:aa:bb:cc", "nas", true},
                           DiscoveredHost{"192.168.1.77", "", std::nullopt, false}});
    gateway.setPhase(GatewayModel::Phase::vpn);
    gateway.setVpn(true);
    gateway.setEgress("wg0");
    gateway.setNatIfs("wg0 enp3s0");
    // Desk is tied to the VPN interface and the Pixel follows the general route; the switched-off
    // Apple TV has no entry.
    gateway.setAllow({{"192.168.1.20", "wg0"}, {"192.168.1.31", "follow"}});
}

std::vector<std::string> UiTest::clippedTexts(QWidget &root) {
    std::vector<std::string> clipped;
    auto note = [&clipped](const QWidget *w, const QString &text, const char *why) {
        clipped.push_back(std::string(w->metaObject()->className()) + " '" + text.left(60).toStdString() +
                          "': " + why);
    };
    for (QWidget *w : root.findChildren<QWidget *>()) {
        // isVisibleTo asks whether the widget would show if root did, so pages hidden in a stack
        // are skipped even when root itself is not on screen.
        if (!w->isVisibleTo(&root) || w->width() <= 0)
            continue;
        if (auto *label = qobject_cast<QLabel *>(w)) {
            if (label->text().isEmpty())
                continue;
            // The area inside the margins. A label 20 high with margins of 3 leaves 14; adding the
            // top margin and 1 allows a font height of 18, and 19 is reported.
            QRect room = label->contentsRect();
            if (label->wordWrap()) {
                // A label capped to a few lines of its own (release notes) is cut by design.
                bool capped = label->maximumHeight() < QWIDGETSIZE_MAX;
                // One pixel of rounding is tolerated: a label 40 high that needs 41 passes, one
                // that needs 42 is reported.
                if (!capped && label->heightForWidth(label->width()) > label->height() + 1)
                    note(label, label->text(), "needs more lines than it shows");
            } else if (label->sizeHint().width() > label->width() + 1 ||
                       label->fontMetrics().height() > room.height() + label->contentsMargins().top() + 1) {
                note(label, label->text(), "wider or taller than its room");
            }
        } else if (auto *button = qobject_cast<QAbstractButton *>(w)) {
            if (!button->text().isEmpty() && button->sizeHint().width() > button->width() + 1)
                note(button, button->text(), "title wider than the button");
        } else if (auto *scroll = qobject_cast<QAbstractScrollArea *>(w)) {
            // Null for scroll areas of other kinds, such as item views, which have no single
            // content widget to measure and are skipped.
            auto *area = qobject_cast<QScrollArea *>(scroll);
            if (area && area->widget() && !scroll->verticalScrollBar()->isVisible() &&
                area->widget()->height() > scroll->viewport()->height() + 1)
                note(scroll, "scroll area", "content taller than its view, without a scroll bar");
            // Laid out wider than the view (a text that would not wrap): cut at the right edge.
            if (area && area->widget() && !scroll->horizontalScrollBar()->isVisible() &&
                area->widget()->width() > scroll->viewport()->width() + 1)
                note(scroll, "scroll area", "content wider than its view, without a scroll bar");
        }
    }
    return clipped;
}

void UiTest::leaveServiceBehind(TestGateway &gw) {
    // The pid lies far above the highest one Linux hands out, so no running process can match it.
    // The app pid is this test process, which makes the leftover status belong to this app.
    TestSupport::writeFile(gw.dir.str("run/status"),
                           "mode=blocked\npid=" + std::to_string(INT32_MAX - 1) +
                               "\nvpn_expected=1\napp_pid=" + std::to_string(::getpid()) + "\n");
    gw.model->refreshStatus();
}

QAbstractButton *UiTest::tabStopNamed(QWidget &root, const QString &name) {
    // Compares the accessible name set on the widget, not its title, so a button that has only a
    // text is not found. With duplicates the first in reading order wins, and no match gives null.
    for (QWidget *w : FocusOrder::readingOrder(root))
        if (auto *button = qobject_cast<QAbstractButton *>(w);
            button && FocusOrder::isTabStop(*button) && button->accessibleName() == name)
            return button;
    return nullptr;
}

std::vector<std::string> UiTest::unnamedControls(QWidget &root) {
    std::vector<std::string> unnamed;
    for (QWidget *w : root.findChildren<QWidget *>()) {
        // Switch is matched by its class name, as it need not be a QAbstractButton.
        bool control = qobject_cast<QAbstractButton *>(w) || w->inherits("Switch");
        if (!control || !w->isVisibleTo(&root))
            continue;
        // Asks the accessibility interface, which falls back to a button's text, so a titled
        // button counts as named without an explicit name. A control with no interface at all is
        // reported too.
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(w);
        if (!iface || iface->text(QAccessible::Name).isEmpty())
            unnamed.push_back(std::string(w->metaObject()->className()) + " at " + std::to_string(w->x()) +
                              "," + std::to_string(w->y()) + " in " +
                              w->parentWidget()->metaObject()->className());
    }
    return unnamed;
}

void UiTest::freshWindowState() {
    // Windows read these keys while being built, so this has to run before the window is created.
    UserDefaults::remove("sidebar.selection");
    UserDefaults::remove(SidebarView::kManagedExpandedKey);
    UserDefaults::remove(SidebarView::kOthersExpandedKey);
    Theme::force(Scheme::light);
}
