#include "ui/Sheet.h"

#include <QCloseEvent>
#include <QPushButton>
#include <QVBoxLayout>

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

void Sheet::setWidths(int minimum, int ideal, int maximum) {
    width_ = std::clamp(ideal, minimum, maximum);
    fixWidths();
}

void Sheet::fixWidths() {
    // Every item of the column takes the sheet's width less its margins; the height follows the content.
    if (width_ <= 0)
        return;
    QMargins m = column_->contentsMargins();
    for (int i = 0; i < column_->count(); ++i)
        if (QWidget *w = column_->itemAt(i)->widget())
            w->setFixedWidth(width_ - m.left() - m.right());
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
    QDialog::showEvent(event);
}

void Sheet::present() {
    open();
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
    event->ignore();
    reject();
}
