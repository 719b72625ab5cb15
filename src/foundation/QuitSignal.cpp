/*
 * Carries SIGTERM out of the signal handler into the Qt event loop: the handler writes one byte to
 * a pipe, and a notifier on the reading end drains the pipe and runs the callback.
 */
#include "foundation/QuitSignal.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace QuitSignal {
namespace {

int pipeFds[2] = {-1, -1};

extern "C" void onSigterm(int) {
    // The interrupted code may be about to read errno.
    int saved = errno;
    char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(pipeFds[1], &byte, 1);
    errno = saved;
}

} // namespace

void install(std::function<void()> onTerminate) {
    if (pipeFds[0] >= 0)
        return;
    // Non-blocking, so a full pipe cannot stall the handler and the drain loop ends once the pipe
    // is empty.
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto *notifier = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [onTerminate = std::move(onTerminate)] {
        char buf[64];
        while (::read(pipeFds[0], buf, sizeof buf) > 0) {
        }
        onTerminate();
    });
    struct sigaction sa {};
    sa.sa_handler = onSigterm;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
}

} // namespace QuitSignal
