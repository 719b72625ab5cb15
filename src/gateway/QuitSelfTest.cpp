// --self-test-quit: the stop-and-wait step and the fallback thread, with their timing limits.
#include "gateway/Quit.h"

#include "foundation/IoPool.h"

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <memory>
#include <semaphore>
#include <string>
#include <thread>

namespace Quit {
namespace {

using Steady = std::chrono::steady_clock;

double secondsSince(Steady::time_point start) {
    return std::chrono::duration<double>(Steady::now() - start).count();
}

// The shortest decimal that reads back as the same double, written with a fraction ("1.0").
std::string shortest(double value) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    std::string out(buf, ec == std::errc() ? end : buf);
    // to_chars writes 1.0 as "1", which gets ".0" here. The "e" leaves exponents alone, and the
    // "n" does the same for "inf" and "nan".
    if (out.find_first_of(".en") == std::string::npos)
        out += ".0";
    return out;
}

std::string twoDecimals(double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", value);
    return buf;
}

void ok(const std::string &text) {
    std::fprintf(stderr, "self-test-quit: ok %s\n", text.c_str());
}
void fail(const std::string &text) {
    std::fprintf(stderr, "%s\n", text.c_str());
}

bool checkStopAndWait() {
    // Shared with the pool task, which may still run after this function has returned if the pool
    // starts it late.
    auto alive = std::make_shared<std::atomic<bool>>(true);
    std::atomic<bool> stopCalled = false;
    IoPool::run([alive] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        alive->store(false);
    });
    auto start = Steady::now();
    // The stop callback only records that it was called; the pool task ends the pretend gateway
    // after 150 ms. With a 50 ms poll the wait should return after roughly 0.15 to 0.2 s.
    stopAndWait(
        1.5, 0.05, [&] { return alive->load(); }, [&] { stopCalled = true; });
    double elapsed = secondsSince(start);
    if (!stopCalled) {
        fail("self-test-quit: FAIL 1: stop() not called");
        return false;
    }
    if (alive->load()) {
        fail("self-test-quit: FAIL 1: gateway still alive after wait");
        return false;
    }
    // The limit lies well below the 1.5 s timeout, so a wait that misses the change and runs to
    // its deadline fails here.
    if (elapsed > 0.8) {
        fail("self-test-quit: FAIL 1: waited too long (" + shortest(elapsed) + " s)");
        return false;
    }
    ok("stopAndWait returned in " + twoDecimals(elapsed) + " s");
    return true;
}

bool checkTimeout() {
    auto start = Steady::now();
    stopAndWait(
        0.35, 0.05, [] { return true; }, [] {});
    double elapsed = secondsSince(start);
    // The lower bound catches a wait that gives up before its 0.35 s; the upper one leaves room
    // for one more poll and a slow machine.
    if (elapsed < 0.3 || elapsed > 0.8) {
        fail("self-test-quit: FAIL 2: timeout " + shortest(elapsed) + " s, expected ~0.35");
        return false;
    }
    ok("stopAndWait timed out in " + twoDecimals(elapsed) + " s");
    return true;
}

bool checkAlreadyStopped() {
    auto start = Steady::now();
    stopAndWait(
        1.5, 0.05, [] { return false; }, [] {});
    // A gateway that is not alive must return before the first sleep, so even a loaded machine
    // should stay below 0.2 s.
    if (secondsSince(start) > 0.2) {
        fail("self-test-quit: FAIL 3: did not return immediately");
        return false;
    }
    ok("already stopped — returned immediately");
    return true;
}

// Spends this process's fallback: the process ends right after the self-test.
bool checkFallback() {
    // Held by shared pointer because the detached thread may fire after the 1 s wait below has
    // failed and this function has returned.
    struct Fired {
        std::binary_semaphore signal{0};
        std::atomic<double> at{0};
    };
    auto fired = std::make_shared<Fired>();
    auto armed = Steady::now();
    armFallback(0.25, [fired, armed] {
        // Stored before the release, so the waiting thread reads the finished time once it has
        // acquired the signal.
        fired->at = secondsSince(armed);
        fired->signal.release();
    });
    if (!fired->signal.try_acquire_for(std::chrono::seconds(1))) {
        fail("self-test-quit: FAIL 4: fallback did not fire within 1 s");
        return false;
    }
    double after = fired->at;
    if (after < 0.2) {
        fail("self-test-quit: FAIL 4: fallback fired too early");
        return false;
    }
    ok("fallback thread fired in " + twoDecimals(after) + " s");
    return true;
}

} // namespace

int runSelfTests() {
    bool passed = checkStopAndWait();
    // The check stands left of && so that it runs even after an earlier failure; swapping the
    // operands would skip it.
    passed = checkTimeout() && passed;
    passed = checkAlreadyStopped() && passed;
    // Needs a process in which nothing has armed the fallback yet, since a second armFallback call
    // does nothing and the signal would never come.
    if (!checkFallback())
        return 1;
    return passed ? 0 : 1;
}

} // namespace Quit
