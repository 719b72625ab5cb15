// Every updater test runs in English, with its own settings folder and the application object made first.
#include "foundation/Localization.h"

#include "UpdaterTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class UpdaterEnvironment final : public ::testing::Environment {
public:
    void SetUp() override {
        static UpdaterTest::TempDir *settings = new UpdaterTest::TempDir("cv-upd-settings-");
        ::setenv("XDG_CONFIG_HOME", settings->str().c_str(), 1);
        ::setenv("XDG_DATA_HOME", settings->str().c_str(), 1);
        LanguageStore::overrideResolved(ResolvedLanguage::en);
        UpdaterTest::app();
    }
};

[[maybe_unused]] auto *const registered = ::testing::AddGlobalTestEnvironment(new UpdaterEnvironment);

} // namespace
