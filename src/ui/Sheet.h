// A sheet over the main window: window-modal, opened with open(), never a nested event loop. Escape and
// the window manager's close run the sheet's cancel action, and do nothing while it may not close.
#pragma once

#include <QDialog>
#include <QPointer>

#include <functional>

class QVBoxLayout;
class QPushButton;

class Sheet : public QDialog {
    Q_OBJECT
public:
    explicit Sheet(QWidget *parent = nullptr);

    // The sheet's column: spacing 16, margins 22.
    QVBoxLayout *column() const { return column_; }

    void setCancelAction(std::function<void()> cancel) { cancel_ = std::move(cancel); }
    void setCanClose(std::function<bool()> canClose) { canClose_ = std::move(canClose); }
    // The one button that reacts to Return.
    void setDefaultButton(QPushButton *button);
    // Width bounds of the sheet; its height follows the content.
    void setWidths(int minimum, int ideal, int maximum);
    // The width the sheet takes (its ideal width within the bounds); 0 before setWidths.
    int idealWidth() const { return width_; }
    // The size the sheet lays out to on its own: its ideal width and the content's height for it.
    QSize fittingSize();

    void present();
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
    void reject() override;
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void fixWidths();

    QVBoxLayout *column_;
    std::function<void()> cancel_;
    std::function<bool()> canClose_;
    bool dismissing_ = false;
    int width_ = 0;
};
