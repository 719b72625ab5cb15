#include "shell/MenuBarPopup.h"

#include "gateway/Quit.h"
#include "shell/MenuBarPopoverView.h"
#include "ui/AccessibleControls.h"
#include "ui/FocusOrder.h"
#include "ui/Theme.h"

#include <QAccessibleWidget>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

namespace {

// A click on the icon while the panel is open first closes the panel (it is a click outside) and then
// may reach the icon: within this time after closing, the icon's click does not open it again.
constexpr qint64 kReopenGuardMs = 300;

constexpr int kPointerTries = 50;
constexpr int kPointerRetryMs = 20;

// To assistive technology the panel is a window named "Corvane", listed beside the main window.
class PanelAccessible : public QAccessibleWidget {
public:
    explicit PanelAccessible(QWidget *panel) : QAccessibleWidget(panel, QAccessible::Window) {}
};

} // namespace

MenuBarPopup::MenuBarPopup(GatewayModel &model, DevicesModel &devices)
    : QWidget(nullptr,
              Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::NoDropShadowWindowHint) {
    AccessibleControls::install<MenuBarPopup, PanelAccessible>();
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
        if (state != Qt::ApplicationActive && isVisible())
            closeFrom(QCursor::pos());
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
    icon_ = icon;
    cursor_ = QCursor::pos();
    place();
    closingPress_.reset();
    show();
    raise();
    activateWindow();
}

void MenuBarPopup::place() {
    QScreen *screen = QGuiApplication::screenAt(icon_.isEmpty() ? cursor_ : icon_.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen) {
        const QMargins border = layout()->contentsMargins();
        panel_->setRoom(screen->availableGeometry().height() - border.top() - border.bottom());
    }
    layout()->activate();
    QSize size = sizeHint();
    QRect area = screen ? screen->availableGeometry() : QRect(QPoint(0, 0), size);
    move(placement(icon_, cursor_, size, area));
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
    // The panel holds the pointer: a press outside it lands here, closes it and goes nowhere else (so the
    // press on the icon that closes the panel does not open it again).
    closingPress_.reset();
    if (!rect().contains(event->position().toPoint())) {
        closeFrom(event->globalPosition().toPoint());
        return;
    }
    QWidget::mousePressEvent(event);
}

void MenuBarPopup::closeFrom(QPoint at) {
    closingPress_ = at;
    hide();
}

void MenuBarPopup::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // Before its first showing the panel's texts do not count in its height (a wrapped banner's lines);
    // they do now, and the window system has not put the panel on the screen yet.
    place();
    holdPointer(kPointerTries);
}

void MenuBarPopup::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // The content changed while open (a banner came or went): the panel stays whole at its icon.
    if (isVisible())
        place();
}

void MenuBarPopup::holdPointer(int triesLeft) {
    // The window system grants the pointer only to a window it shows; until then, try again shortly.
    QTimer::singleShot(triesLeft == kPointerTries ? 0 : kPointerRetryMs, this, [this, triesLeft] {
        if (!isVisible() || !windowHandle())
            return;
        // The window's grab (not QWidget::grabMouse, which would keep every click from the panel's own
        // controls): presses inside reach the control under them, presses outside reach the panel.
        if (!windowHandle()->setMouseGrabEnabled(true) && triesLeft > 1)
            holdPointer(triesLeft - 1);
    });
}

void MenuBarPopup::hideEvent(QHideEvent *event) {
    closed_.start();
    if (windowHandle())
        windowHandle()->setMouseGrabEnabled(false);
    QWidget::hideEvent(event);
}

void MenuBarPopup::changeEvent(QEvent *event) {
    // Another window took the focus (the keyboard switched windows): the panel closes as for a click.
    if (event->type() == QEvent::ActivationChange && isVisible() && !isActiveWindow() && wasActive_)
        closeFrom(QCursor::pos());
    if (event->type() == QEvent::ActivationChange)
        wasActive_ = isVisible() && isActiveWindow();
    QWidget::changeEvent(event);
}

bool MenuBarPopup::focusNextPrevChild(bool next) {
    return FocusOrder::move(*this, next);
}

void MenuBarPopup::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.fillRect(rect(), Theme::color(ColorName::separator, 2.0));
}
