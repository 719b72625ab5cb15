#include "shell/AboutWindowController.h"

#include "foundation/Localization.h"
#include "foundation/QtText.h"
#include "shell/AboutWindowView.h"
#include "ui/Animations.h"
#include "ui/FocusRing.h"
#include "ui/WindowFront.h"

#include <QApplication>
#include <QEvent>
#include <QVBoxLayout>

AboutPanel::AboutPanel(Updater &updater)
    : QDialog(nullptr,
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      view_(new AboutWindowView(updater)) {
    // Closing the About window is never the end of the application's last window.
    setAttribute(Qt::WA_QuitOnClose, false);
    setModal(false);
    setSizeGripEnabled(false);
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(view_);
    connect(view_, &AboutWindowView::contentChanged, this, &AboutPanel::fitToContent);
    fitToContent();
}

void AboutPanel::fitToContent() {
    layout()->activate();
    int target = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(AboutWindowView::kWidth)
                                               : layout()->totalSizeHint().height();
    // Already there or on the way: the steps of a running ease ask again with the same answer.
    if (target == targetHeight_)
        return;
    targetHeight_ = target;
    auto apply = [this](const QVariant &height) { setFixedSize(AboutWindowView::kWidth, height.toInt()); };
    Animations::run(this, height(), target, isVisible() ? kResizeMs : 0, QEasingCurve::InOutQuad, apply);
}

bool AboutPanel::event(QEvent *event) {
    bool handled = QDialog::event(event);
    // A part of the content grew or shrank (a layout of the update section, a longer translation): the
    // fixed size follows once the nested layouts have settled.
    if (event->type() == QEvent::LayoutRequest)
        fitToContent();
    return handled;
}

AboutWindowController::AboutWindowController(Updater &updater, QObject *parent)
    : QObject(parent), updater_(updater) {}

AboutWindowController::~AboutWindowController() {
    delete panel_;
}

AboutWindowController &AboutWindowController::shared() {
    // Parented to the application object, so the window goes before the application does.
    static QPointer<AboutWindowController> instance;
    if (!instance)
        instance = new AboutWindowController(Updater::shared(), QCoreApplication::instance());
    return *instance;
}

void AboutWindowController::show(bool checkForUpdates) {
    if (!panel_) {
        panel_ = new AboutPanel(updater_);
        // Escape and the window's close button both end in `finished`.
        connect(panel_, &QDialog::finished, this, &AboutWindowController::closed);
    }
    // The title takes the language of this moment; the content follows language changes by itself.
    panel_->setWindowTitle(toQString(loc("about.menuItem", "About Corvane")));
    // Opened by a key: the keyboard user sees where the focus starts (marked once shown, as showing the
    // window clears the mark).
    bool byKey = FocusRing::lastPressWasKey();
    WindowFront::bring(panel_);
    if (byKey)
        FocusRing::markKeyboard(*panel_);
    if (checkForUpdates)
        updater_.checkForUpdates();
}

void AboutWindowController::closed() {
    if (AboutPanel *panel = panel_) {
        panel_ = nullptr;
        panel->deleteLater();
    }
    updater_.resetTransientState();
}
