// The pool that runs blocking work (child processes, SSH, snapshots, file hashing) off the main thread.
#pragma once

#include <QFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <chrono>
#include <type_traits>
#include <utility>

namespace IoPool {

// A pool that grows with blocking work (not sized to the CPUs: parents wait on children). It is never
// destroyed.
QThreadPool &pool();

// The end of the program's work, before its static objects go: every child process still running is
// asked to end (and killed a second later), no new one starts, and the pool's work is waited for, at
// most `limit`. True when nothing runs on the pool any more. Main thread, once the event loop has ended.
bool shutDown(std::chrono::milliseconds limit);

// Runs `work` on the pool. Blocking callers may wait for the future; main-thread code awaits it in a
// flow (`Flow::onPool`).
template <typename F> auto run(F &&work) -> QFuture<std::invoke_result_t<std::decay_t<F>>> {
    return QtConcurrent::run(&pool(), std::forward<F>(work));
}

} // namespace IoPool
