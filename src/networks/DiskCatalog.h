// The catalog of installed applications and launchd jobs read from disk, cached for ten minutes.
#pragma once

#include "networks/AppPlistReader.h"
#include "networks/TunnelTypes.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace Networks {

using SteadyTime = std::chrono::steady_clock::time_point;

// The folders the disk catalog reads.
struct CatalogRoots {
    std::vector<std::string> appDirs;     // scanned two folder levels deep
    std::vector<std::string> launchdDirs; // their ".plist" job files
};

// "/Applications", "/System/Applications", "~/Applications"; "/Library/LaunchDaemons",
// "/Library/LaunchAgents", "~/Library/LaunchAgents".
CatalogRoots defaultCatalogRoots();

// Reads the folders into a new catalog (no cache).
AppCatalog buildDiskCatalog(const CatalogRoots &roots);

namespace DiskCatalogCache {
inline constexpr auto kLifetime = std::chrono::seconds(600);

// The disk catalog, rebuilt when the cached one is kLifetime old or older.
AppCatalog load(SteadyTime now);

// Test seams: other folders than the real ones, and forgetting the cached catalog.
void setRootsForTesting(std::optional<CatalogRoots> roots);
void resetForTesting();
} // namespace DiskCatalogCache

// Adds bundles and files found in `folder` down to `maxDepth` levels; bundles are not descended into.
void scanAppDir(const std::string &folder, int depth, int maxDepth, AppCatalog &into);

// Name and id of an application bundle from its Contents/Info.plist.
std::optional<PlistName> readAppPlist(const std::string &appPath);

// Adds the bundle's Info.plist name and id to `plists` and `byBundleId`.
void ingest(const std::string &appPath, AppCatalog &into);

} // namespace Networks
