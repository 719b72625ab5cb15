// The test process's widget application.
#include "UiTestSupport.h"

#include "foundation/Localization.h"

void UiTest::startApplication(const char *name) {
    TestSupport::isolateSettings();
    static int argc = 1;
    static std::string stored = name;
    static char *argv[] = {stored.data(), nullptr};
    if (!QApplication::instance())
        new QApplication(argc, argv);
    std::filesystem::current_path(std::filesystem::path(CORVANE_RESOURCES_DIR).parent_path());
    LanguageStore::resetForTesting();
    LanguageStore::overrideResolved(ResolvedLanguage::en);
}
