// The windowed application until the app shell takes over: the gateway model, the main window and
// the one quit sequence that stops the gateway core before the process ends.
#pragma once

namespace WindowApp {

// Runs the event loop; returns the process's exit status.
int run(int argc, char **argv);

} // namespace WindowApp
