#include "platform/AppearancePortal.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace {

// The portal's Read answers a variant that holds the value's own variant; a newer portal may answer the
// value's variant directly. Unwraps every layer.
QVariant unwrap(QVariant value) {
    for (int depth = 0; depth < 4; ++depth) {
        if (value.metaType() == QMetaType::fromType<QDBusVariant>()) {
            value = value.value<QDBusVariant>().variant();
            continue;
        }
        if (value.metaType() == QMetaType::fromType<QDBusArgument>()) {
            const auto argument = value.value<QDBusArgument>();
            if (argument.currentType() != QDBusArgument::VariantType)
                return {};
            QDBusVariant inner;
            argument >> inner;
            value = inner.variant();
            continue;
        }
        return value;
    }
    return {};
}

} // namespace

AppearancePortal::AppearancePortal(QDBusConnection bus, QObject *parent) : QObject(parent), bus_(bus) {
    if (!bus_.isConnected())
        return;
    bus_.connect(kService, kPath, kInterface, QStringLiteral("SettingChanged"), this,
                 SLOT(settingChanged(QDBusMessage)));
    QDBusMessage read = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Read"));
    read << QString::fromLatin1(kNamespace) << QString::fromLatin1(kKey);
    auto *watcher = new QDBusPendingCallWatcher(bus_.asyncCall(read), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        QDBusPendingReply<QDBusVariant> reply = *call;
        // No portal, or one without this setting: the preference stays unknown. A change signal that
        // came first is newer than this answer.
        if (reply.isError() || preference_)
            return;
        set(fromValue(reply.argumentAt(0)));
    });
}

AppearancePortal::Preference AppearancePortal::fromValue(const QVariant &value) {
    QVariant plain = unwrap(value);
    bool ok = false;
    uint number = plain.toUInt(&ok);
    if (!ok)
        return Preference::none;
    if (number == 1)
        return Preference::dark;
    if (number == 2)
        return Preference::light;
    return Preference::none;
}

void AppearancePortal::settingChanged(const QDBusMessage &message) {
    // (namespace, key, value); anything else is not the portal's signal.
    const QList<QVariant> args = message.arguments();
    if (args.size() != 3 || args[0].toString() != QLatin1String(kNamespace) ||
        args[1].toString() != QLatin1String(kKey))
        return;
    set(fromValue(args[2]));
}

void AppearancePortal::set(Preference preference) {
    if (preference_ == preference)
        return;
    preference_ = preference;
    emit changed();
}
