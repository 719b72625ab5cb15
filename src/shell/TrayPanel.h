// What the desktop says about the panel that holds the tray: the foreground colour an XEmbed tray host
// publishes for the icons it shows ("_NET_SYSTEM_TRAY_COLORS" on the tray manager's window), followed
// while it changes or another host takes the tray over.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QColor>
#include <QObject>

#include <cstdint>
#include <optional>
#include <vector>

class TrayPanel : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    static TrayPanel &shared();

    // The host's foreground colour; none when no host says (another tray kind, no X server, no host).
    std::optional<QColor> foreground() const { return foreground_; }
    // A light panel: the host draws its icons in a dark foreground.
    bool isLight() const;

    // The foreground of a "_NET_SYSTEM_TRAY_COLORS" value (foreground, error, warning and success as
    // 16-bit red, green, blue); none when it is too short to hold one.
    static std::optional<QColor> parseColors(const std::vector<uint32_t> &values);

    // Reads the host's colours again (a new host may have taken the tray over).
    void reread();

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

signals:
    void changed();

private:
    TrayPanel();

    std::optional<QColor> foreground_;
    uint32_t manager_ = 0;
    uint32_t colorsAtom_ = 0;
    uint32_t managerAtom_ = 0;
};
