#include "shell/MenuBarExtra.h"

#include "foundation/Localization.h"
#include "foundation/QtText.h"
#include "gateway/GatewayModel.h"

#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace {

// A plain ring until the drawn status icon takes its place.
QIcon placeholderIcon() {
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0, 0, 0, 220), 4));
    painter.drawEllipse(QRectF(5, 5, 22, 22));
    painter.end();
    return QIcon(pixmap);
}

} // namespace

MenuBarExtra::MenuBarExtra(GatewayModel &model, QMenu *menu, QObject *parent)
    : QObject(parent), model_(model), menu_(menu), icon_(new QSystemTrayIcon(this)) {
    icon_->setIcon(placeholderIcon());
    icon_->setContextMenu(menu_.get());
    connect(&model_, &GatewayModel::changed, this, &MenuBarExtra::refresh);
    refresh();
}

MenuBarExtra::~MenuBarExtra() {
    icon_->setContextMenu(nullptr);
}

bool MenuBarExtra::isInserted() const {
    return model_.keepInMenuBar();
}

void MenuBarExtra::setInserted(bool inserted) {
    model_.setKeepInMenuBar(inserted);
}

bool MenuBarExtra::hostAvailable() {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

bool MenuBarExtra::isShown() const {
    return icon_->isVisible() && hostAvailable();
}

void MenuBarExtra::refresh() {
    icon_->setToolTip(toQString(loc("Corvane", "Corvane")) + "\n" + toQString(model_.subtitle()));
    if (icon_->isVisible() != isInserted())
        icon_->setVisible(isInserted());
}
