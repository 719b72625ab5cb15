#include "ui/FittingScroll.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {
FittingScroll::ScreenHeight screenProvider; // main thread only
} // namespace

FittingScroll::FittingScroll(double minHeight, double maxHeight, double focusRingInset, QWidget *parent)
    : QScrollArea(parent), min_(minHeight), max_(maxHeight), inset_(focusRingInset), body_(new QWidget) {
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
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    viewport()->setAutoFillBackground(false);
    holder->setAutoFillBackground(false);
    holder->installEventFilter(this);
    body_->installEventFilter(this);
}

void FittingScroll::setMaxHeight(double maxHeight) {
    max_ = maxHeight;
    updateGeometry();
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
    if (screenProvider)
        return screenProvider();
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return std::nullopt;
    return screen->availableGeometry().height();
}

void FittingScroll::setScreenHeightForTesting(ScreenHeight provider) {
    screenProvider = std::move(provider);
}

double FittingScroll::contentHeight() const {
    QWidget *holder = widget();
    // Measured at the width the content has without a scroll bar, so showing one cannot feed back.
    int w = maximumViewportSize().width() > 0 ? maximumViewportSize().width() : holder->sizeHint().width();
    QLayout *l = holder->layout();
    int h = l->hasHeightForWidth() ? l->totalHeightForWidth(w) : l->totalSizeHint().height();
    return h;
}

QSize FittingScroll::sizeHint() const {
    int h = static_cast<int>(std::ceil(fittedHeight(contentHeight(), min_, max_, inset_)));
    return {widget()->sizeHint().width(), h};
}

QSize FittingScroll::minimumSizeHint() const {
    return {0, sizeHint().height()};
}

bool FittingScroll::eventFilter(QObject *watched, QEvent *event) {
    // The content changed its size: fit again (the sheet grows or shrinks with it).
    if (event->type() == QEvent::LayoutRequest) {
        int h = sizeHint().height();
        if (h != lastHeight_) {
            lastHeight_ = h;
            updateGeometry();
        }
    }
    return QScrollArea::eventFilter(watched, event);
}

void FittingScroll::resizeEvent(QResizeEvent *event) {
    QScrollArea::resizeEvent(event);
    int h = sizeHint().height();
    if (h != lastHeight_) {
        lastHeight_ = h;
        updateGeometry();
    }
}
