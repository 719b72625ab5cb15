/*
 * Routes a request to the test function if one is set, otherwise to QDesktopServices, with a
 * leading slash deciding between a local path and a URL.
 */
#include "platform/Opener.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>

#include <mutex>

namespace Opener {
namespace {

std::mutex openerLock;
Function testOpener; // guarded by openerLock

bool openWithDesktop(const std::string &pathOrUrl) {
    QString text = QString::fromStdString(pathOrUrl);
    QUrl url = text.startsWith('/') ? QUrl::fromLocalFile(text) : QUrl(text);
    return QDesktopServices::openUrl(url);
}

} // namespace

bool open(const std::string &pathOrUrl) {
    Function opener;
    {
        // Copying under the lock and calling after it lets an opener call setOpenerForTesting
        // without deadlock.
        std::lock_guard guard(openerLock);
        opener = testOpener;
    }
    return opener ? opener(pathOrUrl) : openWithDesktop(pathOrUrl);
}

void setOpenerForTesting(Function opener) {
    std::lock_guard guard(openerLock);
    testOpener = std::move(opener);
}

} // namespace Opener
