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
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        UiTest::startApplication("ui-test");
        Animations::setEnabled(false);
        Theme::install(*qApp, Scheme::light);
    }
};

[[maybe_unused]] auto *const registered = ::testing::AddGlobalTestEnvironment(new UiEnvironment);

} // namespace
