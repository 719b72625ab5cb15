// The pool that runs blocking work (child processes, SSH, snapshots, file hashing) off the main thread,
// and the callback form of handing a result back to the main thread (flows use Flow.h instead).
#pragma once

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QThread>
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
// flow (`Flow::onPool`) or hands it to `runThen`.
template <typename F> auto run(F &&work) -> QFuture<std::invoke_result_t<std::decay_t<F>>> {
    return QtConcurrent::run(&pool(), std::forward<F>(work));
}

// Runs `work` on the pool, then `done(result)` on the thread of `context`, which must be the calling
// thread. The result arrives through a watcher the context owns, so nothing is called once the context
// has been destroyed. `work` must not touch the context: capture values, not `this`.
template <typename Work, typename Done> void runThen(QObject *context, Work &&work, Done &&done) {
    using R = std::invoke_result_t<std::decay_t<Work>>;
    Q_ASSERT(context && context->thread() == QThread::currentThread());
    auto *watcher = new QFutureWatcher<R>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher,
                     [watcher, done = std::forward<Done>(done)]() mutable {
                         QFuture<R> future = watcher->future();
                         watcher->deleteLater();
                         if constexpr (std::is_void_v<R>)
                             done();
                         else
                             done(future.takeResult());
                     });
    watcher->setFuture(run(std::forward<Work>(work)));
}

} // namespace IoPool
