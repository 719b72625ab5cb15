// Main-thread flows: coroutines that wait for blocking work on the I/O pool and resume on the main thread
// only while the QObject they belong to still lives. See docs/ARCHITECTURE.md, "Flows".
#pragma once

#include "foundation/IoPool.h"

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <concepts>
#include <coroutine>
#include <type_traits>
#include <utility>

// The return type of a main-thread coroutine. A flow belongs to a context object: the object itself
// for a member function of a QObject subclass, otherwise the first parameter (a pointer or reference
// to a QObject). Anything else does not compile.
//
// A flow starts at once and runs until its first `co_await`; the returned Flow is only a token and may
// be dropped. When the awaited work is done, the flow continues on the context's thread, or, if the
// context was destroyed in the meantime, is ended without running another line: its local variables
// are destroyed, nothing after the `co_await` runs. A flow can await only `Flow::onPool(...)` and
// `Flow::delay(...)` (and the helpers built on them, such as `Proc::runAsync`).
class Flow {
public:
    // Work started on the I/O pool; awaitable only inside a flow.
    template <typename R> class Pending {
    public:
        explicit Pending(QFuture<R> future) : future_(std::move(future)) {}
        QFuture<R> &future() { return future_; }

    private:
        QFuture<R> future_;
    };

    // A pause on the context's thread; awaitable only inside a flow.
    struct Delay {
        std::chrono::milliseconds duration;
    };

    // Starts `work` on the I/O pool. The work must not touch the context: capture values, not `this`.
    template <typename F> static auto onPool(F &&work) -> Pending<std::invoke_result_t<std::decay_t<F>>> {
        return Pending<std::invoke_result_t<std::decay_t<F>>>(IoPool::run(std::forward<F>(work)));
    }

    static Delay delay(std::chrono::milliseconds duration) { return Delay{duration}; }

    struct promise_type;

private:
    // Owned by the context: resumes the suspended flow once, or ends it when destroyed first.
    class Resumer final : public QObject {
    public:
        Resumer(QObject *context, std::coroutine_handle<> flow);
        ~Resumer() override;
        void resume();

    private:
        std::coroutine_handle<> flow_;
    };

    template <typename R> class PoolAwaiter {
    public:
        PoolAwaiter(QFuture<R> future, QObject *context) : future_(std::move(future)), context_(context) {}
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> flow) {
            auto *resumer = new Resumer(context_, flow);
            if (!context_)
                return;
            auto *watcher = new QFutureWatcher<R>(resumer);
            QObject::connect(watcher, &QFutureWatcherBase::finished, resumer, &Resumer::resume);
            watcher->setFuture(future_);
        }
        R await_resume() {
            if constexpr (std::is_void_v<R>)
                future_.waitForFinished(); // rethrows the work's exception
            else
                return future_.takeResult();
        }

    private:
        QFuture<R> future_;
        QObject *context_;
    };

    class DelayAwaiter {
    public:
        DelayAwaiter(std::chrono::milliseconds duration, QObject *context)
            : duration_(duration), context_(context) {}
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> flow);
        void await_resume() const noexcept {}

    private:
        std::chrono::milliseconds duration_;
        QObject *context_;
    };

public:
    struct promise_type {
        // A member function of a QObject subclass: the object is the context.
        template <typename Context, typename... Args>
        requires std::derived_from<std::remove_cvref_t<Context>, QObject> promise_type(Context &context,
                                                                                       Args &...)
            : context_(const_cast<QObject *>(static_cast<const QObject *>(&context))) {}

        // A free function: its first parameter is the context.
        template <typename Context, typename... Args>
        requires std::derived_from<std::remove_cvref_t<Context>, QObject> promise_type(Context *context,
                                                                                       Args &...)
            : context_(const_cast<QObject *>(static_cast<const QObject *>(context))) {}

        Flow get_return_object() noexcept { return Flow(); }
        std::suspend_never initial_suspend() const noexcept { return {}; }
        std::suspend_never final_suspend() const noexcept { return {}; }
        void return_void() noexcept {}
        void unhandled_exception() noexcept;

        template <typename R> PoolAwaiter<R> await_transform(Pending<R> &&pending) {
            return PoolAwaiter<R>(std::move(pending.future()), context_.data());
        }
        DelayAwaiter await_transform(Delay delay) { return DelayAwaiter(delay.duration, context_.data()); }

    private:
        QPointer<QObject> context_;
    };
};
