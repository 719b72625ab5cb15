// The application catalog that tunnel owners are named from: installed bundles, launchd jobs and
// Spotlight file-name hits, with the process-wide caches that keep repeated readings cheap.
#pragma once

#include "networks/TunnelTypes.h"
#include "platform/Plist.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Networks {

using SteadyTime = std::chrono::steady_clock::time_point;

// Builds the catalog for one reading: the disk catalog, the known executable paths, and Spotlight
// searches for the helper names and bundle ids the catalog cannot resolve yet. Blocking: call it
// on the I/O pool; its searches run there concurrently. Never fails.
AppCatalog loadCatalog(const std::vector<std::string> &helpers, const std::vector<std::string> &bundleIds,
                       const std::vector<std::string> &knownPaths);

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

namespace AppLookupCache {
inline constexpr auto kHitLifetime = std::chrono::seconds(21600);
inline constexpr auto kMissLifetime = std::chrono::seconds(90);

// The remembered paths of a lookup key ("name:<token>" or "id:<token>"); none when unknown or expired.
std::optional<std::vector<std::string>> get(const std::string &key, SteadyTime now);

// Remembers the answer of one search, replacing any earlier one.
void store(const std::string &key, std::vector<std::string> paths, SteadyTime at);

void clear();
} // namespace AppLookupCache

// Lookup kinds of the catalog's searches.
inline constexpr std::string_view kLookupName = "name";
inline constexpr std::string_view kLookupId = "id";

// At most this many Spotlight searches start for one catalog load.
inline constexpr std::size_t kMaxSpotlightSearches = 16;

// Adds bundles and files found in `folder` down to `maxDepth` levels; bundles are not descended into.
void scanAppDir(const std::string &folder, int depth, int maxDepth, AppCatalog &into);

struct PlistName {
    std::string name;
    std::string id; // "" when the Info.plist has none
    bool operator==(const PlistName &) const = default;
};

// Name and id of an application bundle from its Contents/Info.plist.
std::optional<PlistName> readAppPlist(const std::string &appPath);

struct DisplayName {
    std::string name;
    std::optional<std::string> id;
    bool operator==(const DisplayName &) const = default;
};

// CFBundleDisplayName (even when empty), else CFBundleName, else the fallback; CFBundleIdentifier.
DisplayName displayName(const Plist::Dict &plist, const std::string &fallback);

struct ParsedInfoPlist {
    std::optional<std::string> name; // none when empty
    std::optional<std::string> id;
    bool operator==(const ParsedInfoPlist &) const = default;
};

// Name and id of Info.plist text (XML or binary); none when it is not a dictionary.
std::optional<ParsedInfoPlist> parseInfoPlist(std::string_view text, const std::string &fallback);

// Outermost ".app" folder holding the path (the path itself included). Only absolute paths count:
// a bare process name is never resolved against the current directory.
std::optional<std::string> appBundle(std::string_view path);

// Label and program of a launchd job file ("Program", else the first of "ProgramArguments").
std::optional<AppCatalog::LaunchJob> parseLaunchDaemonPlist(std::string_view bytes);

// Adds the bundle's Info.plist name and id to `plists` and `byBundleId`.
void ingest(const std::string &appPath, AppCatalog &into);

// True when the catalog already answers the token without a search.
bool catalogKnows(std::string_view token, std::string_view kind, const AppCatalog &cat);

// A token that can stand inside the quoted value of a Spotlight query: 2-128 characters of letters,
// marks, numbers and "._-" after trimming; none otherwise.
std::optional<std::string> safeMDQueryToken(std::string_view text);

// Adds the paths of one search to the catalog.
void applySpotlightPaths(const std::vector<std::string> &paths, std::string_view kind,
                         const std::string &token, AppCatalog &into);

// Test hooks of the Spotlight searches, guarded by spotlightLock. While testSpotlightSearch is set it
// answers every query (blocking, mdfind-shaped output) and every searched token is recorded.
using SpotlightSearch = std::function<std::string(std::string query)>;
extern std::mutex spotlightLock;
extern SpotlightSearch testSpotlightSearch;          // guarded by spotlightLock
extern std::vector<std::string> testSpotlightTokens; // guarded by spotlightLock

// Clears both hooks, then the lookup cache.
void resetSpotlightTest();

} // namespace Networks
