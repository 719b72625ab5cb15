/*
 * Makes a window visible before raising and activating it; show() alone would leave it minimised.
 */
#include "ui/WindowFront.h"

#include <QWidget>

namespace WindowFront {

void bring(QWidget *window) {
    if (window->isMinimized())
        window->showNormal();
    else
        window->show();
    window->raise();
    window->activateWindow();
}

} // namespace WindowFront
