/*
 * Builds the app catalog from disk: it walks the application folders for bundles, reads each
 * Info.plist, and collects the launchd jobs. DiskCatalogCache::load keeps the last result for a
 * limited time and rescans when it has aged out. ingest adds a single bundle by the same steps as
 * the scan, which is how Spotlight results get into a catalog.
 */
#include "networks/DiskCatalog.h"

#include "foundation/Text.h"
#include "networks/TunnelReaders.h"

#include <QDir>

#include <algorithm>
#include <filesystem>
#include <mutex>

namespace Networks {

namespace {

// The root is depth 0, so /Applications/X/Y/A.app is still found, while a bundle one folder deeper
// is not.
constexpr int kAppScanMaxDepth = 2;

// Entry names of a folder, sorted so that a rebuild reads the same catalog; empty when it cannot be listed.
std::vector<std::string> listFolder(const std::string &folder) {
    std::vector<std::string> names;
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec)
        return names;
    // A read error part way ends the loop and keeps the names gathered so far. The error_code
    // overloads report failure without throwing.
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool isFolder(const std::string &path) {
    std::error_code ec;
    return std::filesystem::is_directory(path, ec); // follows symbolic links
}

std::string joinPath(const std::string &folder, const std::string &name) {
    if (Text::endsWith(folder, "/"))
        return folder + name;
    return folder + "/" + name;
}

void addPlistName(const std::string &appPath, const PlistName &plist, AppCatalog &into) {
    into.plists[appPath] = AppCatalog::PlistEntry{plist.name, plist.id};
    // An app without an id is recorded by path alone; otherwise such apps would overwrite each
    // other under the key "". For a repeated id the last one added wins.
    if (!plist.id.empty())
        into.byBundleId[plist.id] = AppCatalog::BundleEntry{plist.name, appPath};
}

std::vector<AppCatalog::LaunchJob> readLaunchdFolder(const std::string &folder) {
    std::vector<AppCatalog::LaunchJob> jobs;
    for (const auto &name : listFolder(folder)) {
        if (!Text::endsWith(name, ".plist"))
            continue;
        auto bytes = Plist::readFileBytes(joinPath(folder, name));
        // An unreadable or unusable job file is skipped and the rest of the folder still loads.
        if (!bytes)
            continue;
        if (auto job = parseLaunchDaemonPlist(*bytes))
            jobs.push_back(std::move(*job));
    }
    return jobs;
}

struct DiskCache {
    std::mutex lock;
    std::optional<std::pair<AppCatalog, SteadyTime>> cached; // guarded by lock
    // Set by tests; while empty, load uses defaultCatalogRoots.
    std::optional<CatalogRoots> roots;                       // guarded by lock
};

DiskCache &diskCache() {
    static DiskCache *instance = new DiskCache; // process-wide, never destroyed while workers may use it
    return *instance;
}

} // namespace

CatalogRoots defaultCatalogRoots() {
    std::string home = QDir::homePath().toStdString();
    return CatalogRoots{
        {"/Applications", "/System/Applications", joinPath(home, "Applications")},
        {"/Library/LaunchDaemons", "/Library/LaunchAgents", joinPath(home, "Library/LaunchAgents")},
    };
}

AppCatalog buildDiskCatalog(const CatalogRoots &roots) {
    AppCatalog cat;
    // Later roots win in byBundleId: the user's own Applications folder comes last.
    for (const auto &dir : roots.appDirs)
        scanAppDir(dir, 0, kAppScanMaxDepth, cat);
    for (const auto &dir : roots.launchdDirs) {
        auto jobs = readLaunchdFolder(dir);
        cat.launchd.insert(cat.launchd.end(), jobs.begin(), jobs.end());
    }
    return cat;
}

namespace DiskCatalogCache {

AppCatalog load(SteadyTime now) {
    DiskCache &cache = diskCache();
    CatalogRoots roots;
    {
        std::lock_guard guard(cache.lock);
        // A time stamp in the future counts as fresh too.
        if (cache.cached && now - cache.cached->second < kLifetime)
            return cache.cached->first;
        roots = cache.roots ? *cache.roots : defaultCatalogRoots();
    }
    // The scan runs without the lock, so slow disks do not block other callers. Two loads at once
    // may both scan, and the later one to finish is kept.
    AppCatalog cat = buildDiskCatalog(roots);
    std::lock_guard guard(cache.lock);
    // The cache keeps its own copy, so a caller can add search results to the returned catalog
    // without changing the cached one.
    cache.cached = std::make_pair(cat, now);
    return cat;
}

void setRootsForTesting(std::optional<CatalogRoots> roots) {
    std::lock_guard guard(diskCache().lock);
    // A catalog already cached stays in use until it expires or resetForTesting drops it.
    diskCache().roots = std::move(roots);
}

void resetForTesting() {
    std::lock_guard guard(diskCache().lock);
    // Drops the catalog but keeps roots set by setRootsForTesting.
    diskCache().cached.reset();
}

} // namespace DiskCatalogCache

void scanAppDir(const std::string &folder, int depth, int maxDepth, AppCatalog &into) {
    if (depth > maxDepth)
        return;
    for (const auto &name : listFolder(folder)) {
        if (Text::startsWith(name, "."))
            continue;
        std::string path = joinPath(folder, name);
        // Linked folders are followed too; the depth limit is what stops a link that points back
        // to its parent.
        if (!isFolder(path))
            continue;
        if (Text::endsWith(name, ".app")) {
            // A bundle whose Info.plist cannot be read gets no entry.
            if (auto plist = readAppPlist(path))
                addPlistName(path, *plist, into);
            continue; // bundles are never descended into
        }
        if (depth < maxDepth)
            scanAppDir(path, depth + 1, maxDepth, into);
    }
}

std::optional<PlistName> readAppPlist(const std::string &appPath) {
    auto value = Plist::readFile(joinPath(appPath, "Contents/Info.plist"));
    if (!value || !value->dict())
        return std::nullopt;
    // The bundle's file stem serves as the name when the plist gives none.
    DisplayName names = displayName(*value->dict(), fileStem(appPath));
    return PlistName{names.name, names.id.value_or("")};
}

void ingest(const std::string &appPath, AppCatalog &into) {
    // Leaves the catalog unchanged when the bundle has no readable Info.plist.
    if (auto plist = readAppPlist(appPath))
        addPlistName(appPath, *plist, into);
}

} // namespace Networks
