// Every window test runs offscreen, in English, without animations, with its own settings folder.
#include "foundation/Localization.h"
#include "ui/Animations.h"
#include "ui/Theme.h"

#include "UiTestSupport.h"

#include <gtest/gtest.h>

namespace {

class UiEnvironment final : public ::testing::Environment {
public:
    void SetUp() override {
        static UiTest::TempDir *config = new UiTest::TempDir("cv-ui-config-");
        ::setenv("XDG_CONFIG_HOME", config->str().c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int argc = 1;
        static char name[] = "ui-test";
        static char *argv[] = {name, nullptr};
        if (!QApplication::instance())
            new QApplication(argc, argv);
        // The translation tables are found in the working folder's Resources: the built bundle's.
        std::filesystem::current_path(std::filesystem::path(CORVANE_RESOURCES_DIR).parent_path());
        LanguageStore::resetForTesting();
        LanguageStore::overrideResolved(ResolvedLanguage::en);
        Animations::setEnabled(false);
        Theme::install(*qApp, Scheme::light);
    }
};

[[maybe_unused]] auto *const registered = ::testing::AddGlobalTestEnvironment(new UiEnvironment);

} // namespace
