// Quit coordination in process: the once-only fallback, the once-only stop sequence, and a quit
// request from a worker thread reaching the main thread.
#include "gateway/Quit.h"

#include "support/FakeClock.h"
#include "support/FixtureFiles.h"
#include "support/TempDir.h"
#include "support/TestApp.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <semaphore>
#include <thread>

using namespace TestSupport;
namespace fs = std::filesystem;

namespace {

// Spends this process's fallback on something harmless, so no test can end the test process.
class QuitTest : public ::testing::Test {
protected:
    void SetUp() override {
        app();
        // Runs before each test, but only the first call in the process arms anything: an empty
        // action 3600 seconds ahead.
        Quit::armFallback(3600, [] {});
    }
};

} // namespace

TEST_F(QuitTest, LaterFallbackArmingsChangeNothing) {
    std::atomic<bool> fired = false;
    Quit::armFallback(0.01, [&] { fired = true; });
    // Ten times the 0.01 second delay, so a second fallback that had been armed would have fired
    // by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(fired);
}

TEST_F(QuitTest, StopAndWaitDoesNotStopADeadCore) {
    bool stopped = false;
    Quit::stopAndWait(
        5, 0.01, [] { return false; }, [&] { stopped = true; });
    EXPECT_FALSE(stopped);
}

TEST_F(QuitTest, StopAndWaitPollsUntilTheCoreIsGone) {
    int polls = 0;
    bool stopped = false;
    // Calls 1 to 4 report a live core and the fifth reports it gone, so a count of exactly 5 also
    // shows no poll follows the first false.
    Quit::stopAndWait(
        30, 0.001, [&] { return ++polls < 5; }, [&] { stopped = true; });
    EXPECT_TRUE(stopped);
    EXPECT_EQ(polls, 5);
}

TEST_F(QuitTest, StopAndWaitGivesUpAtTheTimeout) {
    int stops = 0;
    // The core never goes away here, so only the 0.05 second limit ends the call, and stop is not
    // repeated on each poll.
    Quit::stopAndWait(
        0.05, 0.01, [] { return true; }, [&] { ++stops; });
    EXPECT_EQ(stops, 1);
}

TEST_F(QuitTest, TheSequenceRunsOncePerProcess) {
    int stops = 0;
    bool alive = true;
    auto isAlive = [&] { return alive; };
    auto stop = [&] {
        ++stops;
        alive = false;
    };
    // The flag belongs to the process, so this holds only if no earlier test in the same process
    // has run the stop sequence.
    EXPECT_FALSE(Quit::stopping());
    Quit::shouldTerminate(isAlive, stop);
    EXPECT_TRUE(Quit::stopping());
    // Makes the core look alive again; otherwise the second call could skip the stop merely
    // because the core is dead.
    alive = true;
    Quit::shouldTerminate(isAlive, stop);
    EXPECT_EQ(stops, 1);
}

TEST_F(QuitTest, RequestFromAWorkerRunsTheTerminationOnTheMainThread) {
    std::thread::id handlerThread;
    std::atomic<int> order = 0;
    int handlerOrder = 0;
    int returnOrder = 0;
    Quit::setShouldTerminateHandler([&] {
        handlerThread = std::this_thread::get_id();
        handlerOrder = ++order;
    });
    std::thread worker;
    // Fires once exec() is running, so the worker's request finds a main loop to deliver it.
    QTimer::singleShot(0, &app(), [&] {
        worker = std::thread([&] {
            Quit::requestTerminate();
            // Getting 2 here, after the handler's 1, shows that the request returns only once the
            // handler has run.
            returnOrder = ++order;
        });
    });
    QTimer::singleShot(10000, &app(), [] { QCoreApplication::exit(2); });
    int rc = QCoreApplication::exec();
    worker.join();
    // The handler captures locals by reference, so it has to be cleared before they go out of
    // scope.
    Quit::setShouldTerminateHandler({});
    EXPECT_EQ(rc, 0); // ended by the quit, not by the guard timer
    EXPECT_EQ(handlerThread, std::this_thread::get_id());
    EXPECT_EQ(handlerOrder, 1);
    EXPECT_EQ(returnOrder, 2);
}
