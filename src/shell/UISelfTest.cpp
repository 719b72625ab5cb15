/*
 * Renders fixed application views offscreen into PNG files, in two modes. The self-test sets up a
 * light run, publishes a household of fixtures and lets SelfTestRenders build, capture and report
 * one view after another through render. The documentation mode sets up a dark run and passes its
 * pictures through captureDark, which also tints the switches, and then through DocCard for the
 * surrounding canvas. In both modes the RenderRun comes first and owns the models the views read,
 * and a failed capture or write turns into a non-zero result.
 */
#include "shell/UISelfTest.h"

#include "devices/SelfTestReport.h"
#include "foundation/Localization.h"
#include "models/DevicesModel.h"
#include "models/SetupSession.h"
#include "shell/DocCard.h"
#include "shell/DocWindow.h"
#include "shell/MenuBarPopoverView.h"
#include "shell/MenuBarStatus.h"
#include "shell/RenderFixtures.h"
#include "shell/RenderRun.h"
#include "shell/SwitchTint.h"
#include "ui/FoundDetailView.h"
#include "ui/MainWindow.h"
#include "ui/ManagedDetailView.h"
#include "ui/NetworkViews.h"
#include "ui/Offscreen.h"
#include "ui/SetupSheet.h"
#include "ui/Sheet.h"
#include "ui/ThisComputerDetailView.h"

#include <QImage>
#include <QLayout>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

namespace UISelfTest {

namespace {

using namespace std::chrono_literals;
using Stage = SetupSession::Stage;

// How long each window is left to lay out and draw before it is captured.
constexpr auto kSelfTestSettle = 400ms;
// The documentation captures settle twice, once before and once after the layout is activated
// again; see captureDark.
constexpr auto kDocsFirstSettle = 350ms;
constexpr auto kDocsSecondSettle = 250ms;
constexpr auto kPanelFirstSettle = 300ms;
constexpr auto kPanelSecondSettle = 200ms;
constexpr double kPanelGrey = 0.145;
constexpr double kDocsPixelRatio = 2.0;

// Exclusive bounds in points: a view exactly 100 wide or 50 high is still rejected by render.
constexpr int kMinWidth = 100;
constexpr int kMinHeight = 50;

const QSize kMainFrame(960, 640);
const QSize kDevicePageFrame(640, 900);
const QSize kShortPageFrame(640, 420);
const QSize kOverviewFrame(940, 590);
const QSize kDeviceRoutingFrame(940, 598);

// The addresses are keys into the fixture data: they must match the published hosts and devices,
// or the lookups below find nothing.
constexpr const char *kFoundIP = "192.168.1.131";
constexpr const char *kDisabledIP = "192.168.1.120";
constexpr const char *kDocsDeviceIP = "192.168.1.105";
constexpr const char *kSignedInWithKey = "Signed in with SSH key — no password needed.";

std::string pathIn(const std::string &outDir, const std::string &file) {
    return (std::filesystem::path(outDir) / file).string();
}

bool save(const QImage &image, const std::string &path) {
    // A null image, as an empty capture gives, counts as a failure before any file is touched.
    return !image.isNull() && image.save(QString::fromStdString(path), "PNG");
}

// Shows the view off every screen at its size and lets the event loop lay it out and draw it.
void present(QWidget &view, QSize size, std::chrono::milliseconds settle) {
    view.resize(size);
    // Must be set before show(), which would otherwise put the window on the screen. The widget
    // still counts as shown, so layout and painting run as usual.
    view.setAttribute(Qt::WA_DontShowOnScreen, true);
    view.show();
    RenderRun::spin(settle);
}

// One configured state of the remote setup sheet.
struct SheetCase {
    // Serves both as the name in the report and, with \".png\" added, as the file name, so it must
    // be unique among the renders.
    const char *name;
    SessionMode mode;
    // Puts a fresh session into the wanted state; sheet() calls it before the view is built on
    // that session.
    std::function<void(SetupSession &)> configure;
};

// Builds the cases in the order they are rendered. The long texts are captured by value because
// the functions run after this one has returned, when its local strings are gone.
std::vector<SheetCase> sheetCases() {
    const std::string failed = "Connection via this computer could not be confirmed: failed to apply network "
                               "settings on the remote computer. Original settings were restored.";
    const std::string failedSteps =
        "Installing setup tool: Incorrect sudo password on the remote computer. Enter the remote user "
        "password, not this computer's password; check keyboard layout and Caps Lock.\n"
        "Computer output (exit 1): sudo: 1 incorrect password attempt";
    return {
        {"sheet-credentials", SessionMode::setup,
         [](SetupSession &s) {
             s.setStage(Stage::credentials);
             s.setError(Phrase::verbatim("Incorrect SSH username or password."));
             s.setNeedsPassword(true);
         }},
        {"sheet-review", SessionMode::setup,
         [](SetupSession &s) {
             s.setStage(Stage::review);
             s.setInfo(RenderFixtures::preflight());
             s.setNeedsPassword(false);
             s.setAuthHint(std::string(kSignedInWithKey));
         }},
        {"sheet-running", SessionMode::setup,
         [](SetupSession &s) {
             s.setStage(Stage::running);
             s.setSteps(RenderFixtures::numberedSteps());
             s.setNeedsPassword(true);
         }},
        {"sheet-failed", SessionMode::setup,
         [failed](SetupSession &s) {
             s.setStage(Stage::failed);
             s.setError(Phrase::verbatim(failed));
             s.setNeedsPassword(true);
         }},
        {"sheet-failed-steps", SessionMode::setup,
         [failedSteps](SetupSession &s) {
             s.setStage(Stage::failed);
             s.setSteps(RenderFixtures::setupSteps());
             s.setError(Phrase::verbatim(failedSteps));
             s.setCanRetryWithPassword(true);
             s.setNeedsPassword(true);
         }},
        {"sheet-review-gateway-off", SessionMode::setup,
         [](SetupSession &s) {
             s.setStage(Stage::review);
             s.setInfo(RenderFixtures::preflight());
             // The text is given as a function that calls loc, unlike the verbatim errors of the
             // other cases, which are fixed strings.
             s.setError(Phrase::said([] {
                 return loc("devices.errorGatewayOff",
                            "Gateway on this computer is currently off. Turn it on (button below or the "
                            "switch under \"This Computer\"), then click \"Connect\" again — otherwise "
                            "setup will roll back.");
             }));
             s.setGatewayOff(true);
             s.setNeedsPassword(false);
             s.setAuthHint(std::string(kSignedInWithKey));
         }},
        {"sheet-rollback", SessionMode::rollback, [](SetupSession &s) { s.setNeedsPassword(true); }},
        {"sheet-adopt", SessionMode::adopt, [](SetupSession &s) { s.setNeedsPassword(true); }},
    };
}

// The thirteen renders of the self-test, in order, each reported as it ends.
class SelfTestRenders {
public:
    // Keeps a reference to the run, which must therefore outlive this object; the folder path is
    // its own copy.
    SelfTestRenders(RenderRun &run, std::string outDir) : run_(run), outDir_(std::move(outDir)) {}

    bool allPassed() const { return report_.failures() == 0; }

    // Draws five single views and then the eight sheet cases. Each view lives in a block of its
    // own, so it is destroyed before the next one is built and no earlier window remains during a
    // later capture.
    void all() {
        GatewayModel &gateway = run_.gateway();
        DevicesModel &devices = run_.devices();
        {
            MainWindow window(gateway, devices);
            r("main", &window, kMainFrame);
        }
        {
            // The pointer is null when the household has no such device. The page is built either
            // way, but r() then gets no view and records a failure under the same name, so the
            // report keeps its full set of lines.
            const Device *lab2 = devices.device(kDisabledIP);
            ManagedDetailView page(gateway, devices);
            if (lab2) {
                page.setDevice(*lab2);
            }
            r("detail-device", lab2 ? &page : nullptr, kDevicePageFrame);
        }
        {
            std::optional<DiscoveredHost> host = found(kFoundIP);
            FoundDetailView page(devices);
            if (host)
                page.setHost(*host);
            r("detail-found", host ? &page : nullptr, kShortPageFrame);
        }
        {
            BypassConfirmSheet sheet(
                "lab2", "Wi-Fi — «HomeNet»", [] {}, [] {});
            // No frame is given, so render asks the sheet for its own fitting size. The two empty
            // callbacks stand for the buttons, which nobody presses here.
            r("sheet-bypass-confirm", &sheet, std::nullopt);
        }
        {
            EmptyDetailView page;
            // Takes the scanning state from the model, so the empty page agrees with the rest of
            // the run.
            page.setScanning(devices.scanning());
            r("detail-empty", &page, kShortPageFrame);
        }
        for (const SheetCase &c : sheetCases())
            sheet(c);
    }

private:
    // Renders the view (none: the fixtures could not make it) and prints its line.
    void r(const std::string &name, QWidget *view, std::optional<QSize> frame) {
        // The null check comes first, so render is reached only with a real view. The outcome is
        // recorded in both cases, which is what allPassed() counts.
        bool ok = view && render(*view, frame, pathIn(outDir_, name + ".png"));
        report_.check(name, ok);
    }

    void sheet(const SheetCase &c) {
        // The devices model is the session's owner only so that it answers from the fixtures (this
        // computer's address on the LAN, the status path in the run's folder); nothing is published.
        SetupSession session(c.mode, kFoundIP, "bob", "new-laptop", std::nullopt, {}, &run_.devices());
        // The state is complete before the view is constructed, so the sheet is laid out from it
        // at once. The session is declared before the view and so is destroyed after it, which
        // matters because the view is built on a reference to it.
        c.configure(session);
        session.setDidProbe(true);
        SetupSheet view(session);
        // Fixes the details as closed for each case, so the height of the sheet depends on the
        // session's state alone.
        view.setShowDetails(false);
        r(c.name, &view, std::nullopt);
    }

    std::optional<DiscoveredHost> found(const std::string &ip) const {
        // Returns a copy of the first match, so the caller holds the host independently of the
        // model's list; an unknown address gives none.
        for (const DiscoveredHost &h : run_.devices().discoveredUnmanaged())
            if (h.ip == ip)
                return h;
        return std::nullopt;
    }

    RenderRun &run_;
    std::string outDir_;
    SelfTestReport report_{"self-test-ui"};
};

} // namespace

QSize fittingSize(QWidget &view) {
    // A sheet works out its own size, so it is asked first. For other views a pending layout is
    // activated, since the size hint could otherwise still describe the contents before their last
    // change.
    if (auto *sheet = qobject_cast<Sheet *>(&view))
        return sheet->fittingSize();
    if (QLayout *layout = view.layout())
        layout->activate();
    return view.sizeHint();
}

bool render(QWidget &view, std::optional<QSize> frame, const std::string &path) {
    // A given frame is used as it stands, so 640 x 420 passes the check below, while a view
    // without contents usually has an invalid or tiny hint and is refused before it is shown.
    const QSize size = frame ? *frame : fittingSize(view);
    if (size.width() <= kMinWidth || size.height() <= kMinHeight)
        return false;
    present(view, size, kSelfTestSettle);
    // The ratio the platform gives the window: one pixel per point, as the run fixed it.
    QImage image = Offscreen::grab(view, view.devicePixelRatioF(), size);
    // Hidden again even when saving fails afterwards, so the view does not stay open behind the
    // next capture.
    view.hide();
    return save(image, path);
}

namespace {

// Lays the view out at `size`, lets it settle twice (a layout pass may change what the second one
// draws), captures it at two pixels per point with its switches tinted, and hides it again.
QImage captureDark(QWidget &view, QSize size, std::chrono::milliseconds first,
                   std::chrono::milliseconds second) {
    present(view, size, first);
    if (QLayout *layout = view.layout())
        layout->activate();
    RenderRun::spin(second);
    // Uses the size the view really has, which can differ from the one asked for when its minimum
    // size is larger.
    QImage shot = Offscreen::grab(view, kDocsPixelRatio, view.size());
    // Has to happen before hide(): the tint skips switches under a hidden widget, the view itself
    // included, so after hiding no switch would be painted. The shot has two pixels per point,
    // while the tracks are measured in points.
    SwitchTint::tintActiveSwitches(view, shot);
    view.hide();
    return shot;
}

} // namespace

bool renderDarkWindow(QWidget &window, QSize size, const std::string &path) {
    // Capture, card and file form one chain; an image that ends up null makes save return false,
    // which the caller reports as a failed file.
    return save(DocCard::compose(captureDark(window, size, kDocsFirstSettle, kDocsSecondSettle)), path);
}

bool renderDarkPopover(GatewayModel &model, DevicesModel &devices, const std::string &path) {
    MenuBarPopoverView panel(model, devices);
    QPalette palette = panel.palette();
    // Gives the panel a fixed dark grey background, set before the size is asked for and the
    // capture is made. The change is made on a copy of the panel's palette, so its other colours
    // stay.
    palette.setColor(QPalette::Window, QColor::fromRgbF(kPanelGrey, kPanelGrey, kPanelGrey));
    panel.setPalette(palette);
    // The width is fixed and the height follows the contents, so the picture grows with the number
    // of rows the models supply.
    QImage shot = captureDark(panel, QSize(MenuBarPopoverView::kWidth, panel.sizeHint().height()),
                              kPanelFirstSettle, kPanelSecondSettle);
    // The icon's state comes from the same two models as the panel, so the strip above it cannot
    // show a different status from the panel below.
    const MenuBarIconState state = MenuBarStatus::iconState(model.phase(), devices.anyEnabled(),
                                                            model.vpnExpected(), model.leftBehind());
    return save(DocCard::composePanel(shot, state), path);
}

int run(const std::string &outDir) {
    return run(outDir, RenderFixtures::selfTest());
}

int run(const std::string &outDir, const RenderFixtures::Household &household) {
    RenderRun run("cv-ui-", Scheme::light, 1.0);
    RenderRun::makeOutputFolder(outDir);
    RenderFixtures::publish(run.devices(), household);
    // Done after publishing, because the device is found by its address; it gives the self-test a
    // computer that is switched off, the one detail-device shows.
    run.devices().setEnabled(kDisabledIP, false);
    SelfTestRenders renders(run, outDir);
    renders.all();
    return renders.allPassed() ? 0 : 1;
}

int renderDocs(const std::string &outDir) {
    // Made before any widget, since widgets need the application object to exist. The ratio is the
    // one captureDark grabs with.
    RenderRun run("corvane-docs-", Scheme::dark, kDocsPixelRatio);
    RenderRun::makeOutputFolder(outDir);
    GatewayModel &gateway = run.gateway();
    DevicesModel &devices = run.devices();
    // The gateway and the devices are filled before the first page is built, because the pages
    // below read their values while they are being set up.
    RenderFixtures::setDocsGateway(gateway);
    RenderFixtures::Household household = RenderFixtures::docs();
    RenderFixtures::publish(devices, household);

    SelfTestReport report("render-docs");
    {
        auto *page = new ThisComputerDetailView(gateway);
        page->setDevices(devices.anyEnabled(), !devices.managed().empty());
        page->setSnapshot(devices.net());
        DocSplitWindow window(gateway, devices, SidebarID::thisComputer(),
                              loc("common.thisMac", "This Computer"), false, page);
        const char *file = "overview-dark.png";
        // The file name is also the report's label, so a failed line names the picture that is
        // missing.
        report.check(file, renderDarkWindow(window, kOverviewFrame, pathIn(outDir, file)));
    }
    {
        auto *page = new ManagedDetailView(gateway, devices);
        // The record as the fixture gives it, not as the model stored it.
        for (const Device &d : household.managed)
            if (d.ip == kDocsDeviceIP)
                page->setDevice(d);
        DocSplitWindow window(gateway, devices, SidebarID::managed(kDocsDeviceIP), "ubuntu-workstation", true,
                              page);
        const char *file = "device-routing-dark.png";
        report.check(file, renderDarkWindow(window, kDeviceRoutingFrame, pathIn(outDir, file)));
    }
    const char *file = "menubar-dark.png";
    // Comes after both window blocks have closed, so only the models are shared with the earlier
    // pictures.
    report.check(file, renderDarkPopover(gateway, devices, pathIn(outDir, file)));
    return report.failures() == 0 ? 0 : 1;
}

} // namespace UISelfTest
