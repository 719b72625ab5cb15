// The pool that runs blocking work (child processes, SSH, snapshots, file hashing) off the main thread,
// and the helpers that hand results back to the main thread.
#pragma once

#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QMetaObject>
#include <QObject>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <type_traits>
#include <utility>

namespace IoPool {

// A pool that grows with blocking work (not sized to the CPUs: parents wait on children).
QThreadPool &pool();

// Runs `work` on the pool; a coroutine can `co_await` the future and resumes on its own thread.
template <typename F> auto run(F &&work) -> QFuture<std::invoke_result_t<std::decay_t<F>>> {
    return QtConcurrent::run(&pool(), std::forward<F>(work));
}

// Runs `work` on the pool, then `done(result)` on `context`'s thread; nothing is called
// when the context has been destroyed in the meantime.
template <typename Work, typename Done> void runThen(QObject *context, Work &&work, Done &&done) {
    run(std::forward<Work>(work)).then(context, std::forward<Done>(done));
}

} // namespace IoPool
