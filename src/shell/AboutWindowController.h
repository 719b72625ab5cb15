// Owns the one About window: showing it again brings the open one to the front (and may start a check
// for updates) instead of opening a second; closing it drops it and returns the updater's finished
// states to idle. The window is an ordinary dialog of its own: closing it never hides the main window
// or ends the application.
#pragma once

#include "updater/Updater.h"

#include <QDialog>
#include <QObject>
#include <QPointer>

class AboutWindowView;

// The About window: a fixed-width dialog whose height follows its content.
class AboutPanel : public QDialog {
    Q_OBJECT
public:
    explicit AboutPanel(Updater &updater);
    AboutWindowView *view() const { return view_; }
    // Sets the height the content needs at the fixed width; an open window grows or shrinks to it in a
    // short ease.
    void fitToContent();

    static constexpr int kResizeMs = 160;

protected:
    bool event(QEvent *event) override;

private:
    AboutWindowView *view_;
    int targetHeight_ = -1;
};

class AboutWindowController : public QObject {
    Q_OBJECT
public:
    explicit AboutWindowController(Updater &updater, QObject *parent = nullptr);
    ~AboutWindowController() override;

    // The application's controller, on the shared updater; it lives as long as the application object.
    static AboutWindowController &shared();

    void show(bool checkForUpdates);
    // The open window; none before the first show and after every close.
    AboutPanel *panel() const { return panel_; }

private:
    void closed();

    Updater &updater_;
    QPointer<AboutPanel> panel_;
};
