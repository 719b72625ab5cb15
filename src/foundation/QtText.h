// The one place where std::string (UTF-8) and QString meet.
#pragma once

#include <QString>

#include <string>
#include <string_view>

inline QString toQString(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}
inline std::string toStdString(const QString &s) {
    return s.toStdString();
}
