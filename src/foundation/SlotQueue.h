// Work that needs one of the command limiter's slots, queued without holding a thread while it waits:
// the work starts on the I/O pool only once a slot is free, and the slot is given back before the
// result is reported, so a continuation may queue the next command at once.
#pragma once

#include "foundation/CommandLimiter.h"
#include "foundation/IoPool.h"

#include <QFuture>
#include <QPromise>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace SlotQueue {

template <typename F>
auto run(F work, CommandLimiter &limiter = CommandLimiter::shared()) -> QFuture<std::invoke_result_t<F &>> {
    using R = std::invoke_result_t<F &>;
    auto promise = std::make_shared<QPromise<R>>();
    promise->start();
    QFuture<R> future = promise->future();
    auto job = std::make_shared<F>(std::move(work));
    CommandLimiter *queue = &limiter; // a limiter outlives the work queued on it
    queue->acquireAsync([promise, job, queue] {
        IoPool::pool().start([promise, job, queue] {
            std::exception_ptr failure;
            std::optional<R> result;
            try {
                result.emplace((*job)());
            } catch (...) {
                failure = std::current_exception();
            }
            queue->release();
            if (failure)
                promise->setException(failure);
            else
                promise->addResult(std::move(*result));
            promise->finish();
        });
    });
    return future;
}

} // namespace SlotQueue
