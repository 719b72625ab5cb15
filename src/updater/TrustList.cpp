/*
 * Decides whether an address's host is one the build was configured with, failing closed on
 * whatever does not parse strictly.
 */
#include "updater/TrustList.h"

#include "foundation/QtText.h"
#include "foundation/Text.h"

#include <QUrl>

TrustList TrustList::build() {
    return TrustList{CORVANE_RELEASE_API_HOST, CORVANE_RELEASE_HOST, CORVANE_ASSET_HOST_1,
                     CORVANE_ASSET_HOST_2, CORVANE_ASSET_DOMAIN_SUFFIX};
}

bool TrustList::isTrustedURL(const std::string &text) const {
    QUrl url(toQString(text), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().toLower() != "https")
        return false;
    // The encoded form is ASCII even for an international name, so ASCII lower-casing suffices.
    std::string host = Text::asciiLower(toStdString(url.host(QUrl::FullyEncoded)));
    if (host.empty())
        return false;
    for (const std::string *entry : {&apiHost, &releaseHost, &assetHost1, &assetHost2}) {
        if (!entry->empty() && host == Text::asciiLower(*entry))
            return true;
    }
    std::string suffix = Text::asciiLower(assetSuffix);
    // The leading dot keeps matches to whole labels: ".example.org" admits "a.example.org", not
    // "badexample.org" or "example.org" itself.
    return suffix.size() > 1 && suffix.front() == '.' && Text::endsWith(host, suffix);
}
