#include "ui/Sheet.h"

#include "gateway/Quit.h"
#include "ui/FittingScroll.h"
#include "ui/FocusOrder.h"
#include "ui/FocusRing.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

namespace {

// The frame a window manager puts around a dialog before the sheet's own is known: a title bar and
// thin borders.
const QMargins kGuessedFrame(2, 30, 2, 2);

// Where the window's focus goes after a sheet closed: back to the control that opened it, or where the
// window says when that control is gone or hidden. Decided once, when the window is activated again (before
// Qt gives the focus to whatever comes first) or once the owner has drawn again, whichever comes first.
class FocusHandBack : public QObject {
public:
    FocusHandBack(QWidget *window, QPointer<QWidget> opener)
        : QObject(window), window_(window), opener_(opener) {
        window->installEventFilter(this);
        QTimer::singleShot(0, this, [this] { handBack(); });
    }

    // The opener, still shown and enabled, takes the window's focus.
    static bool toOpener(QWidget *opener) {
        if (!opener || !opener->isVisible() || !opener->isEnabled())
            return false;
        opener->setFocus(Qt::OtherFocusReason);
        return true;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (watched == window_ && event->type() == QEvent::WindowActivate)
            handBack();
        return QObject::eventFilter(watched, event);
    }

private:
    void handBack() {
        if (done_)
            return;
        done_ = true;
        window_->removeEventFilter(this);
        deleteLater();
        // A disabled opener keeps its place: it is still the control the user was at.
        if (toOpener(opener_) || (opener_ && opener_->isVisible()))
            return;
        if (auto *host = dynamic_cast<SheetHost *>(window_))
            host->focusAfterSheet();
    }

    QWidget *window_;
    QPointer<QWidget> opener_;
    bool done_ = false;
};

} // namespace

Sheet::Sheet(QWidget *parent) : QDialog(parent), column_(new QVBoxLayout(this)) {
    column_->setContentsMargins(22, 22, 22, 22);
    column_->setSpacing(16);
    column_->setSizeConstraint(QLayout::SetFixedSize);
    setWindowModality(Qt::WindowModal);
    setModal(true);
}

void Sheet::setDefaultButton(QPushButton *button) {
    for (QPushButton *b : findChildren<QPushButton *>()) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }
    if (button)
        button->setDefault(true);
}

void Sheet::addBody(FittingScroll *body) {
    body_ = body;
    // The sheet holds the body as its child, as adding a widget to the column would.
    body->setParent(this);
    column_->addItem(body->makeLayoutItem());
}

void Sheet::setWidths(int minimum, int ideal, int maximum) {
    width_ = std::clamp(ideal, minimum, maximum);
    fixWidths();
}

void Sheet::fixWidths() {
    // Every item of the column takes the sheet's width less its margins; the height follows the content.
    if (width_ <= 0)
        return;
    QMargins m = column_->contentsMargins();
    for (int i = 0; i < column_->count(); ++i) {
        QWidget *w = column_->itemAt(i)->widget();
        if (!w)
            continue;
        // The body is laid out its inset beyond its room on both sides.
        int extra = w == body_ ? 2 * static_cast<int>(body_->inset()) : 0;
        w->setFixedWidth(width_ - m.left() - m.right() + extra);
    }
}

QSize Sheet::fittingSize() {
    fixWidths();
    column_->activate();
    if (width_ <= 0)
        return column_->totalSizeHint();
    int height = column_->hasHeightForWidth() ? column_->totalHeightForWidth(width_)
                                              : column_->totalSizeHint().height();
    return {width_, height};
}

void Sheet::showEvent(QShowEvent *event) {
    fixWidths();
    fitBodyToScreen();
    QDialog::showEvent(event);
    followScreen();
    place(!placed_);
    placed_ = true;
    // Opened by a key: the keyboard user sees where the focus starts.
    if (openedByKey_)
        FocusRing::markKeyboard(*this);
    if (initialFocus_ && initialFocus_->isVisible() && initialFocus_->isEnabled())
        initialFocus_->setFocus(Qt::OtherFocusReason);
    // Once more after the window system has mapped the sheet and told its frame.
    QTimer::singleShot(0, this, [this] {
        fitBodyToScreen();
        place(false);
    });
}

void Sheet::resizeEvent(QResizeEvent *event) {
    QDialog::resizeEvent(event);
    // The content grew or shrank: the sheet stays inside the screen.
    if (isVisible() && event->size() != event->oldSize())
        place(false);
}

bool Sheet::event(QEvent *event) {
    bool handled = QDialog::event(event);
    if (event->type() == QEvent::LayoutRequest && isVisible())
        fitBodyToScreen();
    return handled;
}

QScreen *Sheet::targetScreen() const {
    if (parentWidget() && parentWidget()->window()->screen())
        return parentWidget()->window()->screen();
    return screen() ? screen() : QGuiApplication::primaryScreen();
}

QMargins Sheet::frameMargins() const {
    auto marginsOf = [](const QWidget *w) {
        QRect frame = w->frameGeometry();
        QRect client = w->geometry();
        return QMargins(client.left() - frame.left(), client.top() - frame.top(),
                        frame.right() - client.right(), frame.bottom() - client.bottom());
    };
    if (isVisible()) {
        QMargins own = marginsOf(this);
        if (!own.isNull())
            return own;
    }
    if (parentWidget() && parentWidget()->window()->isVisible()) {
        QMargins parent = marginsOf(parentWidget()->window());
        if (!parent.isNull())
            return parent;
    }
    return kGuessedFrame;
}

void Sheet::fitBodyToScreen() {
    if (!body_)
        return;
    QScreen *screen = targetScreen();
    // A sheet drawn off screen (a render) has no screen to fit.
    if (!screen || testAttribute(Qt::WA_DontShowOnScreen)) {
        body_->setRoom(std::nullopt);
        return;
    }
    QMargins frame = frameMargins();
    int usable = screen->availableGeometry().height() - frame.top() - frame.bottom();
    // Everything but the body: margins, header, footer and the spaces between them.
    QSize whole = fittingSize();
    int inset = static_cast<int>(body_->inset());
    int bodyRoom = body_->sizeHint().height() - 2 * inset;
    int others = whole.height() - bodyRoom;
    body_->setRoom(usable - others);
}

QRect Sheet::placement(QSize frameSize, const QRect &parent, const QRect &available) {
    QRect r(QPoint(0, 0), frameSize);
    r.moveCenter(parent.center());
    // Inside the available area; a sheet taller than it keeps its top (the header) on screen.
    r.moveLeft(std::max(available.left(), std::min(r.left(), available.right() + 1 - r.width())));
    r.moveTop(std::max(available.top(), std::min(r.top(), available.bottom() + 1 - r.height())));
    return r;
}

void Sheet::place(bool center) {
    QScreen *screen = targetScreen();
    if (!screen || testAttribute(Qt::WA_DontShowOnScreen))
        return;
    // The frame the sheet will have at its new size.
    QMargins frame = frameMargins();
    QSize frameSize = size().grownBy(frame);
    QRect around(frameGeometry().topLeft(), frameSize);
    if (center && parentWidget())
        around = parentWidget()->window()->frameGeometry();
    QRect target = placement(frameSize, around, screen->availableGeometry());
    // Told to the window system every time, even where Qt already believes the sheet to be: that belief
    // may be stale (the window manager placed the sheet meanwhile), and a grown sheet must not stay put
    // on it with its foot off the screen.
    if (isVisible() && windowHandle())
        windowHandle()->setFramePosition(target.topLeft());
    else
        move(target.topLeft());
}

void Sheet::followScreen() {
    QWindow *window = windowHandle();
    if (!window || followedWindow_ == window)
        return;
    followedWindow_ = window;
    auto replace = [this] {
        if (!isVisible())
            return;
        fitBodyToScreen();
        place(false);
    };
    auto watchScreen = [this, replace](QScreen *screen) {
        disconnect(screenWatch_);
        if (screen)
            screenWatch_ = connect(screen, &QScreen::availableGeometryChanged, this, replace);
    };
    connect(window, &QWindow::screenChanged, this, [watchScreen, replace](QScreen *screen) {
        watchScreen(screen);
        replace();
    });
    watchScreen(window->screen());
}

void Sheet::present() {
    QWidget *window = parentWidget() ? parentWidget()->window() : nullptr;
    QWidget *focus = QApplication::focusWidget();
    // The control that opened it; opened from elsewhere (the sheet before it, the tray), the control that
    // last had the focus in the window.
    if (focus && window && focus->window() == window)
        opener_ = focus;
    else if (window)
        opener_ = window->focusWidget();
    openedByKey_ = FocusRing::lastPressWasKey();
    presented_ = true;
    hiddenWithWindow_ = false;
    if (window)
        window->installEventFilter(this);
    // The focus leaves the window for the sheet now: the opener may be disabled by what it started (a
    // setup) before the sheet is active, and Qt would pass the focus on to the next control, which a
    // screen reader announces.
    if (window && window->focusWidget())
        window->focusWidget()->clearFocus();
    open();
}

bool Sheet::eventFilter(QObject *watched, QEvent *event) {
    QWidget *window = parentWidget() ? parentWidget()->window() : nullptr;
    if (!window || !presented_)
        return QDialog::eventFilter(watched, event);
    // The window closed into the tray: the sheet goes with it, its state kept, and comes back with it
    // (unless it was closed meanwhile). A window the desktop only minimised keeps its sheet.
    if (watched == window && event->type() == QEvent::Hide && !event->spontaneous() && isVisible()) {
        hiddenWithWindow_ = true;
        hide();
    } else if (watched == window && event->type() == QEvent::Show && hiddenWithWindow_) {
        // The window manager may place the window anew: the sheet comes back once it is on the screen.
        if (QWindow *handle = window->windowHandle())
            handle->installEventFilter(this);
        else
            comeBack();
    } else if (hiddenWithWindow_ && watched == window->windowHandle() && event->type() == QEvent::Expose &&
               window->windowHandle()->isExposed()) {
        window->windowHandle()->removeEventFilter(this);
        comeBack();
    }
    return QDialog::eventFilter(watched, event);
}

void Sheet::comeBack() {
    hiddenWithWindow_ = false;
    // Centred over the window again, wherever that one came back.
    placed_ = false;
    show();
}

void Sheet::done(int result) {
    hiddenWithWindow_ = false;
    QDialog::done(result);
    // Once per opening: a sheet that is dismissed after it closed itself has nothing more to hand back.
    if (!presented_)
        return;
    presented_ = false;
    QPointer<QWidget> opener = opener_;
    opener_ = nullptr;
    QWidget *window = parentWidget() ? parentWidget()->window() : nullptr;
    if (!window)
        return;
    // The window's focus is set before the window is active again, so no other control has it first; a
    // sheet opened next (the rollback after a removal) finds it there as its opener. Checked again once
    // the owner has drawn: the opener's page may go with the device the sheet removed, and a control the
    // sheet's work disabled is enabled again by then.
    FocusHandBack::toOpener(opener);
    new FocusHandBack(window, opener);
}

bool Sheet::focusNextPrevChild(bool next) {
    return FocusOrder::move(*this, next);
}

void Sheet::dismiss() {
    dismissing_ = true;
    done(QDialog::Accepted);
    dismissing_ = false;
}

void Sheet::reject() {
    if (dismissing_) {
        QDialog::reject();
        return;
    }
    if (canClose_ && !canClose_())
        return;
    if (cancel_) {
        // The owner clears its state, which dismisses the sheet.
        auto cancel = cancel_;
        cancel();
        return;
    }
    QDialog::reject();
}

void Sheet::closeEvent(QCloseEvent *event) {
    if (dismissing_) {
        QDialog::closeEvent(event);
        return;
    }
    // The app quits: Qt closes the open sheet first, and a refused close would cancel the quit. The sheet
    // goes without its cancel action, which could ask for more (a setup that may not stop yet).
    if (Quit::stopping()) {
        dismiss();
        event->accept();
        return;
    }
    event->ignore();
    reject();
}
