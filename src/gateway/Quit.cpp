/*
 * Ends the process in order while bounding how long that may take. A request arms a detached timer
 * thread, moves to the main thread, runs the installed handler and then quits the event loop. The
 * handler normally calls shouldTerminate, which stops the core once and polls until it is gone. If
 * any step hangs, the timer thread ends the process instead.
 */
#include "gateway/Quit.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <chrono>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace Quit {
namespace {

// Must stay above kStopTimeoutSeconds, or the fallback would end the process while the stop is
// still allowed to wait.
constexpr double kFallbackSeconds = 10.0;
constexpr double kStopTimeoutSeconds = 8.0;
constexpr double kStopPollSeconds = 0.1;

std::mutex lock;            // guards fallbackArmed and stoppingFlag only
bool fallbackArmed = false; // guarded by lock
bool stoppingFlag = false;  // guarded by lock

std::function<void()> shouldTerminateHandler; // main thread only

void sleepSeconds(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

bool onMainThread(QCoreApplication *app) {
    return QThread::currentThread() == app->thread();
}

} // namespace

void exitNow() {
    ::_exit(0);
}

void armFallback(double after, std::function<void()> exitFn) {
    {
        std::lock_guard guard(lock);
        if (fallbackArmed)
            return;
        fallbackArmed = true;
    }
    std::thread([after, exitFn = std::move(exitFn)] {
        pthread_setname_np(pthread_self(), "quit-fallback");
        sleepSeconds(after);
        // Runs on the fallback thread, so it works even when the main thread is blocked; exitFn
        // must not need that thread.
        exitFn();
    }).detach();
}

bool stopping() {
    std::lock_guard guard(lock);
    return stoppingFlag;
}

void setStopping() {
    std::lock_guard guard(lock);
    stoppingFlag = true;
}

void stopAndWait(double timeout, double poll, const std::function<bool()> &isAlive,
                 const std::function<void()> &stop) {
    if (!isAlive())
        return;
    stop();
    // Taken after stop() returns, so time spent inside stop() is not counted in the timeout; only
    // the fallback bounds that.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    for (;;) {
        if (!isAlive())
            return;
        if (std::chrono::steady_clock::now() >= deadline)
            return;
        sleepSeconds(poll);
    }
}

void shouldTerminate(const std::function<bool()> &isAlive, const std::function<void()> &stop) {
    armFallback(kFallbackSeconds);
    if (stopping())
        return;
    setStopping();
    stopAndWait(kStopTimeoutSeconds, kStopPollSeconds, isAlive, stop);
}

void setShouldTerminateHandler(std::function<void()> handler) {
    shouldTerminateHandler = std::move(handler);
}

void terminate() {
    if (shouldTerminateHandler)
        shouldTerminateHandler();
    QCoreApplication::quit();
}

void requestTerminate() {
    armFallback(kFallbackSeconds);
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || onMainThread(app)) {
        terminate();
        return;
    }
    // The blocking connection makes the caller wait for terminate(). Used from the main thread it
    // would deadlock, hence the direct call above.
    QMetaObject::invokeMethod(
        app, [] { terminate(); }, Qt::BlockingQueuedConnection);
}

} // namespace Quit
