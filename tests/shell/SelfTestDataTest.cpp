// The UI self-test on data that lacks what two of its views show: those renders fail loudly, the others
// still run, and the run fails.
#include "shell/UISelfTest.h"

#include "support/TempDir.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

TEST(UISelfTestData, AViewTheDataCannotGiveIsAFailedRender) {
    TestSupport::TempDir dir("cv-ui-data-");
    RenderFixtures::Household household = RenderFixtures::selfTest();
    std::erase_if(household.managed, [](const Device &d) { return d.name == "lab2"; });
    std::erase_if(household.discovered, [](const DiscoveredHost &h) { return h.ip == "192.168.1.131"; });

    testing::internal::CaptureStderr();
    int code = UISelfTest::run(dir.str("out"), household);
    std::istringstream err(testing::internal::GetCapturedStderr());

    EXPECT_EQ(code, 1);
    std::vector<std::string> lines;
    for (std::string line; std::getline(err, line);)
        if (line.rfind("self-test-ui: ", 0) == 0)
            lines.push_back(line);
    ASSERT_EQ(lines.size(), 13u);
    EXPECT_EQ(lines[0], "self-test-ui: ok main");
    EXPECT_EQ(lines[1], "self-test-ui: FAIL detail-device");
    EXPECT_EQ(lines[2], "self-test-ui: FAIL detail-found");
    EXPECT_EQ(lines[3], "self-test-ui: ok sheet-bypass-confirm");
    EXPECT_EQ(lines[12], "self-test-ui: ok sheet-adopt");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "out" / "detail-device.png"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "out" / "detail-found.png"));
}

} // namespace

// The shared environment without an application object: the self-test makes its own.
int main(int argc, char **argv) {
    return TestSupport::runAllTests(argc, argv, {});
}
