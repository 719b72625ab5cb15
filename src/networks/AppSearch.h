// Spotlight searches for the helper names and bundle ids the disk catalog cannot resolve, and the
// cache of their answers.
#pragma once

#include "networks/DiskCatalog.h"
#include "networks/TunnelTypes.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Networks {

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

// True when the catalog already answers the token without a search.
bool catalogKnows(std::string_view token, std::string_view kind, const AppCatalog &cat);

// A token that can stand inside the quoted value of a Spotlight query: 2-128 characters of letters,
// marks, numbers and "._-" after trimming; none otherwise.
std::optional<std::string> safeMDQueryToken(std::string_view text);

// Adds the paths of one search to the catalog.
void applySpotlightPaths(const std::vector<std::string> &paths, std::string_view kind,
                         const std::string &token, AppCatalog &into);

// Test hooks of the Spotlight searches. While a test search is set it answers every query (blocking,
// mdfind-shaped output) and every searched token is recorded.
using SpotlightSearch = std::function<std::string(std::string query)>;
void setSpotlightSearchForTesting(SpotlightSearch search);
bool hasSpotlightSearchForTesting();
std::vector<std::string> spotlightTokensForTesting();

// Clears both hooks, then the lookup cache.
void resetSpotlightTest();

struct Lookup {
    std::string_view kind;
    std::string token;
};

// The key a lookup's answer is cached under: "name:<token>" or "id:<token>".
std::string lookupKey(std::string_view kind, const std::string &token);

// The searches a load considers, helpers (socket owners) first, then bundle ids.
std::vector<Lookup> collectLookups(const std::vector<std::string> &helpers,
                                   const std::vector<std::string> &bundleIds, const AppCatalog &cat);

// One search. Blocking: runs mdfind (or the test search) for at most 5 s.
std::vector<std::string> spotlightSearch(std::string_view kind, const std::string &token);

} // namespace Networks
