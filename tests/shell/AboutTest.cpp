// The About window end to end on an updater that talks to a local HTTPS release host: one window at a
// time, closing resets the finished states, the version capsule's clipboard and checkmark, the links,
// and the update section in every state of the updater (drawn in light and dark).
#include "foundation/CorvaneInfo.h"
#include "foundation/LanguageManager.h"
#include "foundation/Localization.h"
#include "platform/Opener.h"
#include "shell/AboutLinkButton.h"
#include "shell/AboutUpdateSection.h"
#include "shell/AboutWindowController.h"
#include "shell/AboutWindowView.h"
#include "ui/Animations.h"
#include "ui/Button.h"
#include "ui/HoverButton.h"
#include "ui/Label.h"

#include "ReleaseServer.h"
#include "UiTestSupport.h"
#include "UpdaterTestSupport.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QLayout>
#include <QProgressBar>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using Layout = AboutUpdateSection::Layout;

// SetUp builds the updater's feed address from this path and the tests register their answers
// under it, so both sides have to use the same constant.
const std::string kFeedPath = "/feed";

// One release host for the whole run (its certificates take a moment to make).
ReleaseServer &server() {
    // Declared before the host because the host is given this directory's path.
    static TestSupport::TempDir dir{"cv-about-host-"};
    // Created with new and not deleted, so no destructor of the host runs during static
    // destruction, when the QApplication may already be gone.
    static auto *host = new ReleaseServer(dir.path());
    return *host;
}

// Puts the process-wide language and theme back from a destructor, so it also happens when an
// ASSERT leaves the test early. As a local of the test body it runs before TearDown, while the
// fixture's window and updater still exist.
struct EnglishAndLightAfter {
    ~EnglishAndLightAfter() {
        LanguageManager::shared().setLanguage(AppLanguage::en);
        LanguageStore::overrideResolved(ResolvedLanguage::en);
        Theme::force(Scheme::light);
    }
};

// Only the notes vary, because they decide how the release card is laid out. The result of parse
// is dereferenced unchecked, which is fine only as long as the version stays a valid literal.
UpdateReleaseInfo release(const std::string &notes) {
    UpdateReleaseInfo r;
    r.version = *SemVer::parse("2.1.0");
    r.tagName = "v2.1.0";
    r.notes = notes;
    r.htmlURL = "https://127.0.0.1/mirrowfen/corvane/releases/tag/v2.1.0";
    // Not on a trusted host: an install refuses at once, before anything is fetched.
    r.archiveURL = "https://127.0.0.2/dl/Corvane-2.1.0-linux-x86_64.tar.gz";
    r.checksumURL = "https://127.0.0.2/dl/SHA256SUMS.txt";
    return r;
}

// Gives each test its own updater and window controller on the shared release host. The controller
// works on a reference to the updater, so the updater is made first and has to go last; the order
// of the members below gives the same result if they are destroyed without TearDown's resets.
class AboutTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here skips the test body, but TearDown still runs, so it has to cope
        // with an updater and a controller that are still null.
        ASSERT_TRUE(server().ok());
        Theme::force(Scheme::light);
        // Records the target instead of opening a browser or mail program, and reports success.
        // The lambda holds the fixture's address, so TearDown has to replace it before the fixture
        // is destroyed.
        Opener::setOpenerForTesting([this](const std::string &target) {
            opened.push_back(target);
            return true;
        });
        UpdaterSettings s;
        s.trust = TrustList{"127.0.0.1", "127.0.0.1", "127.0.0.3", "127.0.0.4", ".invalid"};
        s.feedURL = server().url(0, kFeedPath);
        // The host signs with its own authority, which no system store knows; without this the
        // HTTPS requests would fail on the certificate.
        s.caCertificates = server().authority();
        // This is the version the up-to-date line shows, and it is older than the 2.1.0 that the
        // tests offer as a release.
        s.shortVersion = "1.0";
        updater = std::make_unique<Updater>(std::move(s));
        about = std::make_unique<AboutWindowController>(*updater);
    }

    void TearDown() override {
        // The controller refers to the updater, so it is destroyed first.
        about.reset();
        updater.reset();
        // A check still running was cancelled with the updater; it must be gone before the next test.
        EXPECT_TRUE(TestSupport::waitUntil([] { return UpdateHttp::running() == 0; }));
        // An empty function drops the lambda that points at this fixture.
        Opener::setOpenerForTesting({});
    }

    // Registers what the next check receives: an empty list with the given status, so a check
    // never finds a release through this helper. With stall the answer is not completed, which
    // holds the updater in Checking for as long as a test needs it.
    void answerFeed(int status, bool stall = false) {
        server().answer(0, kFeedPath, {status, "[]", {}, stall});
    }

    // Waits for the updater to finish and returns false after 30 seconds. An idle updater
    // satisfies it at once, so it only means something because a click or show(true) puts the
    // updater to work before returning.
    bool settle() {
        return TestSupport::waitUntil([this] { return !updater->isWorking(); }, 30s);
    }

    // Looks the view up again on each call, because a closed window is replaced by a new one at
    // the next show. It dereferences panel(), which is null before the first show and after a
    // close, so call it only while a window is open.
    AboutWindowView &view() { return *about->panel()->view(); }
    AboutUpdateSection &section() { return *view().updateSection(); }

    // Counts what is really on screen rather than what the controller believes. A closed panel
    // that still waits for its deferred deletion is hidden and so is not counted.
    int visibleAboutWindows() const {
        int n = 0;
        for (QWidget *w : QApplication::topLevelWidgets())
            n += qobject_cast<AboutPanel *>(w) && w->isVisible();
        return n;
    }

    std::vector<std::string> opened;
    std::unique_ptr<Updater> updater;
    std::unique_ptr<AboutWindowController> about;
};

} // namespace

TEST(AboutPercent, RoundsHalvesAwayFromZeroWithinTheEnds) {
    struct Case {
        double progress;
        int percent;
    };
    // Values outside 0 to 1 are held at the ends, so -0.2 gives 0 and 1.7 gives 100. NaN needs its
    // own care: it compares false with everything, so a plain clamp lets it through, and
    // converting it to int is undefined.
    const Case cases[] = {
        {0.0, 0},     {0.004, 0}, {0.005, 1}, {0.125, 13}, {0.625, 63},       {0.994, 99},
        {0.999, 100}, {1.0, 100}, {-0.2, 0},  {1.7, 100},  {std::nan(""), 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(AboutUpdateSection::downloadPercent(c.progress), c.percent) << c.progress;
}

TEST_F(AboutTest, ShowingTwiceKeepsOneWindowAndACheckFromTheMenuFrontsIt) {
    answerFeed(200, true); // the check stays open
    about->show(false);
    AboutPanel *first = about->panel();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(updater->state(), Updater::State(UpdaterState::Idle{}));
    EXPECT_EQ(first->windowTitle(), "About Corvane");
    EXPECT_EQ(first->width(), AboutWindowView::kWidth);

    // Asking for a check while the window is open has to reuse that window, and the updater is
    // already in Checking when show returns, without a turn of the event loop.
    about->show(true);
    EXPECT_EQ(about->panel(), first);
    EXPECT_EQ(visibleAboutWindows(), 1);
    EXPECT_EQ(updater->state(), Updater::State(UpdaterState::Checking{}));
    EXPECT_FALSE(section().checkButton()->isEnabled());
    // isVisibleTo asks whether the line would show inside its section, so the answer does not
    // depend on whether the window itself is on screen.
    EXPECT_TRUE(section().checkingLine()->isVisibleTo(&section()));
    EXPECT_EQ(section().resultText()->text(), "Checking for updates…");

    // Closing while a check runs leaves it running: only finished states are reset.
    first->close();
    // The controller forgets the panel as soon as it closes, even though the widget itself is
    // deleted later.
    EXPECT_EQ(about->panel(), nullptr);
    EXPECT_EQ(updater->state(), Updater::State(UpdaterState::Checking{}));
    // A new window shows the work still running.
    about->show(false);
    ASSERT_NE(about->panel(), nullptr);
    EXPECT_TRUE(section().checkingLine()->isVisibleTo(&section()));
    EXPECT_FALSE(section().checkButton()->isEnabled());
}

TEST_F(AboutTest, ClosingTurnsUpToDateIntoIdleAndTheNextWindowStartsClean) {
    // A 404 from the feed counts as no newer release, so the check ends in UpToDate and not in
    // Failed.
    answerFeed(404);
    about->show(true);
    ASSERT_TRUE(settle());
    ASSERT_EQ(updater->state(), Updater::State(UpdaterState::UpToDate{"1.0"}));
    EXPECT_EQ(section().layout(), Layout::check);
    EXPECT_TRUE(section().checkButton()->isEnabled());
    EXPECT_EQ(section().resultText()->text(), "You're up to date (1.0)");

    // A QPointer turns null when its object is deleted, which lets the test see the deletion
    // without touching a dangling pointer.
    QPointer<AboutPanel> closed = about->panel();
    QTest::keyClick(closed, Qt::Key_Escape); // the same path as the window's close button
    EXPECT_EQ(updater->state(), Updater::State(UpdaterState::Idle{}));
    EXPECT_EQ(about->panel(), nullptr);
    // Deferred deletions normally wait for the event loop; this carries them out now, so the next
    // line can tell whether the closed window was really released.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(closed.isNull());

    about->show(false);
    ASSERT_NE(about->panel(), nullptr);
    EXPECT_EQ(section().layout(), Layout::check);
    // With no result to show there is no result label at all, so callers have to expect null here
    // and not an empty text.
    EXPECT_EQ(section().resultText(), nullptr);
    EXPECT_FALSE(section().upToDateLine()->isVisibleTo(&section()));
    EXPECT_FALSE(section().checkingLine()->isVisibleTo(&section()));
}

TEST_F(AboutTest, ClosingTheAboutWindowNeverEndsTheApplication) {
    int lastClosed = 0;
    // Qt sends this signal when the last window that counts for quitting closes, and by default
    // the application then ends. The About window must not count, since the program lives on in
    // the tray.
    QMetaObject::Connection watch =
        QObject::connect(qApp, &QGuiApplication::lastWindowClosed, [&] { ++lastClosed; });
    about->show(false);
    about->panel()->close();
    // Gives a signal that arrives through the event loop time to be counted.
    TestSupport::runEventsFor(50ms);
    // The application object outlives this test and the lambda refers to a local, so the
    // connection has to be cut here.
    QObject::disconnect(watch);
    EXPECT_EQ(lastClosed, 0);
}

TEST_F(AboutTest, VersionCapsuleCopiesTheDiagnosticSummary) {
    about->show(false);
    // Known other text first, so that a summary left by an earlier test cannot make the comparison
    // below pass.
    QGuiApplication::clipboard()->setText("something else");
    EXPECT_FALSE(view().copied());
    QTest::mouseClick(view().versionCapsule(), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), CorvaneInfo::diagnosticSummary());
    EXPECT_TRUE(view().copied());
    // The confirmation takes the place of the version text, so exactly one of the two may be
    // visible.
    EXPECT_TRUE(view().copiedText()->isVisibleTo(&view()));
    EXPECT_FALSE(view().versionText()->isVisibleTo(&view()));
    EXPECT_EQ(view().copiedText()->text(), "Copied");
}

// The first click comes at about 0 ms and the second at about 1000 ms. With a kCopiedMs of 1800
// the reset is due at about 1800 ms; if the second click restarted the wait, it would come at
// about 2800 ms and miss the upper bound.
TEST_F(AboutTest, CheckmarkGoesAway18SecondsAfterTheFirstClickNotTheLast) {
    about->show(false);
    QElapsedTimer clock;
    qint64 secondClick = -1;
    qint64 reset = -1;
    QObject::connect(&view(), &AboutWindowView::copiedChanged, &view(), [&](bool copied) {
        // Only the first reset is kept, so a later one cannot overwrite the time under test.
        if (!copied && reset < 0)
            reset = clock.elapsed();
    });
    // Started before the first copy, so the measured time cannot come out shorter than the real
    // interval.
    clock.start();
    view().copyDiagnosticSummary();
    TestSupport::runEventsFor(1000ms);
    ASSERT_TRUE(view().copied());
    secondClick = clock.elapsed();
    view().copyDiagnosticSummary();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return reset >= 0; }, 5s));
    // A timer never fires early: a reset before the second click's 1.8 s can only be the first click's.
    EXPECT_LT(reset, secondClick + AboutWindowView::kCopiedMs);
    EXPECT_GE(reset, AboutWindowView::kCopiedMs);
}

// The checkmark's reset is still pending when the window closes. The wait runs 300 ms past its due
// time, so a reset that reached the destroyed view would happen inside this test.
TEST_F(AboutTest, ClosingWhileTheCheckmarkShowsIsSafe) {
    about->show(false);
    view().copyDiagnosticSummary();
    about->panel()->close();
    // The window and its view are gone before their reset is due; nothing may touch them.
    TestSupport::runEventsFor(std::chrono::milliseconds(AboutWindowView::kCopiedMs + 300));
    EXPECT_EQ(about->panel(), nullptr);
}

TEST_F(AboutTest, LinksAndButtonsOpenTheirPagesAndDriveTheUpdater) {
    about->show(false);
    for (AboutLinkButton *link : view().links())
        QTest::mouseClick(link, Qt::LeftButton);
    QTest::mouseClick(view().contactLink(), Qt::LeftButton);
    // The order matters: the links are clicked in the order links() returns them, and the contact
    // link comes last.
    const std::vector<std::string> pages = {CorvaneInfo::repoURL(), CorvaneInfo::issuesURL(),
                                            CorvaneInfo::releasesURL(), CorvaneInfo::mailtoURL()};
    EXPECT_EQ(opened, pages);
    EXPECT_NE(CorvaneInfo::mailtoURL().find(CorvaneInfo::authorMail()), std::string::npos);
    EXPECT_EQ(view().contactText()->text().toStdString(), CorvaneInfo::authorMail());

    // The release card's buttons act on the release it shows.
    section().showState(UpdaterState::Available{release("")});
    // Forgets the four pages opened above, so the next comparison sees the release page alone.
    opened.clear();
    QTest::mouseClick(section().releasePageButton(), Qt::LeftButton);
    EXPECT_EQ(opened, std::vector<std::string>{release("").htmlURL});
    QTest::mouseClick(section().installButton(), Qt::LeftButton);
    // No wait is needed, because the refusal happens during the click, before any request is sent.
    ASSERT_TRUE(std::holds_alternative<UpdaterState::Failed>(updater->state()));
    EXPECT_EQ(section().layout(), Layout::failed);
    EXPECT_EQ(section().failureText()->text(), "Blocked update download from an untrusted host.");

    // Try Again checks once more.
    answerFeed(404);
    // The answer has to be registered before this click, which starts the new request.
    QTest::mouseClick(section().retryButton(), Qt::LeftButton);
    ASSERT_TRUE(settle());
    EXPECT_EQ(updater->state(), Updater::State(UpdaterState::UpToDate{"1.0"}));
}

// Install & Relaunch starts from the release the card shows, although the first state change replaces
// the card's own copy of it: the request reaches the host with the release's links.
TEST_F(AboutTest, InstallFromTheCardFetchesTheReleasesList) {
    TestSupport::TempDir keys{"cv-about-key-"};
    UpdaterTest::TestKey key{keys.path()};
    // A copy, taken while the old updater still exists. The controller is then reset before the
    // updater is replaced, since it refers to the old one.
    UpdaterSettings s = updater->settings();
    // SetUp sets no public key; this is the one setting that differs from the fixture's.
    s.publicKey = key.publicKey();
    about.reset();
    updater = std::make_unique<Updater>(std::move(s));
    about = std::make_unique<AboutWindowController>(*updater);

    // The archive is named for the machine that runs the test, so the feed offers a matching
    // download on any architecture.
    const std::string image = "Corvane-2.1.0-linux-" + ReleaseFeed::thisArchitecture() + ".tar.gz";
    const std::string list = "/install/SHA256SUMS.txt";
    const std::string feed =
        R"([{"tag_name":"v2.1.0","body":"- faster","html_url":")" + server().url(0, "/release") +
        R"(","draft":false,"prerelease":false,"assets":[{"name":")" + image +
        R"(","browser_download_url":")" + server().url(0, "/install/" + image) +
        R"("},{"name":"SHA256SUMS.txt","browser_download_url":")" + server().url(0, list) + R"("}]}])";
    server().answer(0, kFeedPath, {200, QByteArray::fromStdString(feed), {}});
    // The checksum list answers 404, so the install stops there and the test needs no archive.
    server().answer(0, list, {404, "gone", {}});

    about->show(false);
    QTest::mouseClick(section().checkButton(), Qt::LeftButton);
    ASSERT_TRUE(settle());
    ASSERT_EQ(section().layout(), Layout::available);
    QTest::mouseClick(section().installButton(), Qt::LeftButton);
    ASSERT_TRUE(settle());
    // Proof that the request left with the address from the feed; the failure text alone would not
    // show which file was asked for.
    EXPECT_TRUE(server().requested(0, list));
    EXPECT_EQ(section().layout(), Layout::failed);
    // A 404 is a failure here, unlike for the feed, where it means up to date.
    EXPECT_EQ(section().failureText()->text(), "Couldn't install update: HTTP 404");
}

// A feed that comes one byte at a time never lets the transfer timeout pass: the check still ends, with an
// error, once its deadline has passed (here 1.5 s instead of a minute, and a byte every 200 ms).
TEST_F(AboutTest, ACheckOfATricklingFeedEndsWithAnErrorByItsDeadline) {
    UpdaterSettings s = updater->settings();
    // The deadline covers the whole answer. A timeout that starts again with each byte would not
    // end this check, because the bytes keep coming every 200 ms.
    s.feedDeadline = 1500ms;
    about.reset();
    updater = std::make_unique<Updater>(std::move(s));
    about = std::make_unique<AboutWindowController>(*updater);
    // 218 bytes at 200 ms each take 43.6 s, so about seven have arrived when the 1.5 s are over.
    server().answer(0, kFeedPath, ReleaseServer::trickled(QByteArray(218, ' '), 200ms));

    // Taken before the check starts, so the lower bound on the elapsed time cannot fail through
    // the measuring itself.
    const auto start = std::chrono::steady_clock::now();
    about->show(true);
    EXPECT_EQ(section().resultText()->text(), "Checking for updates…");
    ASSERT_TRUE(TestSupport::waitUntil([this] { return section().layout() == Layout::failed; }, 30s));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 1500ms);
    EXPECT_LT(took, 10s); // a whole feed at this pace takes 44 s
    EXPECT_EQ(section().failureText()->text(),
              "Couldn't check for updates: The server did not answer in full within 1500 ms.");
    // The failed layout has to leave the check button usable, or the user could not start another
    // check.
    EXPECT_TRUE(section().checkButton()->isEnabled());
}

TEST_F(AboutTest, FooterHoverAndCapsuleHoverChangeOnlyTheirLook) {
    about->show(false);
    HoverButton *contact = view().contactLink();
    EXPECT_EQ(view().contactText()->tint().name, ColorName::secondaryLabel);
    // Sets the hover state directly, so the result does not depend on where the pointer is.
    contact->setHovered(true);
    EXPECT_EQ(view().contactText()->tint().name, ColorName::label);
    EXPECT_TRUE(view().contactText()->font().underline());
    contact->setHovered(false);
    // Leaving has to undo the underline as well, or the link would look hovered for good.
    EXPECT_FALSE(view().contactText()->font().underline());
    AboutLinkButton *link = view().links().front();
    EXPECT_DOUBLE_EQ(link->titleLabel()->tint().opacity, 0.85);
    link->setHovered(true);
    EXPECT_DOUBLE_EQ(link->titleLabel()->tint().opacity, 1.0);
}

TEST_F(AboutTest, LanguageChangesTheTextsAtOnceAndTheTitleAtTheNextShow) {
    EnglishAndLightAfter restore;
    about->show(false);
    QString tagline = view().tagline()->text();
    QString check = section().checkButton()->text();
    LanguageManager::shared().setLanguage(AppLanguage::ru);
    EXPECT_NE(view().tagline()->text(), tagline);
    EXPECT_NE(section().checkButton()->text(), check);
    EXPECT_NE(view().links()[1]->titleLabel()->text(), "Report an Issue");
    // The title is set by show and not by the language change, so it is still the old one here.
    EXPECT_EQ(about->panel()->windowTitle(), "About Corvane");
    // The window is already open, so this keeps it and only brings its title up to date.
    about->show(false);
    EXPECT_EQ(about->panel()->windowTitle().toStdString(), loc("about.menuItem", "About Corvane"));
    // loc is given the English text as its second argument. If the translation were absent, the
    // comparison above could pass with English on both sides; this line rules that out.
    EXPECT_NE(about->panel()->windowTitle(), "About Corvane");
}

// Each state is drawn in a fresh window for each language and scheme. The layout, size, clipping
// and accessible names are checked in all of them, the texts only in English.
TEST_F(AboutTest, UpdateSectionDrawsEveryStateInLightAndDark) {
    EnglishAndLightAfter restore;
    struct Case {
        const char *name;
        Updater::State state;
        Layout layout;
        std::function<void(AboutUpdateSection &)> check;
    };
    // Two line breaks make three lines, which the failed case expects to see at full height.
    const std::string longFailure = "Couldn't check for updates: first line\nsecond line\nthird line";
    const std::vector<Case> cases = {
        {"idle", UpdaterState::Idle{}, Layout::check,
         [](AboutUpdateSection &s) {
             EXPECT_TRUE(s.checkButton()->isEnabled());
             EXPECT_EQ(s.resultText(), nullptr);
         }},
        {"checking", UpdaterState::Checking{}, Layout::check,
         [](AboutUpdateSection &s) { EXPECT_FALSE(s.checkButton()->isEnabled()); }},
        {"uptodate", UpdaterState::UpToDate{"1.0"}, Layout::check,
         [](AboutUpdateSection &s) { EXPECT_TRUE(s.upToDateLine()->isVisibleTo(&s)); }},
        {"available", UpdaterState::Available{release("- faster\n- safer")}, Layout::available,
         [](AboutUpdateSection &s) {
             EXPECT_TRUE(s.notes()->isVisibleTo(&s));
             EXPECT_EQ(s.notes()->text(), "- faster\n- safer");
         }},
        {"available-nonotes", UpdaterState::Available{release("")}, Layout::available,
         [](AboutUpdateSection &s) { EXPECT_FALSE(s.notes()->isVisibleTo(&s)); }},
        {"available-longnotes", UpdaterState::Available{release("1\n2\n3\n4\n5\n6")}, Layout::available,
         [](AboutUpdateSection &s) {
             // Measured in the label's own line spacing, so the limit holds whatever font the
             // machine has. The notes here have six lines.
             int line = QFontMetrics(s.notes()->font()).lineSpacing();
             EXPECT_LE(s.notes()->height(), AboutUpdateSection::kNotesLines * line);
         }},
        {"downloading", UpdaterState::Downloading{0.125}, Layout::downloading,
         [](AboutUpdateSection &s) {
             // 0.125 is 12.5 percent, and the bar and the text both have to show it rounded up to
             // 13.
             EXPECT_EQ(s.progressBar()->value(), 13);
             EXPECT_EQ(s.downloadText()->text(), "Downloading update… 13%");
         }},
        {"verifying", UpdaterState::Verifying{}, Layout::verifying,
         [](AboutUpdateSection &s) { EXPECT_EQ(s.busyText()->text(), "Verifying SHA-256 and signature…"); }},
        {"installing", UpdaterState::Installing{}, Layout::installing,
         [](AboutUpdateSection &s) { EXPECT_EQ(s.busyText()->text(), "Stopping gateway and installing…"); }},
        {"saved", UpdaterState::OpenedArchive{}, Layout::openedArchive,
         [](AboutUpdateSection &s) { EXPECT_TRUE(s.openedText()->isVisibleTo(&s)); }},
        {"failed", UpdaterState::Failed{longFailure}, Layout::failed,
         [&](AboutUpdateSection &s) {
             EXPECT_EQ(s.failureText()->text().toStdString(), longFailure);
             EXPECT_GE(s.failureText()->height(), 3 * QFontMetrics(s.failureText()->font()).lineSpacing());
         }},
    };
    for (const UiTest::ShotLanguage &lang : UiTest::allLanguages()) {
        LanguageManager::shared().setLanguage(lang.language);
        for (Scheme scheme : {Scheme::light, Scheme::dark}) {
            Theme::force(scheme);
            for (const Case &c : cases) {
                // The name labels both the failures and the saved image, for example
                // "about-idle-en-light".
                std::string name = std::string("about-") + c.name + "-" + lang.code +
                                   (scheme == Scheme::dark ? "-dark" : "-light");
                about->show(false);
                AboutPanel *panel = about->panel();
                section().showState(c.state);
                // Drawn before the checks below, so they read the window as it was rendered.
                QImage image = Offscreen::grab(*panel, 2);
                EXPECT_EQ(section().layout(), c.layout) << name;
                // The window fits its content at the fixed width.
                EXPECT_EQ(panel->width(), AboutWindowView::kWidth) << name;
                EXPECT_GE(panel->height(), panel->layout()->totalHeightForWidth(AboutWindowView::kWidth))
                    << name;
                // A blank or barely painted window would have only a few colours.
                EXPECT_GT(Offscreen::distinctColours(image), 16) << name;
                EXPECT_EQ(UiTest::clippedTexts(*panel), std::vector<std::string>{}) << name;
                EXPECT_EQ(UiTest::unnamedControls(*panel), std::vector<std::string>{}) << name;
                // The expected texts in the table are English, so these checks would fail in the
                // other languages.
                if (lang.language == AppLanguage::en)
                    c.check(section());
                UiTest::keepShot(image, name);
                // Closing makes the next show build a new window, so nothing of this state carries
                // over into the next case.
                panel->close();
            }
        }
    }
}

TEST_F(AboutTest, AnOpenWindowEasesToItsNewHeightAndFadesNewLinesIn) {
    // Animations are a process-wide switch and the other tests expect them off, so it is turned
    // off again even when an ASSERT ends this test early.
    struct AnimationsOffAfter {
        ~AnimationsOffAfter() { Animations::setEnabled(false); }
    } restore;
    Animations::setEnabled(true);
    about->show(false);
    AboutPanel *panel = about->panel();
    // Rendering once lets the window take its starting size before the height is noted.
    Offscreen::grab(*panel, 1);
    const int before = panel->height();
    section().showState(UpdaterState::Available{release("- faster\n- safer")});
    // A function and not a value, because the height the layout needs changes with the state
    // shown.
    auto needed = [&] { return panel->layout()->totalHeightForWidth(AboutWindowView::kWidth); };
    EXPECT_GT(needed(), before);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return panel->height() == needed(); }, 5s));
    // Back to the smaller layout, and it stays there once the ease is over.
    section().showState(UpdaterState::Idle{});
    ASSERT_TRUE(TestSupport::waitUntil([&] { return panel->height() == before; }, 5s));
    // Twice the length of the ease, so a late step that moved the height again would show up.
    TestSupport::runEventsFor(std::chrono::milliseconds(AboutPanel::kResizeMs * 2));
    EXPECT_EQ(panel->height(), before);
    EXPECT_EQ(panel->width(), AboutWindowView::kWidth);

    // Lines and the copy confirmation fade in and end fully drawn, with no effect left on them.
    section().showState(UpdaterState::UpToDate{"1.0"});
    view().copyDiagnosticSummary();
    const std::vector<QWidget *> faded = {section().upToDateLine(), view().copiedText()};
    // Both effects are checked before any waiting, since waiting for one would give the other time
    // to finish.
    for (QWidget *widget : faded)
        EXPECT_NE(widget->graphicsEffect(), nullptr);
    for (QWidget *widget : faded)
        EXPECT_TRUE(TestSupport::waitUntil([&] { return widget->graphicsEffect() == nullptr; }, 5s));
}
