/*
 * Catches the window manager's close request as a raw X event and closes the window in its place
 * when another modal window is open. The constructor looks up two atoms and installs the filter
 * only if both exist; nativeEventFilter then lets each event through unless type, protocol and
 * window match and a modal window is in the way.
 */
#include "shell/WindowManagerClose.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>
#include <string_view>

namespace {

xcb_connection_t *x11() {
    auto *x = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x ? x->connection() : nullptr;
}

uint32_t atom(xcb_connection_t *c, std::string_view name) {
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 1, static_cast<uint16_t>(name.size()), name.data()), nullptr);
    // The lookup does not create the atom, so 0 also means that no client has used the name yet.
    uint32_t value = reply ? reply->atom : 0;
    std::free(reply);
    return value;
}

} // namespace

WindowManagerClose::WindowManagerClose(QWidget &window) : window_(&window) {
    xcb_connection_t *c = x11();
    if (!c)
        return;
    protocols_ = atom(c, "WM_PROTOCOLS");
    deleteWindow_ = atom(c, "WM_DELETE_WINDOW");
    if (!protocols_ || !deleteWindow_)
        return;
    QCoreApplication::instance()->installNativeEventFilter(this);
    installed_ = true;
}

WindowManagerClose::~WindowManagerClose() {
    if (installed_ && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool WindowManagerClose::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) {
    if (eventType != "xcb_generic_event_t" || !window_)
        return false;
    auto *event = static_cast<xcb_generic_event_t *>(message);
    // Masks off the bit that marks sent events, which such requests carry.
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
        return false;
    auto *request = reinterpret_cast<xcb_client_message_event_t *>(event);
    if (request->type != protocols_ || request->data.data32[0] != deleteWindow_ ||
        request->window != window_->internalWinId())
        return false;
    // Without a sheet over it the window takes the request as usual.
    QWindow *modal = QGuiApplication::modalWindow();
    if (!modal || modal == window_->windowHandle())
        return false;
    // Closed from the event loop, not from inside the window system's event.
    QTimer::singleShot(0, window_, [window = window_] {
        if (window)
            window->close();
    });
    // Stops the event here, so Qt does not handle the request a second time.
    return true;
}
