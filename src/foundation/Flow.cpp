// How a flow is resumed on its context's thread, or ended together with its context.
#include "foundation/Flow.h"

#include <QDebug>
#include <QTimer>

#include <exception>

Flow::Resumer::Resumer(QObject *context, std::coroutine_handle<> flow) : QObject(context), flow_(flow) {
    // Without a living context the flow ends on the next turn of the event loop, never inline in
    // the middle of its own suspension.
    if (!context)
        deleteLater();
}

Flow::Resumer::~Resumer() {
    if (flow_)
        flow_.destroy();
}

void Flow::Resumer::resume() {
    std::coroutine_handle<> flow = std::exchange(flow_, {});
    deleteLater();
    if (flow)
        flow.resume();
}

void Flow::DelayAwaiter::await_suspend(std::coroutine_handle<> flow) {
    auto *resumer = new Resumer(context_, flow);
    if (context_)
        QTimer::singleShot(duration_, resumer, [resumer] { resumer->resume(); });
}

void Flow::promise_type::unhandled_exception() noexcept {
    // A flow has no caller to hand an exception to; it ends here and says why.
    try {
        std::rethrow_exception(std::current_exception());
    } catch (const std::exception &e) {
        qWarning("A flow ended with an exception: %s", e.what());
    } catch (...) {
        qWarning("A flow ended with an exception");
    }
}
