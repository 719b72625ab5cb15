// A sheet over the main window: window-modal, opened with open(), never a nested event loop. Escape and
// the window manager's close run the sheet's cancel action, and do nothing while it may not close. Once the
// app quits, a close dismisses the sheet, so the quit goes on. It hides with its window (kept in the tray)
// and shows again with it.
#pragma once

#include <QDialog>
#include <QPointer>

#include <functional>

class FittingScroll;
class QVBoxLayout;
class QPushButton;
class QScreen;
class QWindow;

// The window sheets open over. When the control a sheet was opened from is gone or hidden as the sheet
// closes (the page of a device the sheet removed), the focus goes where the window says, never where the
// window system happens to put it.
class SheetHost {
public:
    virtual void focusAfterSheet() = 0;

protected:
    ~SheetHost() = default;
};

class Sheet : public QDialog {
    Q_OBJECT
public:
    explicit Sheet(QWidget *parent = nullptr);

    // The sheet's column: spacing 16, margins 22.
    QVBoxLayout *column() const { return column_; }
    // Adds the sheet's scrolling body to the column. It takes what the screen leaves of the sheet's
    // height, so the sheet with its footer always fits on the screen.
    void addBody(FittingScroll *body);
    // The control that has the focus when the sheet opens (its first field).
    void setInitialFocus(QWidget *widget) { initialFocus_ = widget; }

    void setCancelAction(std::function<void()> cancel) { cancel_ = std::move(cancel); }
    void setCanClose(std::function<bool()> canClose) { canClose_ = std::move(canClose); }
    // The one button that reacts to Return.
    void setDefaultButton(QPushButton *button);
    // Width bounds of the sheet; its height follows the content.
    void setWidths(int minimum, int ideal, int maximum);
    // The size the sheet lays out to on its own: its ideal width and the content's height for it.
    QSize fittingSize();

    // Opens the sheet. The control that had the focus in the window (the one that opened it) gets it back
    // when the sheet closes, or, when it is gone by then, the window's choice (SheetHost); a sheet opened
    // by a key shows the focus ring at its first focus.
    void present();

    // Where a sheet of `frameSize` (window frame included) goes: centred over `parent` (a frame
    // rectangle), moved into `available` as far as it can be, its top edge kept on screen first.
    static QRect placement(QSize frameSize, const QRect &parent, const QRect &available);
    // Keeps the sheet's frame inside its screen's available area; `center` puts it over the parent first.
    void place(bool center);
    // Closes the sheet without running its cancel action (its owner cleared the state that shows it).
    void dismiss();
    // Dismisses the sheet `sheet` points to, if any, deletes it once its events are done and clears the
    // pointer.
    template <typename T> static void discard(QPointer<T> &sheet) {
        if (!sheet)
            return;
        sheet->dismiss();
        sheet->deleteLater();
        sheet = nullptr;
    }

protected:
    void done(int result) override;
    void reject() override;
    // Tab follows the sheet's reading order.
    bool focusNextPrevChild(bool next) override;
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;
    // Follows the window it stands over while that one hides and shows again.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void fixWidths();
    // The screen the sheet is shown on: its parent window's, else its own.
    QScreen *targetScreen() const;
    // The window manager's frame around the sheet (the parent's while the sheet is not mapped yet).
    QMargins frameMargins() const;
    // Tells the body how high it may grow so that the whole sheet fits on the screen.
    void fitBodyToScreen();
    // Places the sheet again when its window moves to another screen or the screen's free area changes.
    void followScreen();
    // Shows the sheet again over its window, which came back from the tray.
    void comeBack();

    QVBoxLayout *column_;
    std::function<void()> cancel_;
    std::function<bool()> canClose_;
    bool dismissing_ = false;
    bool placed_ = false;
    int width_ = 0;
    FittingScroll *body_ = nullptr;
    QPointer<QWidget> initialFocus_;
    QPointer<QWidget> opener_;
    // Opened by present() and not closed since.
    bool presented_ = false;
    // Hidden because its window was, to come back with it.
    bool hiddenWithWindow_ = false;
    bool openedByKey_ = false;
    QPointer<QWindow> followedWindow_;
    QMetaObject::Connection screenWatch_;
};
