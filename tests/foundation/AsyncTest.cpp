// Main-thread flows and callbacks: work runs on the I/O pool, the rest on the main thread, and nothing
// runs for an object that is gone.
#include "foundation/Flow.h"
#include "foundation/IoPool.h"
#include "foundation/Proc.h"
#include "foundation/QuitSignal.h"
#include "support/TestApp.h"

#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <memory>

using namespace std::chrono_literals;
using TestSupport::app;
using TestSupport::waitUntil;

namespace {

bool onMainThread() {
    return QThread::currentThread() == app().thread();
}

// A context that records what its flows did.
class Recorder : public QObject {
public:
    std::vector<std::string> got;
    std::vector<bool> onMain;
    bool finished = false;

    Flow echoTwice() {
        for (const char *word : {"one", "two"}) {
            // Argument lists are built outside the co_await: GCC 12 mis-compiles braced string lists in
            // coroutines.
            std::vector<std::string> args(1, word);
            ProcResult r = co_await Proc::runAsync("/bin/echo", std::move(args));
            got.push_back(r.output);
            onMain.push_back(onMainThread());
        }
        finished = true;
    }
};

// Counts its destruction, so a test sees that a flow's locals were released.
struct Tracked {
    std::shared_ptr<std::atomic<int>> destroyed;
    ~Tracked() {
        if (destroyed)
            ++*destroyed;
    }
};

// A work item that waits until the test lets it finish.
std::function<int()> gatedWork(std::shared_ptr<std::atomic<bool>> release) {
    return [release] {
        while (!*release)
            QThread::msleep(5);
        return 7;
    };
}

// A free flow: its first parameter is the context.
Flow waitForGate([[maybe_unused]] QObject *context, std::shared_ptr<std::atomic<bool>> release, bool *resumed,
                 std::shared_ptr<std::atomic<int>> destroyed) {
    Tracked local{destroyed};
    int value = co_await Flow::onPool(gatedWork(release));
    *resumed = value == 7;
}

Flow pause([[maybe_unused]] QObject *context, bool *resumed) {
    co_await Flow::delay(50ms);
    *resumed = onMainThread();
}

Flow throwing([[maybe_unused]] QObject *context, bool *after) {
    co_await Flow::onPool([]() -> int { throw std::runtime_error("broken work"); });
    *after = true;
}

// What a flow may await, and what may await the pool helpers, is checked when compiling.
template <typename Promise, typename Operand>
concept AwaitableIn = requires(Promise &promise, Operand operand) {
    promise.await_transform(std::move(operand));
};

// Any other awaiter, such as another coroutine library's task.
struct ReadyAwaiter {
    bool await_ready() const noexcept { return true; }
    void await_suspend(std::coroutine_handle<>) noexcept {}
    int await_resume() noexcept { return 0; }
};

template <typename Operand>
concept DirectlyAwaitable = requires(Operand operand) {
    operand.await_ready();
}
|| requires(Operand operand) {
    std::move(operand).operator co_await();
}
|| requires(Operand operand) {
    operator co_await(std::move(operand));
};

static_assert(DirectlyAwaitable<ReadyAwaiter>);
static_assert(AwaitableIn<Flow::promise_type, Flow::Pending<int>>);
static_assert(AwaitableIn<Flow::promise_type, Flow::Delay>);
static_assert(!AwaitableIn<Flow::promise_type, QFuture<int>>);
static_assert(!AwaitableIn<Flow::promise_type, ReadyAwaiter>);
// Pool work is no awaiter of its own, so no other coroutine type can await it.
static_assert(!DirectlyAwaitable<Flow::Pending<int>>);
// A flow needs a context: a QObject as the object of a member function or as the first parameter.
static_assert(std::is_constructible_v<Flow::promise_type, QObject &>);
static_assert(std::is_constructible_v<Flow::promise_type, QObject *&, int &>);
static_assert(!std::is_constructible_v<Flow::promise_type>);
static_assert(!std::is_constructible_v<Flow::promise_type, std::string &>);

// Timers and watchers need the application object before the first flow starts.
class FlowTest : public ::testing::Test {
protected:
    void SetUp() override { app(); }
};

} // namespace

TEST_F(FlowTest, ResumesOnTheMainThreadWithTheResult) {
    Recorder recorder;
    recorder.echoTwice();
    ASSERT_TRUE(waitUntil([&] { return recorder.finished; }, 10s));
    EXPECT_EQ(recorder.got, (std::vector<std::string>{"one\n", "two\n"}));
    EXPECT_EQ(recorder.onMain, (std::vector<bool>{true, true}));
}

TEST_F(FlowTest, EndsWithoutResumingWhenItsContextIsDestroyed) {
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto destroyed = std::make_shared<std::atomic<int>>(0);
    bool resumed = false;
    auto *context = new QObject;
    waitForGate(context, release, &resumed, destroyed);
    EXPECT_EQ(*destroyed, 0);
    delete context;
    EXPECT_EQ(*destroyed, 1) << "the suspended flow's locals are released with its context";
    *release = true;
    TestSupport::runEventsFor(200ms);
    EXPECT_FALSE(resumed);
    EXPECT_EQ(*destroyed, 1);
}

TEST_F(FlowTest, ContextThatOutlivesTheWorkSeesTheResult) {
    auto release = std::make_shared<std::atomic<bool>>(true);
    auto destroyed = std::make_shared<std::atomic<int>>(0);
    bool resumed = false;
    QObject context;
    waitForGate(&context, release, &resumed, destroyed);
    ASSERT_TRUE(waitUntil([&] { return resumed; }, 10s));
    EXPECT_EQ(*destroyed, 1);
}

TEST_F(FlowTest, DelayResumesOnTheMainThreadAndNotForADestroyedContext) {
    bool kept = false;
    bool gone = false;
    QObject keptContext;
    auto *goneContext = new QObject;
    pause(&keptContext, &kept);
    pause(goneContext, &gone);
    delete goneContext;
    ASSERT_TRUE(waitUntil([&] { return kept; }, 10s));
    TestSupport::runEventsFor(100ms);
    EXPECT_FALSE(gone);
}

TEST_F(FlowTest, AnExceptionFromTheWorkEndsTheFlow) {
    bool after = false;
    QObject context;
    throwing(&context, &after);
    TestSupport::runEventsFor(300ms);
    EXPECT_FALSE(after);
}

TEST_F(FlowTest, TerminateSignalRunsTheQuitHandlerOnTheMainThread) {
    bool onMain = false;
    bool ran = false;
    QuitSignal::install([&] {
        onMain = onMainThread();
        ran = true;
    });
    QTimer::singleShot(0, &app(), [] { ::raise(SIGTERM); });
    ASSERT_TRUE(waitUntil([&] { return ran; }, 10s));
    EXPECT_TRUE(onMain);
}
