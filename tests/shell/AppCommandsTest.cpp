// The application's commands: the "Corvane" menu and the tray menu, the Language choice and its texts.
#include "shell/AppCommands.h"
#include "foundation/LanguageManager.h"
#include "foundation/QtText.h"

#include "UiTestSupport.h"

#include <QAction>
#include <QMenu>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// Each test gets a fresh set of commands, but the language belongs to the whole process, so
// TearDown sets it back to English for the tests that follow.
class AppCommandsTest : public ::testing::Test {
protected:
    void TearDown() override { LanguageManager::shared().setLanguage(AppLanguage::en); }

    // The items of a menu as text; separators as "-", a submenu as "<title>: item, item".
    static std::vector<QString> items(const QMenu &menu) {
        std::vector<QString> out;
        for (QAction *action : menu.actions()) {
            // Separators are recognised first, because they have no text or submenu of their own
            // to report.
            if (action->isSeparator())
                out.push_back("-");
            else if (QMenu *sub = action->menu()) {
                QStringList subItems;
                for (QAction *item : sub->actions())
                    subItems << item->text();
                // A submenu becomes a single entry, such as the "Language: System Default,
                // English, …" string in kLanguages, so one comparison covers both its title and
                // the order of its items.
                out.push_back(sub->title() + ": " + subItems.join(", "));
            } else
                out.push_back(action->text());
        }
        return out;
    }

    // Returns the first checked language in the order of kAllAppLanguages, or null when none is
    // checked. It does not notice a second checked item.
    static QAction *checkedLanguage(const AppCommands &commands) {
        for (AppLanguage language : kAllAppLanguages)
            if (commands.language(language)->isChecked())
                return commands.language(language);
        return nullptr;
    }

    AppCommands commands;
};

// Only the title and the first choice are translated; the other names are written in their own
// language.
const QString kLanguages = "Language: System Default, English, Русский, 简体中文, 日本語";

TEST_F(AppCommandsTest, WindowAndTrayMenusHoldTheSameCommands) {
    // Made without a parent, so the unique_ptr is the only owner of the menu.
    std::unique_ptr<QMenu> app(commands.makeAppMenu(nullptr));
    std::unique_ptr<QMenu> tray(commands.makeTrayMenu(nullptr));
    EXPECT_EQ(app->title(), "Corvane");
    EXPECT_EQ(items(*app), (std::vector<QString>{"About Corvane", "Check for Updates…", "-", kLanguages, "-",
                                                 "Quit Corvane"}));
    EXPECT_EQ(items(*tray), (std::vector<QString>{"Open Corvane", "-", "About Corvane", "Check for Updates…",
                                                  "-", kLanguages, "-", "Quit Corvane"}));
    // Ctrl+Q is the window's; a tray menu cannot take a shortcut, so its Quit shows none.
    EXPECT_EQ(app->actions().last()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    EXPECT_TRUE(tray->actions().last()->shortcut().isEmpty());
}

TEST_F(AppCommandsTest, CommandsAskForWhatTheySay) {
    QSignalSpy about(&commands, &AppCommands::aboutRequested);
    QSignalSpy quit(&commands, &AppCommands::quitRequested);
    QSignalSpy open(&commands, &AppCommands::openMainWindowRequested);
    commands.about()->trigger();
    commands.checkForUpdates()->trigger();
    commands.openMainWindow()->trigger();
    // About and Check for Updates send the same signal. Its flag tells them apart: false just
    // opens the window, true also asks for a check.
    ASSERT_EQ(about.size(), 2);
    EXPECT_FALSE(about[0][0].toBool());
    EXPECT_TRUE(about[1][0].toBool());
    EXPECT_EQ(open.size(), 1);
    // Checked before the quit actions are triggered, so it shows that the other commands do not
    // quit.
    EXPECT_EQ(quit.size(), 0);
    commands.quit()->trigger();
    commands.trayQuit()->trigger();
    // The menu and the tray have separate Quit actions, and both have to lead to the same signal.
    EXPECT_EQ(quit.size(), 2);
}

TEST_F(AppCommandsTest, ChoosingALanguageSwitchesEveryTextAtOnceAndMovesTheCheck) {
    std::unique_ptr<QMenu> app(commands.makeAppMenu(nullptr));
    std::unique_ptr<QMenu> tray(commands.makeTrayMenu(nullptr));
    struct Case {
        AppLanguage choice;
        QString about;
        QString language;
        QString system;
    };
    // Each case starts from the language the one before it left, and English comes last to show
    // that the texts also change back.
    const std::vector<Case> cases = {
        {AppLanguage::ru, "О программе Corvane", "Язык", "Как в системе"},
        {AppLanguage::ja, "Corvane について", "言語", "システムのデフォルト"},
        {AppLanguage::en, "About Corvane", "Language", "System Default"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(toQString(rawValue(c.choice)).toStdString());
        commands.language(c.choice)->trigger();
        EXPECT_EQ(LanguageManager::shared().language(), c.choice);
        EXPECT_EQ(checkedLanguage(commands), commands.language(c.choice));
        EXPECT_EQ(commands.about()->text(), c.about);
        EXPECT_EQ(commands.language(AppLanguage::system)->text(), c.system);
        // Language names stay in their own language.
        EXPECT_EQ(commands.language(AppLanguage::ru)->text(), "Русский");
        for (QMenu *menu : {app.get(), tray.get()})
            EXPECT_EQ(menu->findChild<QMenu *>("languageMenu")->title(), c.language);
    }
}

TEST_F(AppCommandsTest, TheCheckFollowsAChoiceMadeElsewhere) {
    // Goes past the menu actions, so the check mark can only move if the commands listen to the
    // language manager.
    LanguageManager::shared().setLanguage(AppLanguage::zhHans);
    EXPECT_EQ(checkedLanguage(commands), commands.language(AppLanguage::zhHans));
    // Created after the change, so it received no notification and has to read the current
    // language when it is built.
    AppCommands later;
    EXPECT_EQ(checkedLanguage(later), later.language(AppLanguage::zhHans));
}

} // namespace
