// The main-thread pattern: a coroutine awaits blocking work on the I/O pool and resumes on the main thread.
#include "foundation/IoPool.h"
#include "foundation/Proc.h"
#include "foundation/QuitSignal.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>

namespace {

int argc = 1;
char arg0[] = "async_test";
char *argv[] = {arg0, nullptr};

const std::vector<std::string> kWords = {"one", "two"};

QCoro::Task<void> echoTwice(std::vector<std::string> *got, std::vector<bool> *onMain) {
    for (const std::string &word : kWords) {
        // Argument lists are built outside the co_await: GCC 12 mis-compiles braced string lists in
        // coroutines.
        std::vector<std::string> args(1, word);
        ProcResult r = co_await Proc::runAsync("/bin/echo", std::move(args));
        got->push_back(r.output);
        onMain->push_back(QThread::currentThread() == QCoreApplication::instance()->thread());
    }
    QCoreApplication::quit();
}

} // namespace

TEST(Async, CoroutineResumesOnTheMainThreadWithTheResult) {
    QCoreApplication app(argc, argv);
    std::vector<std::string> got;
    std::vector<bool> onMain;
    QTimer::singleShot(0, [&] { echoTwice(&got, &onMain); });
    QTimer::singleShot(10'000, &app, &QCoreApplication::quit);
    app.exec();
    EXPECT_EQ(got, (std::vector<std::string>{"one\n", "two\n"}));
    EXPECT_EQ(onMain, (std::vector<bool>{true, true}));
}

TEST(Async, DestroyedContextGetsNoCallback) {
    QCoreApplication app(argc, argv);
    bool called = false;
    bool keptCalled = false;
    auto *gone = new QObject;
    QObject kept;
    IoPool::runThen(
        gone,
        [] {
            QThread::msleep(100);
            return 1;
        },
        [&](int) { called = true; });
    IoPool::runThen(
        &kept,
        [] {
            QThread::msleep(150);
            return 2;
        },
        [&](int v) {
            keptCalled = v == 2;
            QCoreApplication::quit();
        });
    delete gone;
    QTimer::singleShot(10'000, &app, &QCoreApplication::quit);
    app.exec();
    EXPECT_FALSE(called);
    EXPECT_TRUE(keptCalled);
}

TEST(QuitSignal, TerminateSignalRunsTheHandlerOnTheMainThread) {
    QCoreApplication app(argc, argv);
    bool onMain = false;
    QuitSignal::install([&] {
        onMain = QThread::currentThread() == app.thread();
        QCoreApplication::quit();
    });
    QTimer::singleShot(0, [] { ::raise(SIGTERM); });
    QTimer::singleShot(10'000, &app, &QCoreApplication::quit);
    app.exec();
    EXPECT_TRUE(onMain);
}
