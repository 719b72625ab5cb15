// The main function of a GoogleTest binary: its tests in the shared environment, with a QCoreApplication.
#include "support/TestEnvironment.h"

int main(int argc, char **argv) {
    return TestSupport::runAllTests(argc, argv);
}
