#include "shell/MenuBarPopup.h"

#include "gateway/Quit.h"
#include "shell/MenuBarPopoverView.h"
#include "ui/Theme.h"

#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// A click on the icon while the panel is open first closes the panel (it is a click outside) and then
// reaches the icon: within this time after closing, the icon's click does not open it again.
constexpr qint64 kReopenGuardMs = 300;

} // namespace

MenuBarPopup::MenuBarPopup(GatewayModel &model, DevicesModel &devices)
    : QWidget(nullptr, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint) {
    setAttribute(Qt::WA_NoMouseReplay);
    setObjectName("trayPanel");
    setWindowTitle("Corvane");
    panel_ = new MenuBarPopoverView(model, devices);
    connect(panel_, &MenuBarPopoverView::openMainWindowRequested, this, [this] {
        hide();
        emit openMainWindowRequested();
    });
    connect(panel_, &MenuBarPopoverView::quitRequested, this, [this] {
        hide();
        Quit::requestTerminate();
    });
    auto *l = new QVBoxLayout(this);
    // One pixel of border around the panel, drawn in paintEvent.
    l->setContentsMargins(1, 1, 1, 1);
    l->addWidget(panel_);
    l->setSizeConstraint(QLayout::SetFixedSize);
    // Another application taking the focus closes the panel, as a click outside does.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive)
            hide();
    });
}

void MenuBarPopup::toggle(const QRect &icon) {
    if (isVisible()) {
        hide();
        return;
    }
    // The press on the icon that just closed the panel must not open it again; a click elsewhere that
    // closed it leaves the icon free to open it at once.
    const bool closedByThisClick = closed_.isValid() && closed_.elapsed() < kReopenGuardMs &&
                                   (icon.isEmpty() || (closingPress_ && icon.contains(*closingPress_)));
    if (closedByThisClick)
        return;
    layout()->activate();
    QSize size = sizeHint();
    QPoint cursor = QCursor::pos();
    QScreen *screen = QGuiApplication::screenAt(icon.isEmpty() ? cursor : icon.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    QRect area = screen ? screen->availableGeometry() : QRect(QPoint(0, 0), size);
    move(placement(icon, cursor, size, area));
    closingPress_.reset();
    show();
    raise();
    activateWindow();
}

QPoint MenuBarPopup::placement(const QRect &icon, const QPoint &cursor, const QSize &size,
                               const QRect &screen) {
    QRect anchor = icon.isEmpty() ? QRect(cursor, QSize(1, 1)) : icon;
    int x = anchor.center().x() - size.width() / 2;
    bool below = anchor.center().y() < screen.center().y();
    int y = below ? anchor.bottom() + 1 + kGap : anchor.top() - kGap - size.height();
    x = std::clamp(x, screen.left(), std::max(screen.left(), screen.right() + 1 - size.width()));
    y = std::clamp(y, screen.top(), std::max(screen.top(), screen.bottom() + 1 - size.height()));
    return {x, y};
}

void MenuBarPopup::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Escape) {
        hide();
        return;
    }
    QWidget::keyPressEvent(event);
}

void MenuBarPopup::mousePressEvent(QMouseEvent *event) {
    // A press outside closes the popup (Qt does that after this handler).
    closingPress_.reset();
    if (!rect().contains(event->position().toPoint()))
        closingPress_ = event->globalPosition().toPoint();
    QWidget::mousePressEvent(event);
}

void MenuBarPopup::hideEvent(QHideEvent *event) {
    closed_.start();
    QWidget::hideEvent(event);
}

void MenuBarPopup::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.fillRect(rect(), Theme::color(ColorName::separator, 2.0));
}
