// A D-Bus bus of the test's own (a dbus-daemon on a socket in a private folder, ended with the object) and
// a stand-in for the desktop's settings portal that answers the appearance setting and announces changes.
#pragma once

#include "support/TempDir.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusVariant>
#include <QObject>
#include <QProcess>

#include <optional>
#include <string>

namespace TestSupport {

class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus &) = delete;
    PrivateBus &operator=(const PrivateBus &) = delete;

    // Empty when the daemon did not start.
    const QString &address() const { return address_; }
    // A new connection to the bus under `name` (each party of a test has its own).
    QDBusConnection connect(const QString &name);

private:
    TempDir dir_{"cv-dbus-"};
    QProcess daemon_;
    QString address_;
    QStringList names_;
};

// org.freedesktop.portal.Settings at /org/freedesktop/portal/desktop, serving "color-scheme".
class FakeAppearancePortal : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    // Registers itself on `bus` as org.freedesktop.portal.Desktop; `value` is what Read answers (none: the
    // setting is unknown, an error as a portal without it gives).
    FakeAppearancePortal(QDBusConnection bus, std::optional<QVariant> value);
    bool registered() const { return registered_; }

    // Changes the value and sends SettingChanged, as the portal does when the user switches.
    void change(const QString &ns, const QString &key, const QVariant &value);

public slots:
    QDBusVariant Read(const QString &ns, const QString &key);

private:
    QDBusConnection bus_;
    std::optional<QVariant> value_;
    bool registered_ = false;
};

} // namespace TestSupport
