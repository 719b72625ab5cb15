// The frameless panel window that holds the tray's panel: a left click on the tray icon opens it at the
// icon (at the pointer when the tray does not say where the icon is) and closes it again; a click outside,
// Escape, another window taking the focus or leaving the application closes it. It is a window of its own
// (not a popup, which assistive technology never lists) that holds the pointer while open, as a popup
// does, and opens with the focus on its first control.
#pragma once

#include <QElapsedTimer>
#include <QRect>
#include <QWidget>

#include <optional>

class DevicesModel;
class GatewayModel;
class MenuBarPopoverView;

class MenuBarPopup : public QWidget {
    Q_OBJECT
public:
    // Space between the icon and the panel.
    static constexpr int kGap = 4;

    // The panel's Quit runs the application's quit sequence; the popup closes first.
    MenuBarPopup(GatewayModel &model, DevicesModel &devices);

    MenuBarPopoverView *panel() const { return panel_; }

    // What a left click on the icon does: opens the panel at `icon` (in screen coordinates; empty when
    // unknown), or closes it when it is open.
    void toggle(const QRect &icon);

    // Where the panel of `size` goes: centred under an icon in the upper half of the screen, else above
    // it; at the pointer when the icon's place is unknown; always inside `screen`.
    static QPoint placement(const QRect &icon, const QPoint &cursor, const QSize &size, const QRect &screen);

signals:
    // The panel's "Open Corvane", after the popup closed: the main window comes back.
    void openMainWindowRequested();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    // Tab goes round the panel's controls in reading order.
    bool focusNextPrevChild(bool next) override;

private:
    // Moves the panel to its place at the icon (or the pointer) it was opened at, for its size now.
    void place();
    // Takes the pointer once the window system shows the panel (a press outside then closes it).
    void holdPointer(int triesLeft);
    // Closes the panel; `at` is where the pointer was when something outside it closed it.
    void closeFrom(QPoint at);

    MenuBarPopoverView *panel_;
    // Where the panel was opened: the icon's place on screen (empty when unknown) and the pointer.
    QRect icon_;
    QPoint cursor_;
    QElapsedTimer closed_;
    // Where the press that closed the panel from outside happened (screen coordinates), if one did.
    std::optional<QPoint> closingPress_;
    bool wasActive_ = false;
};
