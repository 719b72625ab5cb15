// Every updater test runs in English, with its own settings folder and the application object made first.
#include "foundation/Localization.h"

#include "UpdaterTestSupport.h"

#include <gtest/gtest.h>

namespace {

class UpdaterEnvironment final : public ::testing::Environment {
public:
    void SetUp() override {
        TestSupport::isolateSettings();
        LanguageStore::overrideResolved(ResolvedLanguage::en);
        TestSupport::app();
    }
};

[[maybe_unused]] auto *const registered = ::testing::AddGlobalTestEnvironment(new UpdaterEnvironment);

} // namespace
