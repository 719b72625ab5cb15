/*
 * Registers a global GoogleTest environment that redirects the settings, fixes the language and
 * then makes the application, before the first test runs.
 */
#include "support/TestEnvironment.h"

#include "foundation/Localization.h"
#include "support/TestApp.h"

#include <gtest/gtest.h>

#include <utility>

namespace TestSupport {
namespace {

class Environment final : public ::testing::Environment {
public:
    explicit Environment(std::function<void()> makeApplication)
        : makeApplication_(std::move(makeApplication)) {}

    void SetUp() override {
        // Must precede makeApplication_, so that settings read while the application is made come
        // from the private folder.
        isolateSettings();
        LanguageStore::overrideResolved(ResolvedLanguage::en);
        if (makeApplication_)
            makeApplication_();
    }

private:
    std::function<void()> makeApplication_;
};

} // namespace

int runAllTests(int argc, char **argv, std::function<void()> makeApplication) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new Environment(std::move(makeApplication)));
    // GoogleTest owns the registered environment and deletes it itself.
    return RUN_ALL_TESTS();
}

int runAllTests(int argc, char **argv) {
    return runAllTests(argc, argv, [] { app(); });
}

} // namespace TestSupport
