// The application's commands (About, Check for Updates…, the interface language, Quit) as actions that
// the window's "Corvane" menu and the tray's context menu share, with their texts in the current language.
#pragma once

#include "foundation/Localization.h"

#include <QObject>

#include <vector>

class QAction;
class QActionGroup;
class QMenu;
class QWidget;

class AppCommands : public QObject {
    Q_OBJECT
public:
    explicit AppCommands(QObject *parent = nullptr);

    QAction *openMainWindow() const { return open_; }
    QAction *about() const { return about_; }
    QAction *checkForUpdates() const { return checkForUpdates_; }
    QAction *quit() const { return quit_; }
    // The tray menu's Quit: the same command without the window's Ctrl+Q, which a tray menu cannot take.
    QAction *trayQuit() const { return trayQuit_; }
    // One checkable action per language choice, in the order of the choices.
    QAction *language(AppLanguage language) const;

    // The "Corvane" menu of the window's menu bar: About, Check for Updates…, Language, Quit.
    QMenu *makeAppMenu(QWidget *parent);
    // The tray's context menu: Open Corvane first, then the same commands.
    QMenu *makeTrayMenu(QWidget *parent);

signals:
    void openMainWindowRequested();
    void aboutRequested(bool checkForUpdates);
    void quitRequested();

protected:
    // Ctrl+Q in any window of the application.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void addCommands(QMenu *menu, QAction *quit);
    // Keeps `menu` in `list` while it exists.
    void track(std::vector<QMenu *> &list, QMenu *menu);
    void refreshTexts();
    void refreshLanguageChecks();

    QAction *open_;
    QAction *about_;
    QAction *checkForUpdates_;
    QAction *quit_;
    QAction *trayQuit_;
    QActionGroup *languages_;
    std::vector<QMenu *> languageMenus_; // the Language submenus made so far, retitled with the language
    std::vector<QMenu *> appMenus_;      // the "Corvane" menus made so far
};
