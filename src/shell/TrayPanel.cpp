/*
 * Follows the colours a tray host publishes over a private X connection. The constructor connects,
 * interns the atoms, subscribes to the root window and hooks the socket into Qt's event loop;
 * readEvents then drains what arrives and calls reread when an event concerns the host. reread
 * finds the current host, subscribes to its window, reads the colour property and emits changed
 * when the result differs. Without a connection the object stays idle and reports no colour.
 */
#include "shell/TrayPanel.h"

#include <QGuiApplication>
#include <QSocketNotifier>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <xcb/xcb.h>

namespace {

// The atoms of `names`, asked for together: one round trip to the X server, not one each.
std::vector<uint32_t> atoms(xcb_connection_t *c, const std::vector<std::string> &names) {
    // The requests are all sent before the first reply is awaited. The values keep the order of
    // `names`, with 0 for a request that failed, so callers can index them by position.
    std::vector<xcb_intern_atom_cookie_t> cookies;
    for (const std::string &name : names)
        cookies.push_back(xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.c_str()));
    std::vector<uint32_t> values;
    for (xcb_intern_atom_cookie_t cookie : cookies) {
        xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(c, cookie, nullptr);
        values.push_back(reply ? reply->atom : 0);
        std::free(reply);
    }
    return values;
}

xcb_window_t rootOf(xcb_connection_t *c, int screen) {
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    // Steps to the screen by its number; when the server has fewer screens the iterator runs out
    // and the result is 0, no window.
    for (int i = 0; it.rem > 0 && i < screen; ++i)
        xcb_screen_next(&it);
    return it.rem > 0 ? it.data->root : 0;
}

} // namespace

TrayPanel &TrayPanel::shared() {
    // Lives with the application object; made on first use after it.
    static TrayPanel *instance = nullptr;
    if (!instance) {
        instance = new TrayPanel;
        if (qGuiApp) {
            instance->setParent(qGuiApp);
            // Clearing the pointer when the application deletes the object lets a later call make
            // a new one instead of returning a dangling reference.
            QObject::connect(instance, &QObject::destroyed, [] { instance = nullptr; });
        }
    }
    return *instance;
}

TrayPanel::TrayPanel() {
    // Only where the window system is X: elsewhere (offscreen renders, tests) no host describes a panel.
    if (!qGuiApp || QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    int screen = 0;
    xcb_connection_t *c = xcb_connect(nullptr, &screen);
    if (xcb_connection_has_error(c)) {
        // xcb_connect returns an object even when it fails, and that object must still be
        // released.
        xcb_disconnect(c);
        return;
    }
    connection_ = c;
    const std::vector<uint32_t> found =
        atoms(c, {"_NET_SYSTEM_TRAY_S" + std::to_string(screen), "_NET_SYSTEM_TRAY_COLORS", "MANAGER"});
    selectionAtom_ = found[0];
    colorsAtom_ = found[1];
    managerAtom_ = found[2];
    // A new tray host announces itself to the root window.
    if (xcb_window_t root = rootOf(c, screen)) {
        // The announcement is a client message sent to the root window with this event mask, so
        // only clients that selected the mask receive it.
        const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
    }
    notifier_ = new QSocketNotifier(xcb_get_file_descriptor(c), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TrayPanel::readEvents);
    reread();
}

TrayPanel::~TrayPanel() {
    if (connection_)
        xcb_disconnect(connection_);
}

std::optional<QColor> TrayPanel::parseColors(const std::vector<uint32_t> &values) {
    if (values.size() < 3)
        return std::nullopt;
    // Keeps the high byte of a 16-bit channel: 65535 becomes 255 and 32768 becomes 128. Larger
    // values are clamped first, so the result stays within 0 to 255.
    auto channel = [](uint32_t v) { return static_cast<int>(std::min<uint32_t>(v, 65535) >> 8); };
    return QColor(channel(values[0]), channel(values[1]), channel(values[2]));
}

void TrayPanel::reread() {
    std::optional<QColor> found;
    uint32_t manager = 0;
    if (xcb_connection_t *c = connection_) {
        if (auto *owner =
                xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selectionAtom_), nullptr)) {
            manager = owner->owner;
            std::free(owner);
        }
        if (manager) {
            // Told when the host changes its colours or goes away.
            const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
            // Subscribing before the property is read leaves no gap: a change made after the read
            // still arrives as an event.
            xcb_change_window_attributes(c, manager, XCB_CW_EVENT_MASK, &mask);
            // The length counts 32-bit units: 12 values are four colours of three channels.
            auto cookie = xcb_get_property(c, 0, manager, colorsAtom_, XCB_ATOM_CARDINAL, 0, 12);
            if (auto *reply = xcb_get_property_reply(c, cookie, nullptr)) {
                // A missing property answers with format 0, so `found` stays empty and an earlier
                // colour is dropped.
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

void TrayPanel::readEvents() {
    bool again = false;
    while (xcb_generic_event_t *event = xcb_poll_for_event(connection_)) {
        // The top bit marks events sent by another client, as the MANAGER message is; without the
        // mask those would match no case.
        switch (event->response_type & ~0x80) {
        case XCB_PROPERTY_NOTIFY: {
            auto *notify = reinterpret_cast<xcb_property_notify_event_t *>(event);
            // `again` gathers the whole batch, so several matching events lead to one reread after
            // the queue is empty.
            again = again || (notify->window == manager_ && notify->atom == colorsAtom_);
            break;
        }
        case XCB_CLIENT_MESSAGE:
            again = again || reinterpret_cast<xcb_client_message_event_t *>(event)->type == managerAtom_;
            break;
        case XCB_DESTROY_NOTIFY:
            again = again || reinterpret_cast<xcb_destroy_notify_event_t *>(event)->window == manager_;
            break;
        default:
            break;
        }
        std::free(event);
    }
    // The connection broke (the X server went away): nothing more to follow.
    if (xcb_connection_has_error(connection_)) {
        // A socket closed at the other end stays readable, so the notifier would otherwise fire
        // without end.
        notifier_->setEnabled(false);
        return;
    }
    if (again)
        reread();
}
