// Every gateway test runs in English with its own settings and autostart folders.
#include "foundation/Localization.h"

#include "support/TestApp.h"

#include <gtest/gtest.h>

namespace {

class GatewayEnvironment final : public ::testing::Environment {
public:
    void SetUp() override {
        TestSupport::isolateSettings();
        LanguageStore::overrideResolved(ResolvedLanguage::en);
    }
};

[[maybe_unused]] auto *const registered = ::testing::AddGlobalTestEnvironment(new GatewayEnvironment);

} // namespace
