#include "support/PrivateBus.h"

#include "support/FixtureFiles.h"

#include <QDBusError>
#include <QDBusMessage>

namespace TestSupport {

namespace {

// Bounds each wait for output, not the whole start: after a blank line a new wait begins.
constexpr int kStartLimitMs = 10000;

std::string busConfig(const std::string &socket) {
    return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>session</type>\n"
           "  <listen>unix:path=" +
           socket +
           "</listen>\n"
           "  <policy context=\"default\">\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n"
           "    <allow own=\"*\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
}

} // namespace

PrivateBus::PrivateBus() {
    writeFile(dir_ / "bus.conf", busConfig(dir_.str("bus")));
    daemon_.setProgram("/usr/bin/dbus-daemon");
    // With --nofork the daemon stays the direct child of daemon_, so the destructor's kill()
    // reaches it.
    daemon_.setArguments(
        {"--config-file=" + QString::fromStdString(dir_.str("bus.conf")), "--nofork", "--print-address=1"});
    daemon_.setProcessChannelMode(QProcess::SeparateChannels);
    daemon_.start();
    // The daemon prints its address once it listens.
    while (daemon_.waitForReadyRead(kStartLimitMs)) {
        QByteArray line = daemon_.readLine().trimmed();
        if (!line.isEmpty()) {
            address_ = QString::fromUtf8(line);
            break;
        }
    }
}

PrivateBus::~PrivateBus() {
    // Qt keeps named connections process-wide, and connectToBus returns the existing one for a
    // known name, so a later bus could otherwise get a stale connection.
    for (const QString &name : names_)
        QDBusConnection::disconnectFromBus(name);
    daemon_.kill();
    // Reaps the daemon before dir_, the first member and so the last destroyed, removes the
    // socket's folder.
    daemon_.waitForFinished();
}

QDBusConnection PrivateBus::connect(const QString &name) {
    names_.append(name);
    return QDBusConnection::connectToBus(address_, name);
}

FakeAppearancePortal::FakeAppearancePortal(QDBusConnection bus, std::optional<QVariant> value)
    : bus_(bus), value_(std::move(value)) {
    registered_ =
        bus_.registerService("org.freedesktop.portal.Desktop") &&
        bus_.registerObject("/org/freedesktop/portal/desktop", this, QDBusConnection::ExportAllSlots);
}

QDBusVariant FakeAppearancePortal::Read(const QString &ns, const QString &key) {
    if (ns != "org.freedesktop.appearance" || key != "color-scheme" || !value_) {
        // Once an error reply is sent, Qt ignores the slot's return value, so the empty variant
        // below never reaches the caller.
        sendErrorReply("org.freedesktop.portal.Error.NotFound", "Requested setting not found");
        return {};
    }
    // The portal's Read answers the value wrapped in one more variant.
    return QDBusVariant(QVariant::fromValue(QDBusVariant(*value_)));
}

void FakeAppearancePortal::change(const QString &ns, const QString &key, const QVariant &value) {
    // Other settings are still announced below, but leave what Read answers unchanged.
    if (ns == "org.freedesktop.appearance" && key == "color-scheme")
        value_ = value;
    QDBusMessage signal = QDBusMessage::createSignal("/org/freedesktop/portal/desktop",
                                                     "org.freedesktop.portal.Settings", "SettingChanged");
    // Wrapped once here, unlike in Read: 2u travels as a variant holding 2.
    signal << ns << key << QVariant::fromValue(QDBusVariant(value));
    bus_.send(signal);
}

} // namespace TestSupport
