// The application catalog that tunnel owners are named from: installed bundles, launchd jobs and
// Spotlight file-name hits, with the process-wide caches that keep repeated readings cheap.
#pragma once

#include "networks/AppPlistReader.h"
#include "networks/AppSearch.h"
#include "networks/DiskCatalog.h"
#include "networks/TunnelTypes.h"

#include <string>
#include <vector>

namespace Networks {

// Builds the catalog for one reading: the disk catalog, the known executable paths, and Spotlight
// searches for the helper names and bundle ids the catalog cannot resolve yet. Blocking: call it
// on the I/O pool; its searches run there concurrently. Never fails.
AppCatalog loadCatalog(const std::vector<std::string> &helpers, const std::vector<std::string> &bundleIds,
                       const std::vector<std::string> &knownPaths);

} // namespace Networks
