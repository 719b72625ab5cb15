#include "ui/FittingScroll.h"

#include "foundation/LanguageManager.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidgetItem>

#include <algorithm>
#include <cmath>

namespace {

// Lays the container out `inset` beyond the room it is given on every side, and asks for that much
// less: the surplus that keeps focus rings whole costs the layout nothing.
class InsetItem : public QWidgetItem {
public:
    InsetItem(FittingScroll *scroll, int inset) : QWidgetItem(scroll), inset_(inset) {}

    QSize sizeHint() const override { return shrink(QWidgetItem::sizeHint()); }
    QSize minimumSize() const override { return shrink(QWidgetItem::minimumSize()); }
    QSize maximumSize() const override { return shrink(QWidgetItem::maximumSize()); }
    int heightForWidth(int width) const override {
        int h = QWidgetItem::heightForWidth(width + 2 * inset_);
        return h < 0 ? h : std::max(0, h - 2 * inset_);
    }
    // Straight onto the widget: the item's own bounds are the shrunk ones.
    void setGeometry(const QRect &rect) override {
        if (!isEmpty())
            widget()->setGeometry(rect.adjusted(-inset_, -inset_, inset_, inset_));
    }
    QRect geometry() const override {
        return widget()->geometry().adjusted(inset_, inset_, -inset_, -inset_);
    }

private:
    QSize shrink(QSize size) const {
        auto less = [this](int v) { return v >= QWIDGETSIZE_MAX ? v : std::max(0, v - 2 * inset_); };
        return {less(size.width()), less(size.height())};
    }
    int inset_;
};

// Hands each event of the application to a function, and lets it go on.
class EventWatch : public QObject {
public:
    EventWatch(QObject *parent, std::function<void(QObject *, QEvent *)> watch)
        : QObject(parent), watch_(std::move(watch)) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        watch_(watched, event);
        return false;
    }

private:
    std::function<void(QObject *, QEvent *)> watch_;
};

// Whether an input method's event brings text: a committed or a composing one.
bool handsText(QEvent *event) {
    auto *input = static_cast<QInputMethodEvent *>(event);
    return !input->commitString().isEmpty() || !input->preeditString().isEmpty();
}

} // namespace

FittingScroll::FittingScroll(double minHeight, double maxHeight, double focusRingInset, QWidget *parent)
    : QScrollArea(parent), min_(minHeight), max_(maxHeight), inset_(focusRingInset), body_(new QWidget),
      inputWatch_(
          new EventWatch(this, [this](QObject *receiver, QEvent *event) { userInput(receiver, event); })) {
    auto *holder = new QWidget;
    auto *l = new QVBoxLayout(holder);
    int inset = static_cast<int>(std::lround(inset_));
    l->setContentsMargins(inset, inset, inset, inset);
    l->setSpacing(0);
    l->addWidget(body_);
    l->addStretch(1);
    // The scroll range follows the content's height for the width it gets, not a wrapped label's
    // pessimistic minimum, so content that fits never shows a scroll bar.
    holder->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
    setWidget(holder);
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Decided by the fit, never by the scroll view: a bar that narrows the content must not be what
    // makes the content tall enough to need it.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The fields and buttons inside take the focus; the container is no Tab stop of its own.
    setFocusPolicy(Qt::NoFocus);
    viewport()->setAutoFillBackground(false);
    holder->setAutoFillBackground(false);
    holder->installEventFilter(this);
    body_->installEventFilter(this);
    // Scrolling by wheel, bar or keys, and the focus moved to a control of the body, are the user's: a reveal
    // ends. The focus coming back with the window's activation is not a move.
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, &FittingScroll::endReveal);
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *old, QWidget *now) {
        if (old && now && old != now && old->window() == window() && body_->isAncestorOf(now))
            endReveal();
    });
    // The texts take another length: the message shown is brought whole into view again.
    connect(&LanguageManager::shared(), &LanguageManager::languageChanged, this, [this] {
        if (message_ && message_->isVisible())
            reveal(message_);
    });
}

// Deleting the children sends the application events and focus changes; none may reach the watch or the
// focus handler once this part of the object is gone.
FittingScroll::~FittingScroll() {
    delete inputWatch_;
    disconnect(qApp, nullptr, this, nullptr);
}

QLayoutItem *FittingScroll::makeLayoutItem() {
    return new InsetItem(this, static_cast<int>(std::lround(inset_)));
}

void FittingScroll::setMaxHeight(double maxHeight) {
    if (maxHeight == max_)
        return;
    max_ = maxHeight;
    refit();
}

void FittingScroll::setRoom(std::optional<double> room) {
    if (room == room_)
        return;
    room_ = room;
    refit();
}

double FittingScroll::effectiveMaxHeight() const {
    if (!room_)
        return max_;
    // The screen's room may squeeze the body below its lower bound, never below a little of it.
    double upper = screenUpper_ ? *screenUpper_ : max_;
    return std::max(std::min(upper, *room_), std::min(min_, 40.0));
}

double FittingScroll::fittedHeight(double contentHeight, double minHeight, double maxHeight, double inset) {
    return std::min(maxHeight + 2 * inset, std::max(contentHeight, minHeight + 2 * inset));
}

double FittingScroll::screenBound(std::optional<double> visibleHeight, double reserved, double upper,
                                  double lower, double fallback) {
    if (!visibleHeight)
        return fallback;
    return std::max(std::min(*visibleHeight - reserved, upper), lower);
}

std::optional<double> FittingScroll::mainScreenHeight() {
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return std::nullopt;
    return screen->availableGeometry().height();
}

int FittingScroll::fullWidth() const {
    // The width the viewport has without a scroll bar (no frame, no margins).
    if (width() > 0)
        return width();
    return widget()->sizeHint().width();
}

double FittingScroll::heightAt(int width) const {
    QLayout *l = widget()->layout();
    return l->hasHeightForWidth() ? l->totalHeightForWidth(width) : l->totalSizeHint().height();
}

bool FittingScroll::scrolls() const {
    return heightAt(fullWidth()) > effectiveMaxHeight() + 2 * inset_ + 0.5;
}

double FittingScroll::contentHeight() const {
    if (!scrolls())
        return heightAt(fullWidth());
    return heightAt(std::max(0, fullWidth() - verticalScrollBar()->sizeHint().width()));
}

QSize FittingScroll::sizeHint() const {
    int h = static_cast<int>(std::ceil(fittedHeight(contentHeight(), min_, effectiveMaxHeight(), inset_)));
    return {widget()->sizeHint().width(), h};
}

QSize FittingScroll::minimumSizeHint() const {
    return {0, sizeHint().height()};
}

void FittingScroll::refit() {
    if (refitting_)
        return;
    refitting_ = true;
    Qt::ScrollBarPolicy policy = scrolls() ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff;
    if (verticalScrollBarPolicy() != policy)
        setVerticalScrollBarPolicy(policy);
    int h = sizeHint().height();
    if (h != lastHeight_) {
        lastHeight_ = h;
        updateGeometry();
    }
    refitting_ = false;
}

bool FittingScroll::eventFilter(QObject *watched, QEvent *event) {
    // The content changed its size: fit again (the sheet grows or shrinks with it).
    if (event->type() == QEvent::LayoutRequest)
        refit();
    bool handled = QScrollArea::eventFilter(watched, event);
    // The content's places and the scroll range follow its new layout only now.
    if (watched == widget() && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest))
        showRevealed();
    return handled;
}

void FittingScroll::resizeEvent(QResizeEvent *event) {
    QScrollArea::resizeEvent(event);
    refit();
    showRevealed();
}

void FittingScroll::reveal(QWidget *message) {
    if (!revealed_)
        qApp->installEventFilter(inputWatch_);
    revealed_ = message;
    message_ = message;
    revealedShown_ = false;
    showRevealed();
    // Once more after the layout requests the change has posted so far; later ones reveal it again.
    QTimer::singleShot(0, this, &FittingScroll::showRevealed);
}

void FittingScroll::showRevealed() {
    if (!revealed_)
        return;
    if (!revealed_->isVisible()) {
        // Not shown yet (the sheet opens), or gone with its stage.
        if (revealedShown_)
            endReveal();
        return;
    }
    revealedShown_ = true;
    widget()->layout()->activate();
    ensureWidgetVisible(revealed_, 0, static_cast<int>(inset_));
}

void FittingScroll::endReveal() {
    if (revealed_)
        qApp->removeEventFilter(inputWatch_);
    revealed_ = nullptr;
}

void FittingScroll::userInput(QObject *receiver, QEvent *event) {
    const QEvent::Type type = event->type();
    // Typing is a key, or the text an input method hands the field (Japanese or Chinese input: no key).
    const bool typing = type == QEvent::KeyPress || (type == QEvent::InputMethod && handsText(event));
    if (!typing && type != QEvent::MouseButtonPress && type != QEvent::Wheel)
        return;
    auto *widget = qobject_cast<QWidget *>(receiver);
    QWidget *focus = QApplication::focusWidget();
    // A key goes to the focus first and then up to its parents: the key is seen once, where it was pressed,
    // so a message its handling raised is not taken back as it passes the parents.
    if (!widget || widget->window() != window() || (typing && focus && widget != focus))
        return;
    endReveal();
    // Typing goes on where the focus is: that field shows again, wherever the message had scrolled the body.
    if (typing && focus && body_->isAncestorOf(focus))
        ensureWidgetVisible(focus, 0, static_cast<int>(inset_));
}
