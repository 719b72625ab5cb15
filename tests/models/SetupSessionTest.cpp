// Setup sessions on a devices model with stand-in tools: opening, the admission failures that stop a run
// before the computer is touched, the password's lifetime, and what a failed run leaves admitted.
#include "MockSSH.h"
#include "ModelsTestSupport.h"

#include "models/SetupSession.h"
#include "platform/Bundle.h"

#include "support/FixtureFiles.h"
#include "support/Shown.h"
#include "support/TestApp.h"

#include <gtest/gtest.h>

using namespace ModelsTest;
using TestSupport::waitUntil;
using Stage = SetupSession::Stage;
using TestSupport::readFile;

namespace {

class SetupSessionTest : public ::testing::Test {
protected:
    Bench bench;
};

TEST_F(SetupSessionTest, OpenResolvesLoginsOffTheMainThreadAndPutsAValidPreferredLoginFirst) {
    auto &m = bench.make();
    bench.tools.logins = {"pi", "bob", "alice"};
    m.openSession(SessionMode::setup, "192.168.1.50", std::nullopt, std::nullopt, "box",
                  std::string("alice"));
    ASSERT_TRUE(waitUntil([&] { return m.session() != nullptr; }));
    EXPECT_EQ(m.session()->candidates(), (std::vector<std::string>{"alice", "pi", "bob"}));
    EXPECT_EQ(m.session()->user(), "alice");
    EXPECT_FALSE(m.session()->loginUnknown());

    bench.tools.logins = {};
    m.openSession(SessionMode::setup, "192.168.1.51", std::nullopt, std::nullopt, "box", std::string("-x"));
    ASSERT_TRUE(waitUntil([&] { return m.session()->ip() == "192.168.1.51"; }));
    EXPECT_EQ(m.session()->user(), "");
    EXPECT_TRUE(m.session()->loginUnknown());
}

TEST_F(SetupSessionTest, ABusySessionIsNotReplacedAndAClosedOneLosesItsPassword) {
    auto &m = bench.make();
    auto *s = new SetupSession(SessionMode::setup, "192.168.1.50", "bob", "box", std::nullopt, {"bob"}, &m);
    m.setSession(s);
    s->setPassword("Secret12");
    int passwordSignals = 0;
    QObject::connect(s, &SetupSession::passwordChanged, [&] { ++passwordSignals; });
    s->setStage(Stage::running);
    m.openSession(SessionMode::setup, "192.168.1.60", std::nullopt, std::nullopt, "other", std::nullopt);
    TestSupport::runEventsFor(std::chrono::milliseconds(50));
    EXPECT_EQ(m.session(), s);

    s->setStage(Stage::review);
    QPointer<SetupSession> gone(s);
    m.closeSession();
    EXPECT_EQ(s->password(), "");
    EXPECT_EQ(passwordSignals, 1);
    EXPECT_FALSE(m.session());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(gone.isNull());
}

TEST_F(SetupSessionTest, StateTableOfBackToCredentialsAndCanClose) {
    auto &m = bench.make();
    SetupSession s(SessionMode::rollback, "192.168.1.50", "bob", "box", std::nullopt, {"bob"}, &m);
    for (Stage stage : {Stage::checking, Stage::running, Stage::done}) {
        s.setStage(stage);
        s.setError(Phrase::verbatim("x"));
        s.backToCredentials();
        EXPECT_EQ(s.stage(), stage);
        EXPECT_EQ(s.canClose(), stage == Stage::done);
    }
    s.setStage(Stage::failed);
    s.setCanRetryWithPassword(true);
    s.setPassword("pw");
    s.backToCredentials();
    EXPECT_EQ(s.stage(), Stage::credentials);
    EXPECT_FALSE(s.canRetryWithPassword());
    EXPECT_TRUE(s.needsPassword());
    EXPECT_EQ(s.password(), "");
    EXPECT_FALSE(s.error());
}

TEST_F(SetupSessionTest, AdoptStoresTheDeviceAndClosesTheSheet) {
    auto &m = bench.make();
    auto *s = new SetupSession(SessionMode::adopt, "192.168.1.50", "bob", "", std::nullopt, {}, &m);
    m.setSession(s);
    s->adopt();
    ASSERT_EQ(m.managed().size(), 1u);
    EXPECT_EQ(m.managed()[0].name, "192.168.1.50");
    EXPECT_FALSE(m.managed()[0].viaApp);
    EXPECT_FALSE(m.session());
    EXPECT_EQ(m.knownUsers().user("192.168.1.50", std::nullopt), "bob");
}

// A setup run whose confirm fails: one refused by the computer ends the admission once the computer says its
// own settings are back, while one whose answer was lost, on a computer that cannot be asked again, or one
// refused on a computer that still routes here, may have left it routing through this computer for good.
// That computer stays allowed through the gateway and is stored as set up by this program, so that it can
// be rolled back.
TEST_F(SetupSessionTest, AFailedConfirmReleasesTheComputerUnlessItMayStillRouteHere) {
    const std::string ip = "192.168.1.50";
    // A computer on which every step works (the key logs in, sudo needs no password) until confirm.
    const std::string computer =
        "'bash -s -- preflight'*) printf 'nm_active=1\\nsudo_nopasswd=1\\ngw_ping=1\\n"
        "profile=u1|Wired|802-3-ethernet|eth0|r\\n' ;;\n"
        "*'sha256sum | cut'* | *' corvane-install') sha256sum <\"$d/input\" | cut -d' ' -f1 ;;\n"
        "*' confirm') : >\"$log/../confirm-ran\"; ";
    const std::string status = " ;;\n*' status') [ -e \"$log/../confirm-ran\" ] && { ";
    const std::string rest = "; }; printf 'apply_state=done\\ndefault_via=192.168.1.111\\n' ;;\n"
                             "*' rollback') exit 255 ;;";
    const char *refused = "echo 'corvane-setup: could not save the new settings (x)' >&2; exit 1";
    struct Case {
        const char *confirm;
        const char *statusAfter; // once confirm has run
        bool staysAdmitted;
        bool unknown; // the outcome is not known
    } cases[] = {
        {refused, "printf 'apply_state=failed\\nsettings_back=1\\ndefault_via=192.168.1.1\\n'; exit", false,
         false},
        {refused, "printf 'apply_state=failed\\nrestore=pending\\ndefault_via=192.168.1.111\\n'; exit", true,
         false},
        {"exit 255", "exit 255", true, true},
    };
    struct PollInterval {
        double saved = SetupEngine::defaultPollInterval;
        ~PollInterval() { SetupEngine::defaultPollInterval = saved; }
    } poll;
    SetupEngine::defaultPollInterval = 0;
    Bundle::setMainBundlePathForTesting(
        std::filesystem::path(CORVANE_RESOURCES_DIR).parent_path().parent_path().string());
    auto &m = bench.make();
    m.setNet(snapshotWithNetworks());
    bench.writeStatus(FakeStatus().withClients(ip));
    bench.readStatus();
    for (const auto &c : cases) {
        MockSSH ssh(computer + c.confirm + status + c.statusAfter + rest);
        TestSupport::writeFile(ssh.dir() / "id_test.pub", "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAITest test\n");
        auto *s = new SetupSession(SessionMode::setup, ip, "bob", "box", std::nullopt, {"bob"}, &m);
        m.setSession(s);
        s->connect();
        ASSERT_TRUE(waitUntil([&] { return s->stage() != Stage::checking; })) << c.confirm;
        ASSERT_EQ(s->stage(), Stage::review) << s->error().value_or(Phrase()).text();
        s->start();
        ASSERT_TRUE(waitUntil([&] { return s->stage() == Stage::failed; }, std::chrono::seconds(60)))
            << c.confirm;
        EXPECT_EQ(m.store().contains(ip), c.staysAdmitted) << c.confirm;
        EXPECT_EQ(readFile(bench.clientsPath()), c.staysAdmitted ? ip + "\n" : "") << c.confirm;
        EXPECT_FALSE(m.pendingSetupIPs().count(ip)) << c.confirm;
        if (c.staysAdmitted) {
            ASSERT_EQ(m.managed().size(), 1u);
            EXPECT_EQ(m.managed()[0].viaApp, true);
        }
        EXPECT_EQ(s->error().value_or(Phrase()).text().find("is not known") != std::string::npos, c.unknown)
            << s->error().value_or(Phrase()).text();
        m.closeSession();
    }
    Bundle::setMainBundlePathForTesting("");
}

// The gateway turned on from the sheet (the banner's Turn On) does not come up: refused before its prompt,
// or its prompt cancelled. The sheet's wait ends with it, however long it would wait for a gateway that
// starts, so Connect works again at once; and the sheet says that the gateway did not turn on, and why.
TEST(SetupSessionGatewayTest, ATurnOnThatFailsEndsTheWaitAndSaysWhy) {
    struct Case {
        const char *name;
        std::optional<std::string> prompt; // none: the launch is refused before the prompt
        const char *why;                   // a part of the gateway's own message
    };
    const Case cases[] = {
        {"refused before it runs", std::nullopt, "rebuild Corvane"},
        {"prompt cancelled", std::string("exit 126"), "the password prompt was cancelled"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DevicesTiming timing = Bench::fastTiming();
        timing.gatewayWaitRounds = 1'000'000; // hours of waiting for a gateway that might still start
        Bench bench(timing);
        bench.prompt = c.prompt;
        DevicesModel &m = bench.make();
        SetupSession s(SessionMode::setup, "192.168.1.50", "bob", "box", std::nullopt, {"bob"}, &m);
        s.setStage(Stage::review);
        s.setGatewayOff(true); // the sheet asks to turn it on

        s.enableGateway();
        ASSERT_TRUE(waitUntil([&] { return !s.gatewayStarting(); }));
        const std::string error = s.error().value_or(Phrase()).text();
        const std::string why = TestSupport::shown(m.gateway()->message()).value_or("");
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
        EXPECT_EQ(error, "The gateway on this computer did not turn on. Turn it on again, then click "
                         "\"Connect\".\n" +
                             why);
        EXPECT_TRUE(s.gatewayOff());
        EXPECT_EQ(s.stage(), Stage::review);
    }
}

} // namespace
