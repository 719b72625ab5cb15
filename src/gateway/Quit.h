// Process-wide quit coordination: stop the gateway core before the process goes away, and never hang.
#pragma once

#include <functional>

namespace Quit {

// Ends the process at once with status 0, without exit handlers or static destructors.
[[noreturn]] void exitNow();

// Starts the once-only fallback thread that calls `exitFn` after `after` seconds.
// Only the first call in a process has an effect.
void armFallback(double after, std::function<void()> exitFn = exitNow);

// The stop-then-quit sequence has begun (never reset).
bool stopping();
void setStopping();

// Stops the core and waits until it is gone or `timeout` seconds have passed, polling every `poll`
// seconds; blocks the calling thread.
void stopAndWait(double timeout, double poll, const std::function<bool()> &isAlive,
                 const std::function<void()> &stop);

// The answer to "may the application terminate?": arms the 10 s fallback, runs the stop once per
// process (8 s at most), and returns when the process may end. Main thread.
void shouldTerminate(const std::function<bool()> &isAlive, const std::function<void()> &stop);

// What terminating this process means before the event loop ends: the app shell or the harness
// installs the sequence (usually a call of shouldTerminate). Main thread.
void setShouldTerminateHandler(std::function<void()> handler);

// Runs the installed handler, then ends the event loop. Main thread (SIGTERM arrives here too).
void terminate();

// A quit request from any thread: arms the fallback, then runs terminate() on the main thread;
// from another thread the caller waits until it ran.
void requestTerminate();

// The --self-test-quit mode; 0 when every check passed.
int runSelfTests();

} // namespace Quit
