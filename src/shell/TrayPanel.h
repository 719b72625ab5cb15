// What the desktop says about the panel that holds the tray: the foreground colour an XEmbed tray host
// publishes for the icons it shows ("_NET_SYSTEM_TRAY_COLORS" on the tray manager's window), followed
// while it changes or another host takes the tray over. It listens on an X connection of its own, so its
// interest in the host's window never mixes with the toolkit's own.
#pragma once

#include <QColor>
#include <QObject>

#include <cstdint>
#include <optional>
#include <vector>

struct xcb_connection_t;
class QSocketNotifier;

class TrayPanel : public QObject {
    Q_OBJECT
public:
    static TrayPanel &shared();
    ~TrayPanel() override;

    // The host's foreground colour; none when no host says (another tray kind, no X server, no host).
    std::optional<QColor> foreground() const { return foreground_; }

    // The foreground of a "_NET_SYSTEM_TRAY_COLORS" value (foreground, error, warning and success as
    // 16-bit red, green, blue); none when it is too short to hold one.
    static std::optional<QColor> parseColors(const std::vector<uint32_t> &values);

    // Reads the host's colours again (a new host may have taken the tray over).
    void reread();

signals:
    void changed();

private:
    TrayPanel();
    void readEvents();

    xcb_connection_t *connection_ = nullptr;
    QSocketNotifier *notifier_ = nullptr;
    std::optional<QColor> foreground_;
    uint32_t manager_ = 0;
    uint32_t selectionAtom_ = 0;
    uint32_t colorsAtom_ = 0;
    uint32_t managerAtom_ = 0;
};
