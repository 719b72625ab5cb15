// The one environment every GoogleTest binary runs in: English texts, the user's settings, autostart and
// data folders in a private folder, and the application object made before the first test.
#pragma once

#include <functional>

namespace TestSupport {

// Runs the binary's tests in that environment. `makeApplication` makes the application object after the
// settings and the language are set: by default the QCoreApplication of `app()`; window tests make their
// QApplication, and a binary whose code under test makes its own application passes an empty function.
int runAllTests(int argc, char **argv, std::function<void()> makeApplication);
int runAllTests(int argc, char **argv);

} // namespace TestSupport
