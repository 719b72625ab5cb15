// The desktop's light or dark preference as the freedesktop settings portal publishes it
// ("org.freedesktop.appearance" "color-scheme"), read once without blocking and followed through the
// portal's change signal.
#pragma once

#include <QDBusConnection>
#include <QObject>

#include <optional>

class QDBusMessage;

class AppearancePortal : public QObject {
    Q_OBJECT
public:
    enum class Preference { none, dark, light };

    static constexpr const char *kService = "org.freedesktop.portal.Desktop";
    static constexpr const char *kPath = "/org/freedesktop/portal/desktop";
    static constexpr const char *kInterface = "org.freedesktop.portal.Settings";
    static constexpr const char *kNamespace = "org.freedesktop.appearance";
    static constexpr const char *kKey = "color-scheme";

    // Asks the portal on `bus` at once; the answer arrives later (`changed`). Without a bus, or without
    // a portal on it, the preference stays unknown.
    explicit AppearancePortal(QDBusConnection bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);

    // Unknown until the portal answered (or when it never does).
    std::optional<Preference> preference() const { return preference_; }

    // The portal's value: 1 prefers dark, 2 prefers light, anything else states no preference.
    static Preference fromValue(const QVariant &value);

signals:
    void changed();

private slots:
    void settingChanged(const QDBusMessage &message);

private:
    void set(Preference preference);

    QDBusConnection bus_;
    std::optional<Preference> preference_;
};
