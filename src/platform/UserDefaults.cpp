// Settings live in $XDG_CONFIG_HOME/Corvane/Corvane.ini; every write is synced at once.
#include "platform/UserDefaults.h"

#include <QSettings>
#include <QString>
#include <QVariant>

#include <mutex>

namespace UserDefaults {
namespace {

std::mutex settingsLock; // QSettings objects are cheap; the lock orders read-modify-sync

// Callers hold settingsLock. The object is built straight in the caller's variable, as QSettings
// cannot be copied.
QSettings open() {
    return QSettings(QSettings::IniFormat, QSettings::UserScope, "Corvane", "Corvane");
}

} // namespace

std::optional<std::string> string(const std::string &key) {
    std::lock_guard guard(settingsLock);
    QSettings s = open();
    QVariant v = s.value(QString::fromStdString(key));
    if (!v.isValid())
        return std::nullopt;
    // An unquoted comma in the INI file, as in key=a,b, makes QSettings return a list; it counts
    // as none, since toString would give empty text for it.
    if (v.typeId() == QMetaType::QStringList)
        return std::nullopt;
    return v.toString().toStdString();
}

std::optional<bool> boolean(const std::string &key) {
    // string takes settingsLock itself and the mutex is not recursive, so it must not be held
    // here.
    auto text = string(key);
    if (text == "true")
        return true;
    if (text == "false")
        return false;
    return std::nullopt;
}

void setString(const std::string &key, const std::string &value) {
    std::lock_guard guard(settingsLock);
    QSettings s = open();
    s.setValue(QString::fromStdString(key), QString::fromStdString(value));
    s.sync();
}

void setBool(const std::string &key, bool value) {
    setString(key, value ? "true" : "false");
}

void remove(const std::string &key) {
    std::lock_guard guard(settingsLock);
    QSettings s = open();
    // QSettings also removes the keys below this one: removing a takes a/b with it.
    s.remove(QString::fromStdString(key));
    s.sync();
}

} // namespace UserDefaults
