#include "ui/DetailPage.h"

#include <QVBoxLayout>

DetailPage::DetailPage(QWidget *parent) : QScrollArea(parent), column_(nullptr) {
    auto *page = new QWidget;
    column_ = new QVBoxLayout(page);
    column_->setContentsMargins(22, 22, 22, 22);
    column_->setSpacing(18);
    // Scrolls by the page's height for the width it gets (its wrapped texts), not their pessimistic minimum.
    page->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
    setWidget(page);
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    // The page's controls take the focus (and scroll into view); the page itself is no Tab stop.
    setFocusPolicy(Qt::NoFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    page->setAutoFillBackground(false);
}

void DetailPage::setContentMinimumWidth(int width) {
    widget()->setMinimumWidth(width);
    setHorizontalScrollBarPolicy(width > 0 ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
}

void DetailPage::refreshWhenShown() {
    // The window hides the pages it does not show; they catch up when shown. A page on its own (a test,
    // a render) draws at once.
    if (parentWidget() && isHidden()) {
        stale_ = true;
        return;
    }
    stale_ = false;
    refresh();
}

void DetailPage::showEvent(QShowEvent *event) {
    if (stale_) {
        stale_ = false;
        refresh();
    }
    QScrollArea::showEvent(event);
}
