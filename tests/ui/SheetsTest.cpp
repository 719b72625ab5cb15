// The device sheets offscreen on a devices model with stand-in tools and a stand-in SSH client: closing
// rules of the setup sheet, the removal sheet's keys and footers, the add sheet's checks and automatic
// filling, and renders of every stage in light and dark.
#include "foundation/LanguageManager.h"
#include "foundation/Localization.h"
#include "models/SetupSession.h"
#include "platform/Bundle.h"
#include "ui/Button.h"
#include "ui/DeviceSheets.h"
#include "ui/FittingScroll.h"
#include "ui/MainWindow.h"
#include "ui/ManualAddSheet.h"
#include "ui/RemoveDeviceSheet.h"
#include "ui/SetupSheet.h"
#include "ui/SidebarView.h"
#include "ui/ThisComputerDetailView.h"
#include "ui/ViewKit.h"

#include "MockSSH.h"
#include "ModelsTestSupport.h"
#include "UiTestSupport.h"

#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

using Stage = SetupSession::Stage;
using StepState = SetupSession::StepState;
using TestSupport::waitUntil;

namespace {

// This computer's address, as the stand-in tools report it.
constexpr const char *kLanAddress = "192.168.1.111";

Networks::NetworkSnapshot homeLan() {
    Networks::NetworkSnapshot s;
    s.loaded = true;
    // The conversions are dereferenced unchecked, which holds because the literals are well-formed
    // addresses.
    Networks::LANSubnet lan{"enp3s0", kLanAddress, *Networks::toInt("192.168.1.0"),
                            *Networks::toInt("255.255.255.0")};
    s.lans = {lan};
    s.primary = lan;
    s.router = "192.168.1.1";
    return s;
}

// Login look-ups by address; one address may be held until released, to answer after the user moved on.
// The state is shared with the look-ups, which may still run on the pool when a test ends.
class Logins {
public:
    // The returned function captures the shared state by value and not this object, so a look-up
    // still running on the pool keeps the state alive after the Logins object is gone.
    DevicesServices::LoginResolver resolver() {
        std::shared_ptr<State> state = state_;
        return [state](const std::string &ip, const std::optional<std::string> &,
                       const std::optional<std::string> &, const std::vector<Device> &, const KnownUsers &) {
            std::unique_lock lock(state->mutex);
            // Counted before the wait, so a test can see that a held look-up has arrived while it
            // is still blocked.
            ++state->asked;
            // Waiting gives up the mutex, so other look-ups and the setters go on meanwhile. An
            // empty `held` matches no address and lets everything through.
            state->changed.wait(lock, [&] { return ip != state->held; });
            // The table is read after the wait, so a held look-up sees logins set while it was
            // blocked. An address that was never set answers with no logins.
            auto found = state->byIP.find(ip);
            return found == state->byIP.end() ? std::vector<std::string>() : found->second;
        };
    }
    void set(const std::string &ip, std::vector<std::string> logins) {
        std::lock_guard lock(state_->mutex);
        state_->byIP[ip] = std::move(logins);
    }
    // Only one address is held at a time, and a second call replaces the first without waking
    // those that wait on it. It has to come before the look-up starts, since one already past the
    // wait is not stopped.
    void hold(const std::string &ip) {
        std::lock_guard lock(state_->mutex);
        state_->held = ip;
    }
    void release() {
        std::lock_guard lock(state_->mutex);
        state_->held.clear();
        // Several look-ups may wait for the same address, so all of them are woken.
        state_->changed.notify_all();
    }
    int asked() {
        std::lock_guard lock(state_->mutex);
        return state_->asked;
    }

private:
    // The mutex guards every other member, as look-ups read them on pool threads while the test
    // sets them on its own.
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::map<std::string, std::vector<std::string>> byIP;
        std::string held;
        int asked = 0;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// A stand-in SSH client that refuses every login, so no test reaches a real computer.
constexpr const char *kRefuseAll = R"(*) echo "Permission denied (publickey,password)." >&2; exit 255;;)";

// Restores English after a test that switched the language.
struct EnglishAfter {
    // Being a destructor, this also runs when a failed ASSERT leaves the test early, so the next
    // test does not start in another language.
    ~EnglishAfter() {
        LanguageManager::shared().setLanguage(AppLanguage::en);
        LanguageStore::overrideResolved(ResolvedLanguage::en);
    }
};

// Common ground for the sheet tests: a devices model on the bench's tools, with login look-ups
// answered by `logins` and SSH answered by `ssh`. Tests either publish a session on the model,
// which makes a MainWindow show its sheet, or build a sheet directly on a session of their own.
class SheetsTest : public ::testing::Test {
protected:
    // The order matters: the gateway exists before the model that takes its pointer, and the login
    // resolver is swapped in before the services are handed to the model.
    void SetUp() override {
        Theme::force(Scheme::light);
        // Two steps up from the resources folder is the bundle itself: a/b/c becomes a.
        Bundle::setMainBundlePathForTesting(
            std::filesystem::path(CORVANE_RESOURCES_DIR).parent_path().parent_path().string());
        TestSupport::writeFile(ssh.dir() / "id_test.pub", "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAITest test\n");
        bench.makeGateway();
        DevicesServices services = bench.tools.services();
        services.resolveLogins = logins.resolver();
        bench.model =
            std::make_unique<DevicesModel>(bench.gateway.get(), true, services, bench.timing, bench.clock);
        // Set on the finished model, so every test starts with a known network instead of waiting
        // for one to be read.
        model().setNet(homeLan());
    }
    void TearDown() override {
        // A test that stopped between hold() and release() would leave a pool thread waiting for
        // good; this frees it before the members are destroyed.
        logins.release();
        Bundle::setMainBundlePathForTesting("");
    }

    // Valid only after SetUp, which creates the model.
    DevicesModel &model() { return *bench.model; }

    // A session published on the model; `probed` keeps it in its prepared stage when its sheet shows.
    SetupSession *session(SessionMode mode, Stage stage, bool probed = true) {
        auto *s = new SetupSession(mode, "192.168.1.50", "bob", "lab-box", std::nullopt, {"bob"}, &model());
        // Both the probe flag and the stage are set before the session is published. Publishing
        // shows the sheet in an open window, and a sheet shown with the flag unset starts a probe
        // that would move the stage.
        s->setDidProbe(probed);
        s->setStage(stage);
        model().setSession(s);
        return s;
    }

    // Puts the device straight into the store, around the add sheet and its checks. `viaApp`
    // decides which removal footer the device gets later.
    void addDevice(const std::string &ip, const std::string &name, std::optional<bool> viaApp,
                   const std::string &user = "bob") {
        Device d = ModelsTest::device(ip, name, user);
        d.viaApp = viaApp;
        model().store().add(d);
        model().persist();
    }

    void discover(std::vector<DiscoveredHost> hosts) {
        bench.tools.hosts = std::move(hosts);
        // The spy is attached before the scan starts, so a scan that ends quickly is not missed.
        QSignalSpy done(&model(), &DevicesModel::scanFinished);
        model().scan();
        // A failed ASSERT in a helper leaves only the helper. The calling test goes on, with its
        // failure already recorded.
        ASSERT_TRUE(waitUntil([&] { return !done.isEmpty(); }));
    }

    Logins logins;
    MockSSH ssh{kRefuseAll};
    ModelsTest::Bench bench;
};

// Returns a copy, which stays usable after the device leaves the list. A missing device fails the
// test but still gives an empty Device, so callers need no check of their own.
Device managedDevice(const DevicesModel &m, const std::string &ip) {
    for (const Device &d : m.managed())
        if (d.ip == ip)
            return d;
    ADD_FAILURE() << ip << " is not managed";
    return Device{};
}

// The same search without a failure, for tests that expect a device to be gone.
bool listed(const DevicesModel &m, const std::string &ip) {
    for (const Device &d : m.managed())
        if (d.ip == ip)
            return true;
    return false;
}

} // namespace

// ---- remote setup sheet

TEST_F(SheetsTest, EscapeAndTheWindowsCloseDoNothingWhileCheckingOrRunning) {
    MainWindow w(*bench.gateway, model());
    // Both stages run through one window, so the second round also shows that a new sheet opens
    // after the first was closed.
    for (Stage busy : {Stage::checking, Stage::running}) {
        SetupSession *s = session(SessionMode::setup, busy);
        SetupSheet *sheet = w.deviceSheets()->setupSheet();
        ASSERT_NE(sheet, nullptr);
        EXPECT_TRUE(sheet->isVisible());
        EXPECT_FALSE(sheet->cancelButton()->isVisible());
        EXPECT_FALSE(sheet->closeButton()->isVisible());
        // The password works as a tell-tale: a close that got through would have wiped it.
        s->setPassword("Secret12");
        // Three ways in are tried one after another: the key, the widget's own close and the
        // sheet's action called directly, past any hidden button.
        QTest::keyClick(sheet, Qt::Key_Escape);
        sheet->close(); // the window manager's close
        sheet->closeAction();
        // Events are run before looking, so that a close put off to the event loop would be
        // noticed too.
        TestSupport::runEventsFor(std::chrono::milliseconds(20));
        EXPECT_EQ(model().session(), s);
        EXPECT_EQ(w.deviceSheets()->setupSheet(), sheet);
        EXPECT_TRUE(sheet->isVisible());
        EXPECT_EQ(s->password(), "Secret12");

        // Once the session may close, the window's close goes through the close action.
        s->setStage(Stage::failed);
        sheet->close();
        // The session leaves the model within the call. The sheet is looked for only after events
        // have run, since it may go a little later, and the next round needs it gone.
        EXPECT_EQ(model().session(), nullptr);
        TestSupport::runEventsFor(std::chrono::milliseconds(20));
        EXPECT_EQ(w.deviceSheets()->setupSheet(), nullptr);
    }
}

TEST_F(SheetsTest, EveryWayOfClosingWipesThePassword) {
    MainWindow w(*bench.gateway, model());
    struct Way {
        const char *name;
        Stage stage;
        std::function<void(SetupSheet &)> close;
    };
    // Each way is paired with a stage that allows it: Cancel is pressed while credentials are
    // asked for, Close once the work is done.
    const Way ways[] = {
        {"Cancel", Stage::credentials,
         [](SetupSheet &s) { QTest::mouseClick(s.cancelButton(), Qt::LeftButton); }},
        {"Escape", Stage::review, [](SetupSheet &s) { QTest::keyClick(&s, Qt::Key_Escape); }},
        {"window close", Stage::credentials, [](SetupSheet &s) { s.close(); }},
        {"Close", Stage::done, [](SetupSheet &s) { QTest::mouseClick(s.closeButton(), Qt::LeftButton); }},
    };
    for (const Way &way : ways) {
        SetupSession *s = session(SessionMode::setup, way.stage);
        s->setNeedsPassword(true);
        SetupSheet *sheet = w.deviceSheets()->setupSheet();
        ASSERT_NE(sheet, nullptr) << way.name;
        // In the credentials stage the password is typed, which also proves that the field reaches
        // the session. The other stages do not ask for it, so it is set directly.
        if (way.stage == Stage::credentials) {
            sheet->passwordField()->setFocus();
            QTest::keyClicks(sheet->passwordField(), "Secret12");
            EXPECT_EQ(s->password(), "Secret12") << way.name;
        } else {
            s->setPassword("Secret12");
        }
        // The sheet wipes the password before the model lets the session go.
        std::vector<std::string> seen;
        // Every change is recorded while the session is still alive. Exactly one empty entry means
        // the password was wiped once, and that this happened before the session went away.
        QObject::connect(s, &SetupSession::passwordChanged, [&seen, s] { seen.push_back(s->password()); });
        way.close(*sheet);
        EXPECT_EQ(seen, std::vector<std::string>{""}) << way.name;
        EXPECT_EQ(model().session(), nullptr) << way.name;
        // Lets the closed sheet go before the next session is published in the same window.
        TestSupport::runEventsFor(std::chrono::milliseconds(20));
    }
    // A session of its own (the UI self-test's) only loses its password.
    SetupSession own(SessionMode::setup, "192.168.1.50", "bob", "lab-box", std::nullopt, {"bob"}, nullptr);
    // Without this flag, showing the sheet would start a probe on a session that no model manages.
    own.setDidProbe(true);
    own.setPassword("Secret12");
    // Declared after its session, the sheet is destroyed before it and never outlives what it
    // refers to.
    SetupSheet sheet(own);
    sheet.closeAction();
    EXPECT_EQ(own.password(), "");
}

TEST_F(SheetsTest, ShownSheetProbesOnceAndAskForThePasswordAfterARefusedKey) {
    MainWindow w(*bench.gateway, model());
    // Published unprobed, so showing the sheet starts a login attempt against the refusing client.
    SetupSession *s = session(SessionMode::setup, Stage::credentials, false);
    SetupSheet *sheet = w.deviceSheets()->setupSheet();
    ASSERT_NE(sheet, nullptr);
    // The flag is up as soon as the sheet shows, long before the answer; this is what stops a
    // second probe.
    EXPECT_TRUE(s->didProbe());
    // The session began in the credentials stage, so the stage alone would not prove that the
    // probe has ended. The need for a password does.
    ASSERT_TRUE(waitUntil([&] { return s->stage() == Stage::credentials && s->needsPassword(); },
                          std::chrono::milliseconds(10000)));
    EXPECT_FALSE(ssh.calls().empty());
    // The key was refused: the login may be wrong too, so it may be tried again with or without a password.
    EXPECT_TRUE(sheet->passwordRow()->isVisibleTo(sheet));
    EXPECT_TRUE(sheet->usernameBanner()->isVisibleTo(sheet));
    // Setup with a needed but empty password enables the button only while the login counts as
    // unknown, so a refused key must have set that flag too.
    EXPECT_TRUE(sheet->primaryButton()->isEnabled());
    EXPECT_TRUE(sheet->userField()->isEnabled());
    sheet->userField()->clear();
    QTest::keyClicks(sheet->userField(), "alice");
    EXPECT_EQ(s->user(), "alice");
    // The row's label is read after typing, to see that it names the login now in the field and
    // not the one the session started with.
    EXPECT_NE(
        sheet->passwordRow()->findChild<Label *>()->text().indexOf("Password for alice on 192.168.1.50"), -1);
    sheet->userField()->clear();
    // A login that starts with a dash fails the username check, and that outweighs the unknown
    // login that kept the button enabled so far.
    QTest::keyClicks(sheet->userField(), "-x");
    EXPECT_FALSE(sheet->primaryButton()->isEnabled());
    // Hiding and showing the sheet again probes no more.
    std::size_t calls = ssh.calls().size();
    sheet->hide();
    sheet->show();
    TestSupport::runEventsFor(std::chrono::milliseconds(100));
    EXPECT_EQ(ssh.calls().size(), calls);
    s->setPassword(std::string());
}

TEST_F(SheetsTest, AnUndetectedLoginWhoseKeyIsRefusedIsAskedForItsPassword) {
    MainWindow w(*bench.gateway, model());
    // No login was set for this address, so the look-up comes back empty and the session opens
    // with an unknown one.
    w.openSetup(SessionMode::setup, DiscoveredHost{"192.168.1.50", "", std::nullopt, true});
    // The look-up runs away from this thread, so the sheet appears some time after openSetup has
    // returned.
    ASSERT_TRUE(waitUntil([&] { return w.deviceSheets()->setupSheet() != nullptr; }));
    SetupSheet *sheet = w.deviceSheets()->setupSheet();
    SetupSession *s = model().session();
    EXPECT_TRUE(s->loginUnknown());
    EXPECT_FALSE(sheet->passwordRow()->isVisibleTo(sheet));
    EXPECT_TRUE(ssh.calls().empty()); // nothing to try
    QTest::keyClicks(sheet->userField(), "carol");
    QTest::keyClick(sheet->userField(), Qt::Key_Return);
    // The stage was credentials before Return as well. The wait marks the end of the attempt only
    // because Return has already moved the session on by the time it starts.
    ASSERT_TRUE(
        waitUntil([&] { return s->stage() == Stage::credentials; }, std::chrono::milliseconds(10000)));
    // One press makes one attempt, with the key alone; the refusal leads to the password row and
    // not to a second try.
    EXPECT_EQ(ssh.calls().size(), 1u);
    EXPECT_TRUE(s->error().has_value());
    EXPECT_TRUE(s->needsPassword());
    EXPECT_TRUE(sheet->passwordRow()->isVisibleTo(sheet));
    EXPECT_TRUE(sheet->credentialsError()->isVisibleTo(sheet));
    sheet->closeAction();
}

TEST_F(SheetsTest, CredentialRowsFollowTheModeAndTheSessionsFlags) {
    struct Case {
        const char *name;
        SessionMode mode;
        bool needsPassword, loginUnknown;
        std::optional<std::string> authHint, error;
        bool nameRow, userEditable, passwordRow, keyHint, banner, note, errorBanner;
    };
    // After the two texts come the seven expected states, in the order of the fields above. A hint
    // shows as the key row when no password is needed and as a note when one is, and an error
    // takes the note's place. Rollback hides the name and opens the login for editing only if it
    // is unknown. Adopt shows neither password nor hint, even with both set.
    const Case cases[] = {
        {"rollback, known login", SessionMode::rollback, true, false, std::nullopt, std::nullopt, false,
         false, true, false, false, false, false},
        {"rollback, unknown login", SessionMode::rollback, true, true, std::nullopt, std::nullopt, false,
         true, true, false, true, false, false},
        {"setup, key works", SessionMode::setup, false, false, "Signed in with SSH key", std::nullopt, true,
         true, false, true, false, false, false},
        {"setup, sudo needs a password", SessionMode::setup, true, false, "needs sudo", std::nullopt, true,
         true, true, false, false, true, false},
        {"setup, refused", SessionMode::setup, true, false, "needs sudo", "Refused", true, true, true, false,
         false, false, true},
        {"adopt", SessionMode::adopt, true, false, "hint", std::nullopt, true, true, false, false, false,
         false, false},
    };
    for (const Case &c : cases) {
        // This session is given to the model but not published on it, so no window takes part and
        // the sheet below is the only one.
        SetupSession s(c.mode, "192.168.1.50", "bob", "lab-box", std::nullopt, {"bob"}, &model());
        s.setDidProbe(true);
        s.setNeedsPassword(c.needsPassword);
        s.setLoginUnknown(c.loginUnknown);
        s.setAuthHint(c.authHint);
        s.setError(c.error ? std::optional(Phrase::verbatim(*c.error)) : std::nullopt);
        SetupSheet sheet(s);
        // The sheet is never shown, so isVisible() would be false for every child. isVisibleTo()
        // asks whether the child would show if the sheet did.
        EXPECT_EQ(sheet.nameRow()->isVisibleTo(&sheet), c.nameRow) << c.name;
        EXPECT_EQ(sheet.userField()->isEnabled(), c.userEditable) << c.name;
        EXPECT_EQ(sheet.passwordRow()->isVisibleTo(&sheet), c.passwordRow) << c.name;
        EXPECT_EQ(sheet.keyHintRow()->isVisibleTo(&sheet), c.keyHint) << c.name;
        EXPECT_EQ(sheet.usernameBanner()->isVisibleTo(&sheet), c.banner) << c.name;
        EXPECT_EQ(sheet.authHintNote()->isVisibleTo(&sheet), c.note) << c.name;
        EXPECT_EQ(sheet.credentialsError()->isVisibleTo(&sheet), c.errorBanner) << c.name;
    }
}

TEST_F(SheetsTest, ReviewShowsTheHostCardHintPillAndFoldedDetails) {
    SetupSession s(SessionMode::setup, "192.168.1.50", "bob", "lab-box", std::nullopt, {"bob"}, &model());
    s.setDidProbe(true);
    s.setStage(Stage::review);
    SetupSheet sheet(s);
    // No preflight result has been set yet, so the host card uses its fallback and everything
    // drawn from the result stays hidden.
    EXPECT_EQ(sheet.hostNameLabel()->text(), "?");
    EXPECT_FALSE(sheet.detailsCard()->isVisibleTo(&sheet));
    EXPECT_FALSE(sheet.alreadyRoutingRow()->isVisibleTo(&sheet));
    EXPECT_TRUE(sheet.sshKeyPill()->isVisibleTo(&sheet));

    // Set after the sheet was built, so the checks below also prove that an open sheet follows its
    // session.
    s.setInfo(
        PreflightInfo::parse("hostname=<b>lab</b>\nos=Debian\nvia_gw=1\nprofile=u|Wired|ethernet|eth0|d\n"));
    s.setNeedsPassword(true);
    EXPECT_EQ(sheet.hostNameLabel()->text(), "<b>lab</b>");
    // The name comes from the other computer. Left to guess the format, a QLabel would take these
    // tags for markup and show a bold name.
    EXPECT_EQ(sheet.hostNameLabel()->textFormat(), Qt::PlainText);
    EXPECT_TRUE(sheet.alreadyRoutingRow()->isVisibleTo(&sheet));
    EXPECT_FALSE(sheet.sshKeyPill()->isVisibleTo(&sheet));
    EXPECT_TRUE(sheet.detailsCard()->isVisibleTo(&sheet));
    // The card is there but folded: its lines stay hidden until the toggle is pressed.
    EXPECT_FALSE(sheet.detailLines().front()->isVisibleTo(&sheet));
    QTest::mouseClick(sheet.detailsToggle(), Qt::LeftButton);
    EXPECT_TRUE(sheet.showDetails());
    EXPECT_TRUE(sheet.detailLines().front()->isVisibleTo(&sheet));
    // The sheet puts a bullet before the sentence that SetupSheetLogic builds.
    EXPECT_EQ(sheet.detailLines().front()->text(), "• Network profiles to be updated: \"Wired\".");
    // The second line names the future gateway, which is this computer's address from homeLan().
    EXPECT_NE(sheet.detailLines()[1]->text().indexOf(kLanAddress), -1);
}

TEST_F(SheetsTest, ReturnInTheReviewPressesConnectUnlessTheGatewayIsStarting) {
    SetupSession s(SessionMode::setup, "192.168.1.50", "bob", "lab-box", std::nullopt, {"bob"}, &model());
    s.setDidProbe(true);
    s.setStage(Stage::review);
    SetupSheet sheet(s);
    sheet.show();
    // Counting clicks on the button itself tests the path of the key, apart from what Connect then
    // does.
    QSignalSpy pressed(sheet.connectButton(), &QPushButton::clicked);
    QTest::keyClick(&sheet, Qt::Key_Return);
    EXPECT_EQ(pressed.count(), 1);
    s.setGatewayStarting(true);
    EXPECT_FALSE(sheet.connectButton()->isEnabled());
    QTest::keyClick(&sheet, Qt::Key_Return);
    // The count stays at one: while the gateway starts, Return must not get past the disabled
    // button.
    EXPECT_EQ(pressed.count(), 1);
    EXPECT_EQ(s.stage(), Stage::review);
    // While checking or running, Return presses nothing.
    s.setStage(Stage::running);
    // Close is hidden in this stage. A hidden button must not pick up the Return that Connect no
    // longer takes.
    QSignalSpy closed(sheet.closeButton(), &QPushButton::clicked);
    QTest::keyClick(&sheet, Qt::Key_Return);
    EXPECT_EQ(closed.count(), 0);
    EXPECT_EQ(s.stage(), Stage::running);
}

TEST_F(SheetsTest, FailedStageOffersItsWaysOutAndShowsTheLastStepStates) {
    SetupSession s(SessionMode::setup, "192.168.1.50", "bob", "lab-box", std::nullopt, {"bob"}, &model());
    s.setDidProbe(true);
    s.setStage(Stage::failed);
    SetupSheet sheet(s);
    // With no error set the stage still says something, through a general text, and offers neither
    // steps nor extra buttons.
    EXPECT_EQ(sheet.failedError()->banner()->textLabel()->text(),
              "Unknown error. Close this sheet and try again.");
    EXPECT_FALSE(sheet.failedSteps()->isVisibleTo(&sheet));
    EXPECT_FALSE(sheet.failedError()->turnOnButton()->isVisibleTo(&sheet));
    EXPECT_FALSE(sheet.failedError()->reenterButton()->isVisibleTo(&sheet));

    // One step in each of three states, set on the open sheet, so that each gets its own symbol
    // below.
    s.setSteps({{0, "Uploading", StepState::done},
                {1, "Installing", StepState::failed},
                {2, "Confirming", StepState::pending}});
    s.setError(Phrase::verbatim("sudo said no"));
    s.setCanRetryWithPassword(true);
    // An old password is put in so that its wiping can be seen when the user goes back to enter it
    // again.
    s.setPassword("old");
    EXPECT_TRUE(sheet.failedSteps()->isVisibleTo(&sheet));
    EXPECT_EQ(sheet.failedSteps()->symbolOf(0), "checkmark.circle.fill");
    EXPECT_EQ(sheet.failedSteps()->symbolOf(1), "xmark.circle.fill");
    EXPECT_EQ(sheet.failedSteps()->symbolOf(2), "circle");
    EXPECT_TRUE(sheet.failedError()->reenterButton()->isVisibleTo(&sheet));
    // One press has to do three things: return to the credentials stage, drop the refused password
    // and show the row for a new one.
    QTest::mouseClick(sheet.failedError()->reenterButton(), Qt::LeftButton);
    EXPECT_EQ(s.stage(), Stage::credentials);
    EXPECT_EQ(s.password(), "");
    EXPECT_TRUE(sheet.passwordRow()->isVisibleTo(&sheet));
}

TEST_F(SheetsTest, RunningStepsUpdateInPlace) {
    SetupSession s(SessionMode::setup, "192.168.1.50", "bob", "lab-box", std::nullopt, {"bob"}, &model());
    s.setDidProbe(true);
    s.setStage(Stage::running);
    s.setSteps({{0, "Uploading", StepState::running}, {1, "Installing", StepState::pending}});
    SetupSheet sheet(s);
    SetupStepList *list = sheet.runningSteps();
    // The row's address is kept to compare after the update. The same pointer means the widget was
    // changed in place and not built anew.
    QWidget *firstRow = list->card()->rows().at(0);
    // A running step has no symbol, so an empty name here and at index 1 later tells that the step
    // is in progress.
    EXPECT_EQ(list->symbolOf(0), "");
    s.setSteps({{0, "Uploading", StepState::done}, {1, "Installing", StepState::running}});
    EXPECT_EQ(list->card()->rows().at(0), firstRow);
    EXPECT_EQ(list->symbolOf(0), "checkmark.circle.fill");
    EXPECT_EQ(list->symbolOf(1), "");
    EXPECT_TRUE(sheet.footerStatus()->isVisibleTo(&sheet));
    // The status line in the footer belongs to the running stage and needs no error or result to
    // appear.
    EXPECT_EQ(sheet.footerStatusText()->text(), "Keep the app open until finished…");
}

TEST_F(SheetsTest, AFoundComputerIsNamedByItsHostNameElseTheRememberedNameElseItsAddress) {
    MainWindow w(*bench.gateway, model());
    // Only .61 has a remembered name. The first host brings its own name and the third has
    // neither, so each row reaches one further step of the fallback.
    model().knownUsers().remember("192.168.1.61", "pi", std::nullopt, std::string("Den"));
    // Gives the last computer a login, because its sheet is the one whose primary button is
    // pressed at the end.
    logins.set("192.168.1.62", {"pi"});
    struct Case {
        DiscoveredHost host;
        const char *name;
    };
    const Case cases[] = {
        {{"192.168.1.60", "aa:bb:cc:00:00:60", std::string("nas.lan"), true}, "nas.lan"},
        {{"192.168.1.61", "", std::nullopt, true}, "Den"},
        {{"192.168.1.62", "", std::nullopt, true}, "192.168.1.62"},
    };
    for (const Case &c : cases) {
        w.openSetup(SessionMode::adopt, c.host);
        // The session of the previous row is still in place while the look-up runs, so the wait
        // compares the address and not just the presence of a session.
        ASSERT_TRUE(waitUntil([&] { return model().session() && model().session()->ip() == c.host.ip; }));
        EXPECT_EQ(model().session()->name(), c.name);
        EXPECT_EQ(model().session()->mode(), SessionMode::adopt);
        ASSERT_NE(w.deviceSheets()->setupSheet(), nullptr);
        // A new session must also have replaced the sheet's session, not only the model's.
        EXPECT_EQ(w.deviceSheets()->setupSheet()->session(), model().session());
    }
    // Adopting stores the computer as it is and closes the sheet from the session's side.
    QTest::mouseClick(w.deviceSheets()->setupSheet()->primaryButton(), Qt::LeftButton);
    // Adopting needs no SSH work, so the session is gone as soon as the click returns.
    EXPECT_EQ(model().session(), nullptr);
    EXPECT_TRUE(listed(model(), "192.168.1.62"));
    TestSupport::runEventsFor(std::chrono::milliseconds(20));
    EXPECT_EQ(w.deviceSheets()->setupSheet(), nullptr);
}

// ---- removal sheet

TEST_F(SheetsTest, ReturnNeverRemovesAndEscapeCancels) {
    MainWindow w(*bench.gateway, model());
    // One device of each kind: this one gets the plain footer, the next one the footer that offers
    // to restore first. Their default buttons differ, so Return takes a different path in each.
    addDevice("192.168.1.20", "Desk", std::nullopt);
    addDevice("192.168.1.21", "Lab", true);
    for (const char *ip : {"192.168.1.20", "192.168.1.21"}) {
        for (int key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
            // For the configured device Return presses Restore, which may open a rollback session.
            // It is closed here so that it does not reach into the next round.
            model().closeSession();
            w.askRemove(managedDevice(model(), ip));
            RemoveDeviceSheet *sheet = w.deviceSheets()->removeSheet();
            ASSERT_NE(sheet, nullptr);
            QTest::keyClick(sheet, static_cast<Qt::Key>(key));
            // Return and Enter press the default button, Cancel or Restore, and neither removes
            // anything. All three keys close the sheet.
            EXPECT_TRUE(listed(model(), ip)) << ip << " " << key;
            EXPECT_EQ(w.deviceSheets()->removing(), std::nullopt) << ip << " " << key;
        }
    }
}

TEST_F(SheetsTest, RemovalFootersAndTheirActions) {
    MainWindow w(*bench.gateway, model());
    addDevice("192.168.1.20", "Desk", false);
    addDevice("192.168.1.21", "Lab", true);
    // Unset viaApp with an empty login: the subtitle further down has only the address to show.
    addDevice("192.168.1.22", "Phone", std::nullopt, "");

    w.askRemove(managedDevice(model(), "192.168.1.20"));
    RemoveDeviceSheet *plain = w.deviceSheets()->removeSheet();
    // Buttons of the other footer are not merely hidden, they are never created, so their getters
    // return null. Code using them has to know which footer it is on.
    EXPECT_EQ(plain->removeOnlyButton(), nullptr);
    EXPECT_EQ(plain->restoreFirstButton(), nullptr);
    EXPECT_EQ(plain->header()->subtitleLabel()->text(), "bob@192.168.1.20");
    EXPECT_FALSE(plain->removeFromListButton()->isDefault());
    // Cancel is the default, so a stray Return cannot take the device off the list.
    EXPECT_TRUE(plain->cancelButton()->isDefault());
    QTest::mouseClick(plain->removeFromListButton(), Qt::LeftButton);
    EXPECT_FALSE(listed(model(), "192.168.1.20"));
    EXPECT_EQ(w.deviceSheets()->removing(), std::nullopt);

    w.askRemove(managedDevice(model(), "192.168.1.22"));
    EXPECT_EQ(w.deviceSheets()->removeSheet()->header()->subtitleLabel()->text(), "192.168.1.22");
    // Asking to remove nothing closes the sheet and leaves the device where it was.
    w.askRemove(std::nullopt);
    EXPECT_TRUE(listed(model(), "192.168.1.22"));

    w.askRemove(managedDevice(model(), "192.168.1.21"));
    RemoveDeviceSheet *configured = w.deviceSheets()->removeSheet();
    EXPECT_EQ(configured->removeFromListButton(), nullptr);
    EXPECT_TRUE(configured->restoreFirstButton()->isDefault());
    EXPECT_FALSE(configured->removeOnlyButton()->isDefault());
    // Removing only takes the device off the list; restoring its network first is the other
    // button's work.
    QTest::mouseClick(configured->removeOnlyButton(), Qt::LeftButton);
    EXPECT_FALSE(listed(model(), "192.168.1.21"));
}

TEST_F(SheetsTest, RestoreInternetFirstClosesTheRemovalThenOpensTheRollback) {
    MainWindow w(*bench.gateway, model());
    addDevice("192.168.1.21", "Lab", true, "alice");
    // The device's own login is put second on purpose: the rollback must still begin with alice,
    // not with the first one found.
    logins.set("192.168.1.21", {"pi", "alice"});
    w.askRemove(managedDevice(model(), "192.168.1.21"));
    RemoveDeviceSheet *sheet = w.deviceSheets()->removeSheet();
    bool removalGoneFirst = false;
    std::string firstUser;
    // Looks at the state at the very moment the session changes, because afterwards the order of
    // the two events could no longer be told.
    QObject::connect(&model(), &DevicesModel::sessionChanged, [&] {
        removalGoneFirst = !w.deviceSheets()->removing().has_value();
        // Read as the session opens: its login probe may move on to the next candidate right after.
        if (model().session())
            firstUser = model().session()->user();
    });
    QTest::mouseClick(sheet->restoreFirstButton(), Qt::LeftButton);
    // The removal closes within the click, while the session comes later, once the logins have
    // been looked up.
    EXPECT_EQ(w.deviceSheets()->removing(), std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return model().session() != nullptr; }));
    EXPECT_TRUE(removalGoneFirst);
    SetupSession *s = model().session();
    EXPECT_EQ(s->mode(), SessionMode::rollback);
    EXPECT_EQ(s->ip(), "192.168.1.21");
    EXPECT_EQ(firstUser, "alice"); // the device's login goes first
    EXPECT_EQ(s->name(), "Lab");
    ASSERT_NE(w.deviceSheets()->setupSheet(), nullptr);
    EXPECT_EQ(w.deviceSheets()->setupSheet()->header()->titleLabel()->text(), "Restore Direct Internet");
    // Restoring alone does not remove the device; it stays listed while the rollback is open.
    EXPECT_TRUE(listed(model(), "192.168.1.21"));
    // The close action does nothing while the sheet is checking, so the probe has to settle before
    // the session can be closed below.
    ASSERT_TRUE(waitUntil([&] { return s->stage() != Stage::checking; }, std::chrono::milliseconds(10000)));
    w.deviceSheets()->setupSheet()->closeAction();
}

// ---- add sheet

TEST_F(SheetsTest, AddSheetFillsFromTheAddressAndFollowsIt) {
    // Three cases for the filling: two named computers that answer on SSH, and one with neither a
    // name nor an SSH port.
    discover({{"192.168.1.2", "aa:bb:cc:00:00:02", std::string("alpha"), true},
              {"192.168.1.25", "aa:bb:cc:00:00:25", std::string("beta"), true},
              {"192.168.1.30", "", std::nullopt, false}});
    logins.set("192.168.1.2", {"alice"});
    logins.set("192.168.1.25", {"bob", "carol"});
    MainWindow w(*bench.gateway, model());
    w.setManualAdd(true);
    ManualAddSheet *sheet = w.deviceSheets()->manualAddSheet();
    ASSERT_NE(sheet, nullptr);
    QLineEdit *ip = sheet->ipField();
    QLineEdit *name = sheet->nameField();
    QLineEdit *user = sheet->userField();
    EXPECT_EQ(ip->placeholderText(), "e.g. 192.168.1.20");
    EXPECT_FALSE(sheet->addButton()->isEnabled());

    // Types an address and waits for its answer. The counter is read before typing, so an answer
    // that arrives early still counts, and the result is returned for the caller to assert.
    auto typeAddress = [&](const char *text) {
        int before = sheet->prefillsDone();
        QTest::keyClicks(ip, text);
        return waitUntil([&] { return sheet->prefillsDone() > before; });
    };
    // ".2" fills the login and name; typing on to ".25" replaces both, and nothing of ".2" stays meanwhile.
    ASSERT_TRUE(typeAddress("192.168.1.2"));
    EXPECT_EQ(user->text(), "alice");
    EXPECT_EQ(name->text(), "alpha");
    QTest::keyClicks(ip, "5");
    // Checked straight after the key with no waiting: the old values must go when the address
    // changes, not when the new answer arrives.
    EXPECT_EQ(user->text(), "");
    EXPECT_EQ(name->text(), "");
    // Of the two logins found for .25, the first is the one filled in.
    ASSERT_TRUE(waitUntil([&] { return user->text() == "bob"; }));
    EXPECT_EQ(name->text(), "beta");

    // A field the user edited is theirs.
    name->clear();
    QTest::keyClicks(name, "Mine");
    // Clearing the address also clears the login, which is still automatic, so the alice seen
    // below is a fresh answer.
    ip->clear();
    ASSERT_TRUE(typeAddress("192.168.1.2"));
    EXPECT_EQ(user->text(), "alice");
    EXPECT_EQ(name->text(), "Mine");

    // No SSH port and no name: what was filled goes, what was typed stays.
    ip->clear();
    ASSERT_TRUE(typeAddress("192.168.1.30"));
    // The look-up ended without a match, so the automatic login is emptied instead of keeping
    // alice.
    EXPECT_EQ(user->text(), "");
    EXPECT_EQ(name->text(), "Mine");

    // Emptied by the user, the name may be filled again; a remembered name comes before the found one.
    model().knownUsers().remember("192.168.1.25", "dave", std::nullopt, std::string("Dave's box"));
    // Removed with a key press, because QLineEdit tells a user's edit from a change made by the
    // program, and only an edit hands the field back.
    name->selectAll();
    QTest::keyClick(name, Qt::Key_Backspace);
    ip->clear();
    ASSERT_TRUE(typeAddress("192.168.1.25"));
    EXPECT_EQ(name->text(), "Dave's box");
    w.setManualAdd(false);
}

TEST_F(SheetsTest, AddSheetDropsALookUpForAnAddressThatChanged) {
    discover({{"192.168.1.2", "aa:bb:cc:00:00:02", std::string("alpha"), true},
              {"192.168.1.25", "aa:bb:cc:00:00:25", std::string("beta"), true}});
    logins.set("192.168.1.2", {"alice"});
    logins.set("192.168.1.25", {"bob"});
    // Held before any typing, so that the answer for .2 cannot slip through before the address
    // changes.
    logins.hold("192.168.1.2");
    ManualAddSheet sheet(model(), [] {});
    // Keeps every text the login field ever shows; looking only at the end would miss a wrong
    // login that was there for a moment.
    std::vector<QString> shown;
    QObject::connect(sheet.userField(), &QLineEdit::textChanged,
                     [&](const QString &t) { shown.push_back(t); });
    QTest::keyClicks(sheet.ipField(), "192.168.1.2");
    // Waits until the first look-up is really blocked inside the resolver. Typing on earlier might
    // keep it from starting at all, and then nothing would be dropped.
    ASSERT_TRUE(waitUntil([&] { return logins.asked() == 1; }));
    QTest::keyClicks(sheet.ipField(), "5");
    logins.release();
    // Two look-ups may finish, but the sheet reaches its first counted filling with the answer for
    // .25.
    ASSERT_TRUE(waitUntil([&] { return sheet.prefillsDone() == 1; }));
    EXPECT_EQ(sheet.userField()->text(), "bob");
    // A single entry: alice was never shown, and there was no clearing either, as nothing had been
    // filled before.
    EXPECT_EQ(shown, std::vector<QString>{"bob"});
}

TEST_F(SheetsTest, AddChecksInOrderAndLeavesTheListAsItWas) {
    addDevice("192.168.1.20", "Desk", std::nullopt);
    struct Case {
        const char *ip;
        const char *user;
        const char *message;
    };
    // The rows follow the order of the checks. The first two also carry a bad login, and the
    // message about the address still wins.
    const Case cases[] = {
        {"8.8.8.8", "-bad", "Enter a local network IP address, e.g. 192.168.1.20."},
        {"10.0.0.5", "-bad", "Address is outside this computer's local network (192.168.1.0/24)."},
        {kLanAddress, "", "This is this computer's own address."},
        {"192.168.1.1", "", "This is your router's address."},
        {"192.168.1.50", "-bad", "Invalid username."},
        {"192.168.1.20", "", "This device is already in the list."},
    };
    for (const Case &c : cases) {
        bool closed = false;
        ManualAddSheet sheet(model(), [&] { closed = true; });
        sheet.ipField()->setText(c.ip);
        sheet.userField()->setText(c.user);
        // Called directly, because Add is disabled for some of these rows and a click would do
        // nothing.
        sheet.add();
        EXPECT_FALSE(closed) << c.ip;
        EXPECT_TRUE(sheet.errorBanner()->isVisibleTo(&sheet)) << c.ip;
        EXPECT_EQ(sheet.errorBanner()->textLabel()->text().toStdString(), c.message) << c.ip;
        // Only the device added at the start may be there; a refused one must not have been
        // stored.
        ASSERT_EQ(model().managed().size(), 1u) << c.ip;
    }
    // The message stays while the user edits; only the next Add replaces it.
    ManualAddSheet sheet(model(), [] {});
    sheet.ipField()->setText("192.168.1.1");
    sheet.add();
    QTest::keyClicks(sheet.ipField(), "0");
    EXPECT_EQ(sheet.errorBanner()->textLabel()->text(), "This is your router's address.");
}

// Return while Add is disabled runs the same checks: the refusal in the banner is the one for what the
// fields hold now, never the earlier one.
TEST_F(SheetsTest, ReturnWhileAddIsDisabledSaysWhy) {
    struct Case {
        const char *ip;
        const char *user;
        const char *message;
    };
    const Case cases[] = {
        {"192.168.1.", "", "Enter a local network IP address, e.g. 192.168.1.20."},
        {"192.168.1.50", "b ob", "Invalid username."},
    };
    for (const Case &c : cases) {
        ManualAddSheet sheet(model(), [] {});
        // A first refusal with a different text is put in the banner, so a message left over from
        // it cannot pass for the right one.
        sheet.ipField()->setText("192.168.1.1");
        sheet.add();
        ASSERT_EQ(sheet.errorBanner()->textLabel()->text(), "This is your router's address.");
        sheet.ipField()->setText(c.ip);
        sheet.userField()->setText(c.user);
        ASSERT_FALSE(sheet.addButton()->isEnabled()) << c.ip;
        // Return reaches the checks from the field even though the button could not be pressed.
        QTest::keyClick(sheet.ipField(), Qt::Key_Return);
        EXPECT_EQ(sheet.errorBanner()->textLabel()->text().toStdString(), c.message) << c.ip;
    }
}

TEST_F(SheetsTest, AddStoresTheTrimmedDeviceAndClosesTheSheet) {
    // The scan knows this computer's MAC but no name, which decides two of the stored values
    // below.
    discover({{"192.168.1.50", "aa:bb:cc:00:00:50", std::nullopt, false}});
    MainWindow w(*bench.gateway, model());
    w.setManualAdd(true);
    ManualAddSheet *sheet = w.deviceSheets()->manualAddSheet();
    QTest::keyClicks(sheet->ipField(), " 192.168.1.50");
    // White space now stands at both ends of the address, and neither the button's check nor the
    // stored device may be troubled by it.
    sheet->ipField()->setText(sheet->ipField()->text() + "\n");
    QTest::keyClicks(sheet->userField(), "bob ");
    EXPECT_TRUE(sheet->addButton()->isEnabled());
    QTest::keyClick(sheet, Qt::Key_Return);
    EXPECT_FALSE(w.manualAdd());
    ASSERT_TRUE(listed(model(), "192.168.1.50"));
    const Device dev = managedDevice(model(), "192.168.1.50");
    const Device *d = &dev;
    // With the name left empty and none found, the address serves as the name.
    EXPECT_EQ(d->name, "192.168.1.50");
    EXPECT_EQ(d->user, "bob");
    // The MAC was never entered; it is taken over from the scan by address.
    EXPECT_EQ(d->mac, std::optional<std::string>("aa:bb:cc:00:00:50"));
    EXPECT_TRUE(d->enabled);
    // Adding by hand says nothing about how the computer was set up, so this stays unset, and its
    // later removal gets the plain footer.
    EXPECT_EQ(d->viaApp, std::nullopt);
    // The login is also remembered on its own, apart from the device in the list.
    EXPECT_EQ(model().knownUsers().user("192.168.1.50", std::nullopt), std::optional<std::string>("bob"));
    // Opened again, the sheet starts empty.
    w.setManualAdd(true);
    EXPECT_EQ(w.deviceSheets()->manualAddSheet()->ipField()->text(), "");
    QTest::keyClick(w.deviceSheets()->manualAddSheet(), Qt::Key_Escape);
    EXPECT_FALSE(w.manualAdd());
}

// ---- a change of language

namespace {

// A sheet showing a message, kept open by `owner`, and the message's text as it shows.
struct ShownMessage {
    // Has to live as long as `text` is used, since that function holds a plain pointer to a label
    // inside the owner. The shared pointer still deletes the owner as the type it was made with.
    std::shared_ptr<QObject> owner;
    std::function<QString()> text;
};

} // namespace

// A message still shown when the language changes reads as if it had arisen in the new language: the
// sheets' errors, the device list's notice and the gateway's error alike.
TEST_F(SheetsTest, AShownMessageIsSaidAgainInTheNewLanguage) {
    EnglishAfter restore;
    // Each function brings its message about from nothing, so it can run once in English and again
    // in Russian. What the first run leaves in the model or on disk must not stop the second.
    const std::pair<const char *, std::function<ShownMessage()>> cases[] = {
        {"the add sheet's refusal",
         [&] {
             auto sheet = std::make_shared<ManualAddSheet>(model(), [] {});
             sheet->ipField()->setText(kLanAddress);
             sheet->add();
             Label *text = sheet->errorBanner()->textLabel();
             return ShownMessage{sheet, [text] { return text->text(); }};
         }},
        {"the setup sheet's error (a refused login, as the engine explains it)",
         [&] {
             auto window = std::make_shared<MainWindow>(*bench.gateway, model());
             // Left unprobed, so the error comes from a real attempt against the refusing client
             // and not from a text set by the test.
             SetupSession *s = session(SessionMode::setup, Stage::credentials, false);
             SetupSheet *sheet = window->deviceSheets()->setupSheet();
             EXPECT_TRUE(waitUntil([&] { return sheet->credentialsError()->isVisibleTo(sheet); },
                                   std::chrono::milliseconds(10000)));
             s->setPassword(std::string());
             Label *text = sheet->credentialsError()->textLabel();
             return ShownMessage{window, [text] { return text->text(); }};
         }},
        {"the device list's notice (a switch that the gateway's list could not take)",
         [&] {
             auto window = std::make_shared<MainWindow>(*bench.gateway, model());
             // The function runs twice in one test and the device survives the first run, so it is
             // added only if missing.
             if (!model().device("192.168.1.20"))
                 addDevice("192.168.1.20", "Desk", std::nullopt);
             // A directory in the list's place cannot be written as a file, and the entry inside
             // keeps it from being removed like an empty one. The second run finds it already
             // there.
             if (!std::filesystem::is_directory(bench.clientsPath())) {
                 std::filesystem::remove(bench.clientsPath());
                 std::filesystem::create_directories(bench.clientsPath() + "/blocked");
             }
             model().setEnabled("192.168.1.20", false);
             EXPECT_TRUE(model().notice());
             Label *text = window->sidebar()->notice()->textLabel();
             return ShownMessage{window, [text] { return text->text(); }};
         }},
        {"the gateway's error (a turn-on refused before it ran)",
         [&] {
             auto page = std::make_shared<ThisComputerDetailView>(*bench.gateway);
             page->show();
             // The refusal is there as soon as the call returns, so no wait is needed before the
             // message is read.
             bench.gateway->turnOn();
             EXPECT_TRUE(bench.gateway->message());
             Label *text = page->message()->textLabel();
             return ShownMessage{page, [text] { return text->text(); }};
         }},
    };
    for (const auto &[name, show] : cases) {
        // The previous round ended in Russian, so each one has to go back to English first.
        LanguageManager::shared().setLanguage(AppLanguage::en);
        ShownMessage shown = show();
        QString english = shown.text();
        LanguageManager::shared().setLanguage(AppLanguage::ru);
        QString afterTheChange = shown.text();
        // Destroys the first window or sheet before the second is built, so only one at a time
        // listens to the model.
        shown = {};
        // The temporary message, and with it the owner of the label, lives until the end of this
        // statement, just long enough for its text to be read.
        QString russian = show().text();
        // Without this check a message that is never translated would pass the comparison below,
        // being equal in both languages.
        ASSERT_NE(russian, english) << name;
        EXPECT_EQ(afterTheChange, russian) << name;
    }
}

// ---- renders

TEST_F(SheetsTest, RendersOfEveryStageInEveryLanguageShowTheirTextsWhole) {
    EnglishAfter restore;
    PreflightInfo info =
        PreflightInfo::parse("hostname=lab-box\nos=Debian GNU/Linux 12 (bookworm)\nvia_gw=1\n"
                             "profile=u1|Wired connection 1|ethernet|eth0|default\n");
    // Finished, running and waiting steps together, so that one picture covers their different
    // looks. The failed render changes a copy of this list.
    std::vector<SetupSession::Step> steps = {{0, "Verifying login from this computer", StepState::done},
                                             {1, "Uploading setup helper", StepState::done},
                                             {2, "Installing setup helper", StepState::running},
                                             {3, "Backing up current network settings", StepState::pending}};
    using Prepare = std::function<void(SetupSession &)>;
    struct Render {
        const char *name;
        SessionMode mode;
        Prepare prepare;
    };
    // Each entry brings a fresh session to one stage. The functions run once for every language
    // and scheme, so they must not change what they capture.
    const Render renders[] = {
        {"credentials", SessionMode::setup,
         [](SetupSession &s) {
             s.setNeedsPassword(true);
             s.setAuthHint(std::string("SSH key login as bob succeeded, but a password is needed."));
         }},
        {"credentials-long-login", SessionMode::setup,
         [](SetupSession &s) {
             // A long login stretches the texts that contain it, which is where clipping would
             // show first.
             s.setUser("svc-build-administrator");
             s.setNeedsPassword(true);
             s.setError(Phrase::verbatim("Cannot reach the computer at 192.168.1.50."));
         }},
        {"rollback-unknown", SessionMode::rollback,
         [](SetupSession &s) {
             s.setUser("");
             s.setLoginUnknown(true);
             s.setNeedsPassword(true);
             s.setError(Phrase::verbatim("Incorrect username or password."));
         }},
        {"adopt", SessionMode::adopt, [](SetupSession &) {}},
        {"checking", SessionMode::setup, [](SetupSession &s) { s.setStage(Stage::checking); }},
        {"review", SessionMode::setup,
         [&](SetupSession &s) {
             s.setInfo(info);
             s.setStage(Stage::review);
             s.setGatewayOff(true);
             s.setError(Phrase::verbatim("Gateway on this computer is currently off."));
         }},
        {"running", SessionMode::setup,
         [&](SetupSession &s) {
             s.setSteps(steps);
             s.setStage(Stage::running);
         }},
        {"done", SessionMode::setup,
         [](SetupSession &s) {
             // Looked up when the function runs, after the language was switched; a text fetched
             // while the table is built would stay in the first language.
             s.setDoneText(loc("setup.doneApplied", ""));
             s.setStage(Stage::done);
         }},
        {"failed", SessionMode::setup,
         [&](SetupSession &s) {
             // Copied before the change, as the shared steps are used again by the running stage
             // in the next scheme and language.
             std::vector<SetupSession::Step> failed = steps;
             failed[2].state = StepState::failed;
             s.setSteps(failed);
             s.setError(Phrase::verbatim("Incorrect sudo password on the computer."));
             s.setCanRetryWithPassword(true);
             s.setStage(Stage::failed);
         }},
    };
    // One device for each removal footer, so both are drawn.
    addDevice("192.168.1.20", "Desk", std::nullopt);
    addDevice("192.168.1.21", "Lab", true);
    for (const UiTest::ShotLanguage &lang : UiTest::allLanguages()) {
        // Switched before any sheet is built, so these pictures show sheets made in the language
        // and not ones translated later.
        LanguageManager::shared().setLanguage(lang.language);
        for (Scheme scheme : {Scheme::light, Scheme::dark}) {
            Theme::force(scheme);
            std::string suffix = std::string(lang.code) + (scheme == Scheme::dark ? "-dark" : "-light");
            for (const Render &r : renders) {
                // A new session for every picture, so no flag or error from one stage shows up in
                // the next.
                SetupSession s(r.mode, "192.168.1.50", "bob", "lab-box", std::nullopt, {"bob"}, &model());
                s.setDidProbe(true);
                r.prepare(s);
                SetupSheet sheet(s);
                // Unfolds the technical details, the longest text in the review, so that they are
                // checked for clipping as well.
                sheet.setShowDetails(true);
                QImage image = Offscreen::grab(sheet, 1);
                // A blank or barely painted sheet has only a few colours, so this catches a render
                // that went wrong without comparing pictures.
                EXPECT_GT(Offscreen::distinctColours(image), 8) << r.name << " " << suffix;
                EXPECT_GE(image.width(), 520) << r.name;
                EXPECT_EQ(UiTest::clippedTexts(sheet), std::vector<std::string>{}) << r.name << " " << suffix;
                UiTest::keepShot(image, std::string("setup-") + r.name + "-" + suffix);
                // The end of a body that scrolls (the review's technical details).
                auto *scroll = sheet.findChild<FittingScroll *>();
                // A maximum above zero means the body is taller than its view. Only then is there
                // a hidden end worth a second picture.
                if (scroll->verticalScrollBar()->maximum() > 0) {
                    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
                    UiTest::keepShot(Offscreen::grab(sheet, 1),
                                     std::string("setup-") + r.name + "-end-" + suffix);
                }
            }
            for (const char *ip : {"192.168.1.20", "192.168.1.21"}) {
                RemoveDeviceSheet sheet(managedDevice(model(), ip), model(), [] {});
                QImage image = Offscreen::grab(sheet, 1);
                EXPECT_GT(Offscreen::distinctColours(image), 8) << ip << " " << suffix;
                EXPECT_EQ(UiTest::clippedTexts(sheet), std::vector<std::string>{}) << ip << " " << suffix;
                UiTest::keepShot(image, std::string("remove-") + ip + "-" + suffix);
            }
            ManualAddSheet add(model(), [] {});
            // The router's address is refused, so the add sheet is drawn with its error banner,
            // its fullest state.
            add.ipField()->setText("192.168.1.1");
            add.add();
            QImage image = Offscreen::grab(add, 1);
            EXPECT_GT(Offscreen::distinctColours(image), 8) << suffix;
            EXPECT_EQ(UiTest::clippedTexts(add), std::vector<std::string>{}) << suffix;
            UiTest::keepShot(image, "add-" + suffix);
        }
    }
    // The scheme is put back by hand, while the language is restored by the object at the top.
    Theme::force(Scheme::light);
}
