#include "shell/TrayPanel.h"

#include <QGuiApplication>

#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

namespace {

xcb_connection_t *x11() {
    auto *x = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x ? x->connection() : nullptr;
}

uint32_t atom(xcb_connection_t *c, const char *name) {
    xcb_intern_atom_reply_t *reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(strlen(name)), name), nullptr);
    if (!reply)
        return 0;
    uint32_t value = reply->atom;
    std::free(reply);
    return value;
}

} // namespace

TrayPanel &TrayPanel::shared() {
    // Lives with the application object; made on first use after it.
    static TrayPanel *instance = nullptr;
    if (!instance) {
        instance = new TrayPanel;
        if (qGuiApp) {
            instance->setParent(qGuiApp);
            QObject::connect(instance, &QObject::destroyed, [] { instance = nullptr; });
        }
    }
    return *instance;
}

TrayPanel::TrayPanel() {
    if (xcb_connection_t *c = x11()) {
        colorsAtom_ = atom(c, "_NET_SYSTEM_TRAY_COLORS");
        managerAtom_ = atom(c, "MANAGER");
        qGuiApp->installNativeEventFilter(this);
    }
    reread();
}

bool TrayPanel::isLight() const {
    return foreground_ && foreground_->lightnessF() < 0.5;
}

std::optional<QColor> TrayPanel::parseColors(const std::vector<uint32_t> &values) {
    if (values.size() < 3)
        return std::nullopt;
    auto channel = [](uint32_t v) { return static_cast<int>(std::min<uint32_t>(v, 65535) >> 8); };
    return QColor(channel(values[0]), channel(values[1]), channel(values[2]));
}

void TrayPanel::reread() {
    std::optional<QColor> found;
    xcb_connection_t *c = x11();
    uint32_t manager = 0;
    if (c && colorsAtom_) {
        // The tray of the first screen, where Qt puts its icon.
        uint32_t selection = atom(c, "_NET_SYSTEM_TRAY_S0");
        if (auto *owner = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr)) {
            manager = owner->owner;
            std::free(owner);
        }
        if (manager) {
            // Told when the host changes its colours or goes away.
            const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
            xcb_change_window_attributes(c, manager, XCB_CW_EVENT_MASK, &mask);
            auto cookie = xcb_get_property(c, 0, manager, colorsAtom_, XCB_ATOM_CARDINAL, 0, 12);
            if (auto *reply = xcb_get_property_reply(c, cookie, nullptr)) {
                if (reply->format == 32) {
                    auto *data = static_cast<const uint32_t *>(xcb_get_property_value(reply));
                    int count = xcb_get_property_value_length(reply) / 4;
                    found = parseColors(std::vector<uint32_t>(data, data + count));
                }
                std::free(reply);
            }
        }
        xcb_flush(c);
    }
    manager_ = manager;
    if (found == foreground_)
        return;
    foreground_ = found;
    emit changed();
}

bool TrayPanel::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) {
    if (eventType != "xcb_generic_event_t")
        return false;
    auto *event = static_cast<xcb_generic_event_t *>(message);
    switch (event->response_type & ~0x80) {
    case XCB_PROPERTY_NOTIFY: {
        auto *notify = reinterpret_cast<xcb_property_notify_event_t *>(event);
        if (manager_ && notify->window == manager_ && notify->atom == colorsAtom_)
            reread();
        break;
    }
    case XCB_CLIENT_MESSAGE: {
        // A tray host announces itself on the root window when it takes the tray over.
        auto *client = reinterpret_cast<xcb_client_message_event_t *>(event);
        if (client->type == managerAtom_)
            reread();
        break;
    }
    case XCB_DESTROY_NOTIFY: {
        auto *destroyed = reinterpret_cast<xcb_destroy_notify_event_t *>(event);
        if (manager_ && destroyed->window == manager_)
            reread();
        break;
    }
    default:
        break;
    }
    return false;
}
