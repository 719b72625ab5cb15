// The XDG autostart entry that stands for open-at-login.
#include "platform/LoginItem.h"

#include "support/FakeClock.h"
#include "support/FixtureFiles.h"
#include "support/TempDir.h"
#include "support/TestApp.h"

#include <gtest/gtest.h>

using namespace TestSupport;
namespace fs = std::filesystem;

namespace {

// Each test has its own configuration folder, so no autostart entry exists at its start.
// XDG_CONFIG_HOME belongs to the whole process, which is why TearDown calls the isolation of the
// test environment again before this folder goes.
class LoginItemTest : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("XDG_CONFIG_HOME", config.str().c_str(), 1); }
    void TearDown() override { isolateSettings(); }
    fs::path entry() const { return config.path() / "autostart" / "corvane.desktop"; }
    TempDir config{"cv-gw-autostart-"};
};

} // namespace

TEST_F(LoginItemTest, EnableWritesAnEntryWithTheQuotedProgramPath) {
    EXPECT_FALSE(LoginItem::isEnabled());
    EXPECT_EQ(LoginItem::desktopFilePath(), entry().string());
    ASSERT_EQ(LoginItem::registerApp("/opt/My Apps/it's \"here\"/$x/Corvane"), std::nullopt);
    std::string text = readFile(entry());
    EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
    EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
    // Two layers of escaping meet here. Quoting puts a backslash before `"` and `$`, and the
    // desktop file's string rules double that backslash, so `$x` stands in the file as `\\$x`. The
    // apostrophe stays as it is.
    EXPECT_NE(text.find("\nExec=\"/opt/My Apps/it's \\\\\"here\\\\\"/\\\\$x/Corvane\"\n"), std::string::npos)
        << text;
    EXPECT_TRUE(LoginItem::isEnabled());
    EXPECT_EQ(fs::status(entry()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);
}

TEST_F(LoginItemTest, DisableRemovesTheEntry) {
    ASSERT_EQ(LoginItem::registerApp("/usr/bin/corvane"), std::nullopt);
    EXPECT_EQ(LoginItem::unregisterApp(), std::nullopt);
    EXPECT_FALSE(existsNoFollow(entry()));
    EXPECT_FALSE(LoginItem::isEnabled());
    EXPECT_EQ(LoginItem::unregisterApp(), std::nullopt); // already gone: fine
}

// Blanks around the equals sign are accepted, and a Hidden key in another group does not count.
// Enabling writes the entry anew, so the old key is gone.
TEST_F(LoginItemTest, HiddenEntryCountsAsDisabledAndIsReplacedOnEnable) {
    writeFile(entry(), "[Desktop Entry]\nType=Application\nExec=/old\nHidden = true\n");
    EXPECT_FALSE(LoginItem::isEnabled());
    writeFile(entry(), "[Other]\nHidden=true\n[Desktop Entry]\nExec=/old\n");
    EXPECT_TRUE(LoginItem::isEnabled());
    writeFile(entry(), "[Desktop Entry]\nHidden=true\n");
    ASSERT_EQ(LoginItem::registerApp("/new"), std::nullopt);
    EXPECT_TRUE(LoginItem::isEnabled());
    EXPECT_EQ(readFile(entry()).find("Hidden"), std::string::npos);
}

TEST_F(LoginItemTest, ExecValueEscapes) {
    // No `exec` value means that the path cannot be written. One backslash becomes four, doubled
    // once for the quoting and once for the file; a percent sign is doubled because it starts a
    // field code.
    struct Case {
        std::string path;
        std::optional<std::string> exec;
    } cases[] = {
        {"/usr/bin/corvane", "\"/usr/bin/corvane\""},
        {"/a b/c", "\"/a b/c\""},
        {"/a\\b", "\"/a\\\\\\\\b\""},
        {"/100%/x", "\"/100%%/x\""},
        {"/a`b", "\"/a\\\\`b\""},
        {"/a\nb", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(LoginItem::execValue(c.path), c.exec) << c.path;
}

TEST_F(LoginItemTest, ControlCharacterInThePathIsAnError) {
    // A returned value is the error; success is `nullopt`.
    EXPECT_TRUE(LoginItem::registerApp("/a\nb"));
    EXPECT_FALSE(existsNoFollow(entry()));
}
