// Every gateway test runs in English with its own settings and autostart folders.
#include "foundation/Localization.h"

#include "GatewayTestSupport.h"

#include <gtest/gtest.h>

namespace {

class GatewayEnvironment final : public ::testing::Environment {
public:
    void SetUp() override {
        GatewayTest::isolateConfig();
        LanguageStore::overrideResolved(ResolvedLanguage::en);
    }
};

[[maybe_unused]] auto *const registered = ::testing::AddGlobalTestEnvironment(new GatewayEnvironment);

} // namespace
