/*
 * Checks the version, contact link and diagnostic text that the program reports about itself. The
 * fixture points the bundle path at a temporary Corvane.app, where a test writes an Info.plist or
 * leaves it out before it asks for values. Unusable values must give the defaults 1.0 and 1, which
 * the summary test relies on because it writes no plist.
 */
#include "support/FixtureFiles.h"
#include "support/TempDir.h"

#include "foundation/CorvaneInfo.h"
#include "platform/Bundle.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

class CorvaneInfoTest : public ::testing::Test {
protected:
    void SetUp() override { Bundle::setMainBundlePathForTesting((root / "Corvane.app").string()); }
    void TearDown() override { Bundle::setMainBundlePathForTesting(""); }
    // Takes only the inside of the dict and replaces the whole file, so keys from an earlier call
    // are gone.
    void infoPlist(const std::string &dictBody) {
        TestSupport::writeFile(root / "Corvane.app" / "Contents" / "Info.plist",
                               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" +
                                   dictBody + "</dict></plist>\n");
    }
    TestSupport::TempDir tmp;
    const fs::path root = tmp.path();
};

} // namespace

TEST_F(CorvaneInfoTest, VersionsComeFromInfoPlist) {
    infoPlist("<key>CFBundleShortVersionString</key><string>1.2</string><key>CFBundleVersion</key><string>7</"
              "string>");
    EXPECT_EQ(CorvaneInfo::shortVersion(), "1.2");
    EXPECT_EQ(CorvaneInfo::buildNumber(), "7");
    // The space must be percent-encoded, as a URL cannot hold a plain one.
    EXPECT_EQ(CorvaneInfo::mailtoURL().find("subject=Corvane%201.2") != std::string::npos, true)
        << CorvaneInfo::mailtoURL();
}

TEST_F(CorvaneInfoTest, MissingOrNonTextValuesFallBack) {
    EXPECT_EQ(CorvaneInfo::shortVersion(), "1.0"); // no Info.plist at all
    // The key exists but holds an integer, and the build number is absent; both cases fall back.
    infoPlist("<key>CFBundleShortVersionString</key><integer>3</integer>");
    EXPECT_EQ(CorvaneInfo::shortVersion(), "1.0");
    EXPECT_EQ(CorvaneInfo::buildNumber(), "1");
    TestSupport::writeFile(root / "Corvane.app" / "Contents" / "Info.plist", "not a property list \x01\x02");
    EXPECT_EQ(CorvaneInfo::shortVersion(), "1.0");
}

TEST_F(CorvaneInfoTest, SummaryNamesTheRealSystem) {
    // PRETTY_NAME wins over NAME, and the code name in brackets is cut off.
    EXPECT_EQ(
        CorvaneInfo::systemName("PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
                                "VERSION_ID=\"12\"\n"),
        "Debian GNU/Linux 12");
    EXPECT_EQ(CorvaneInfo::systemName(""), "Linux");
    std::string summary = CorvaneInfo::diagnosticSummary();
    // Searching backwards from position 0 can match only at the start; the two escaped bytes are a
    // middle dot in UTF-8.
    EXPECT_EQ(summary.rfind("Corvane 1.0 (1) \xC2\xB7 ", 0), 0u) << summary;
    EXPECT_NE(summary.find(" (x86_64)"), std::string::npos) << summary;
}

TEST(CorvaneInfoLinks, FixedPaths) {
    EXPECT_EQ(CorvaneInfo::issuesURL(), CorvaneInfo::repoURL() + "/issues/new");
    EXPECT_EQ(CorvaneInfo::releasesURL(), CorvaneInfo::repoURL() + "/releases");
    EXPECT_NE(CorvaneInfo::repoURL().find("https://"), std::string::npos);
    EXPECT_NE(CorvaneInfo::repoURL().find("/mirrowfen/corvane"), std::string::npos);
}
