/*
 * Builds one set of QActions and adds the same objects to each menu it makes, so a text or check
 * mark changed once shows in the window's menu and the tray's alike. Triggering an action leads
 * either to a signal of this class, which the application answers, or, for a language, straight to
 * LanguageManager. Its languageChanged then comes back here to reword the actions and menus and
 * move the check mark. Menus that need a new title are kept in lists that drop them on
 * destruction.
 */
#include "shell/AppCommands.h"

#include "foundation/LanguageManager.h"
#include "foundation/QtText.h"

#include <QAction>
#include <QActionGroup>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QPointer>

namespace {

QString productName() {
    return toQString(loc("Corvane", "Corvane"));
}

} // namespace

AppCommands::AppCommands(QObject *parent)
    : QObject(parent), open_(new QAction(this)), about_(new QAction(this)),
      checkForUpdates_(new QAction(this)), quit_(new QAction(this)), trayQuit_(new QAction(this)),
      languages_(new QActionGroup(this)) {
    open_->setObjectName("openMainWindow");
    about_->setObjectName("about");
    checkForUpdates_->setObjectName("checkForUpdates");
    quit_->setObjectName("quit");
    trayQuit_->setObjectName("quit");
    quit_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit_->setMenuRole(QAction::QuitRole);
    about_->setMenuRole(QAction::AboutRole);

    languages_->setExclusive(true);
    for (AppLanguage language : kAllAppLanguages) {
        // A QAction whose parent is a QActionGroup joins that group by itself, so the exclusive
        // rule covers it without an addAction call.
        auto *action = new QAction(languages_);
        action->setCheckable(true);
        action->setData(static_cast<int>(language));
        action->setObjectName(QStringLiteral("language.") + toQString(rawValue(language)));
        // Bound to triggered, which setChecked does not emit, so refreshLanguageChecks can move
        // the check mark without setting the language again.
        connect(action, &QAction::triggered, this,
                [language] { LanguageManager::shared().setLanguage(language); });
    }

    connect(open_, &QAction::triggered, this, &AppCommands::openMainWindowRequested);
    connect(about_, &QAction::triggered, this, [this] { emit aboutRequested(false); });
    connect(checkForUpdates_, &QAction::triggered, this, [this] { emit aboutRequested(true); });
    connect(quit_, &QAction::triggered, this, &AppCommands::quitRequested);
    connect(trayQuit_, &QAction::triggered, this, &AppCommands::quitRequested);
    connect(&LanguageManager::shared(), &LanguageManager::languageChanged, this, [this] {
        refreshTexts();
        refreshLanguageChecks();
    });
    refreshTexts();
    refreshLanguageChecks();
    // The window's menu takes Ctrl+Q only while that window is active and no sheet blocks it; the key
    // quits from a sheet, the About window and the tray's panel as well.
    if (QCoreApplication *app = QCoreApplication::instance())
        app->installEventFilter(this);
}

// Key and modifiers are compared together, so Ctrl+Shift+Q passes through untouched.
bool AppCommands::eventFilter(QObject *watched, QEvent *event) {
    // A key the window's menu took never arrives here as a key press.
    if (event->type() == QEvent::KeyPress &&
        QKeySequence(static_cast<QKeyEvent *>(event)->keyCombination()) == quit_->shortcut()) {
        // Goes through the action, so the key takes the same path as a click: triggered, then
        // quitRequested.
        quit_->trigger();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

QAction *AppCommands::language(AppLanguage language) const {
    for (QAction *action : languages_->actions())
        if (action->data().toInt() == static_cast<int>(language))
            return action;
    return nullptr;
}

void AppCommands::track(std::vector<QMenu *> &list, QMenu *menu) {
    list.push_back(menu);
    // When destroyed is emitted the QMenu part is already gone, so the pointer serves only for
    // comparison. The list is captured by reference and must therefore be a member, not a local of
    // the caller.
    connect(menu, &QObject::destroyed, this, [&list, menu] { std::erase(list, menu); });
}

void AppCommands::addCommands(QMenu *menu, QAction *quit) {
    menu->addAction(about_);
    menu->addAction(checkForUpdates_);
    menu->addSeparator();
    // The submenu belongs to `menu` and dies with it, which also takes it out of languageMenus_.
    QMenu *languageMenu = menu->addMenu(toQString(loc("app.language", "Language")));
    languageMenu->setObjectName("languageMenu");
    languageMenu->addActions(languages_->actions());
    track(languageMenus_, languageMenu);
    menu->addSeparator();
    menu->addAction(quit);
}

QMenu *AppCommands::makeAppMenu(QWidget *parent) {
    auto *menu = new QMenu(productName(), parent);
    menu->setObjectName("appMenu");
    addCommands(menu, quit_);
    track(appMenus_, menu);
    return menu;
}

// This menu has no title to reword, so only its Language submenu is tracked, by addCommands.
QMenu *AppCommands::makeTrayMenu(QWidget *parent) {
    auto *menu = new QMenu(parent);
    menu->setObjectName("trayMenu");
    menu->addAction(open_);
    menu->addSeparator();
    addCommands(menu, trayQuit_);
    return menu;
}

void AppCommands::refreshTexts() {
    open_->setText(toQString(loc("menubar.openCorvane", "Open Corvane")));
    about_->setText(toQString(loc("about.menuItem", "About Corvane")));
    checkForUpdates_->setText(toQString(loc("updater.menuItem", "Check for Updates…")));
    quit_->setText(toQString(loc("menubar.quitCorvane", "Quit Corvane")));
    // Copied from quit_, so it has to follow that action's setText.
    trayQuit_->setText(quit_->text());
    for (QAction *action : languages_->actions())
        action->setText(toQString(pickerName(static_cast<AppLanguage>(action->data().toInt()))));
    for (QMenu *menu : languageMenus_)
        menu->setTitle(toQString(loc("app.language", "Language")));
    for (QMenu *menu : appMenus_)
        menu->setTitle(productName());
}

void AppCommands::refreshLanguageChecks() {
    // Checking one action is enough: the exclusive group unchecks the previous one.
    if (QAction *current = language(LanguageManager::shared().language()))
        current->setChecked(true);
}
