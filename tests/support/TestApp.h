// The Qt application of a test process, settings kept away from the user's, and waiting on the event
// loop for something to happen.
#pragma once

#include <QCoreApplication>

#include <chrono>
#include <filesystem>
#include <functional>

namespace TestSupport {

// The one application object of the test process: the existing one (a window test may make a
// QApplication first), else a QCoreApplication made on first use.
QCoreApplication &app();

// Points the user's settings, the autostart folder and the data folder at a fresh folder that lives as
// long as the process. Call it before anything reads settings; a later call points them back there.
std::filesystem::path isolateSettings();

// Runs the event loop until `done()` holds or `limit` has passed; returns `done()`.
bool waitUntil(const std::function<bool()> &done, std::chrono::milliseconds limit = std::chrono::seconds(20));

// Runs the event loop for `duration`, e.g. to show that something does not happen.
void runEventsFor(std::chrono::milliseconds duration);

} // namespace TestSupport
