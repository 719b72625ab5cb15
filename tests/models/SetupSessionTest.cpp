// Setup sessions on a devices model with stand-in tools: opening, the admission failures that stop a run
// before the computer is touched, and the password's lifetime.
#include "ModelsTestSupport.h"

#include "models/SetupSession.h"

#include "support/TestApp.h"

#include <gtest/gtest.h>

using namespace ModelsTest;
using TestSupport::waitUntil;
using Stage = SetupSession::Stage;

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
        s.setErrorText("x");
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
    EXPECT_FALSE(s.errorText());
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

} // namespace
