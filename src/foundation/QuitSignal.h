// Turns SIGTERM into a call on the main thread (self-pipe + QSocketNotifier), so a quit request
// from another process runs the same sequence as the Quit command.
#pragma once

#include <functional>

namespace QuitSignal {

// Installs the SIGTERM handler once; `onTerminate` runs on the main thread for every SIGTERM.
// Needs a QCoreApplication.
void install(std::function<void()> onTerminate);

} // namespace QuitSignal
