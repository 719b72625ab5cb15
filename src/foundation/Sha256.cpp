#include "foundation/Sha256.h"

#include <QCryptographicHash>

namespace Sha256 {

std::string hex(std::string_view bytes) {
    QByteArray digest = QCryptographicHash::hash(
        QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())), QCryptographicHash::Sha256);
    return digest.toHex().toStdString();
}

} // namespace Sha256
