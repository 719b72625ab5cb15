// The window manager's close of a window while a sheet is open over it. Qt drops a close request for a
// window that a window-modal dialog blocks, so the title bar's close button (or the desktop's window list)
// would do nothing while a sheet is open. On X11 this filter takes the request for the window before Qt
// drops it and closes the window itself, which then goes on as a close without a sheet does.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QPointer>
#include <QWidget>

#include <cstdint>

class WindowManagerClose : public QAbstractNativeEventFilter {
public:
    // Watches `window` from now on; without an X11 display it does nothing.
    explicit WindowManagerClose(QWidget &window);
    ~WindowManagerClose() override;

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

private:
    QPointer<QWidget> window_;
    uint32_t protocols_ = 0;    // WM_PROTOCOLS
    uint32_t deleteWindow_ = 0; // WM_DELETE_WINDOW
    bool installed_ = false;
};
