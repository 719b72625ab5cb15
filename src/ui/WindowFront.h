// Bringing a top-level window to the user: shown again (restored when minimised), raised and activated.
// The window manager may still keep the focus where it is.
#pragma once

class QWidget;

namespace WindowFront {

void bring(QWidget *window);

} // namespace WindowFront
