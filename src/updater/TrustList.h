// The hosts an update may come from, and the test every address of the self-update passes.
#pragma once

#include <string>

struct TrustList {
    std::string apiHost;     // the release feed
    std::string releaseHost; // release web pages
    std::string assetHost1;  // asset downloads
    std::string assetHost2;
    std::string assetSuffix; // a domain suffix of asset downloads, beginning with "."

    // The hosts this build was configured with.
    static TrustList build();

    // https, a host, and the host (lower-cased) is one of the entries or ends with the suffix.
    bool isTrustedURL(const std::string &url) const;
};
