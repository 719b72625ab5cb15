// The windowed application: the one object that owns the gateway model, the devices model and the
// main window for the whole run, and the one quit sequence that stops the gateway core before the
// process ends.
#pragma once

namespace CorvaneApp {

// Runs the event loop; returns the process's exit status.
int run(int argc, char **argv);

} // namespace CorvaneApp
