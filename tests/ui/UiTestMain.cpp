// The main function of the offscreen window tests: the shared environment with the widget application.
#include "UiTestSupport.h"

#include "support/TestEnvironment.h"

int main(int argc, char **argv) {
    return TestSupport::runAllTests(argc, argv, UiTest::startOffscreenApplication);
}
