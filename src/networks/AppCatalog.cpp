// Builds the application catalog from the disk, known process paths and Spotlight, with its caches.
#include "networks/AppCatalog.h"

#include "foundation/IoPool.h"
#include "networks/TunnelReaders.h"

#include <QFuture>

namespace Networks {

AppCatalog loadCatalog(const std::vector<std::string> &helpers, const std::vector<std::string> &bundleIds,
                       const std::vector<std::string> &knownPaths) {
    AppCatalog cat = DiskCatalogCache::load(std::chrono::steady_clock::now());

    for (const auto &path : knownPaths) {
        if (auto bundle = appBundle(path))
            ingest(*bundle, cat);
        std::string name = lastPathComponent(path);
        if (!name.empty())
            cat.fileNameHits[name].push_back(path);
    }

    std::vector<Lookup> pending;
    for (auto &lookup : collectLookups(helpers, bundleIds, cat)) {
        if (auto paths =
                AppLookupCache::get(lookupKey(lookup.kind, lookup.token), std::chrono::steady_clock::now())) {
            applySpotlightPaths(*paths, lookup.kind, lookup.token, cat);
            continue;
        }
        // A reading with many unknown owners must not start an unbounded number of searches.
        if (pending.size() < kMaxSpotlightSearches)
            pending.push_back(std::move(lookup));
    }

    std::vector<QFuture<std::vector<std::string>>> searches;
    searches.reserve(pending.size());
    for (const auto &lookup : pending)
        searches.push_back(IoPool::run([lookup] { return spotlightSearch(lookup.kind, lookup.token); }));

    // Results are merged here, one at a time, so the catalog needs no lock.
    for (std::size_t i = 0; i < pending.size(); ++i) {
        std::vector<std::string> paths = searches[i].result();
        AppLookupCache::store(lookupKey(pending[i].kind, pending[i].token), paths,
                              std::chrono::steady_clock::now());
        applySpotlightPaths(paths, pending[i].kind, pending[i].token, cat);
    }
    return cat;
}

} // namespace Networks
