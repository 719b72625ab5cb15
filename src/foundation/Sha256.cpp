/*
 * Turns bytes into their SHA-256 digest as lower-case hexadecimal text and checks whether a text
 * has that form.
 */
#include "foundation/Sha256.h"

#include <QCryptographicHash>

#include <algorithm>

namespace Sha256 {

std::string hex(std::string_view bytes) {
    QByteArray digest = QCryptographicHash::hash(
        QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())), QCryptographicHash::Sha256);
    return digest.toHex().toStdString();
}

// Upper-case digits are refused, so digests can be compared as plain text.
bool isHex(std::string_view text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

} // namespace Sha256
