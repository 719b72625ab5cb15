/*
 * Turns helper names and bundle ids that the catalog cannot resolve into Spotlight queries and
 * folds the found paths back into the catalog. collectLookups picks the searches, spotlightSearch
 * runs one of them and applySpotlightPaths merges its paths, with lookupKey naming the answer in
 * the cache. The cache and the test hook are process-wide, each behind its own mutex. Tokens enter
 * the query text unescaped, so they have to pass safeMDQueryToken before spotlightSearch sees
 * them.
 */
#include "networks/AppSearch.h"

#include "foundation/Proc.h"
#include "foundation/Text.h"
#include "networks/TunnelReaders.h"
#include "platform/SystemTools.h"

#include <QChar>
#include <QString>

#include <map>
#include <set>

#include <unistd.h>

namespace Networks {

namespace {

std::mutex spotlightLock;
SpotlightSearch testSpotlightSearch;          // guarded by spotlightLock
std::vector<std::string> testSpotlightTokens; // guarded by spotlightLock

constexpr double kSpotlightTimeoutSeconds = 5;
constexpr std::size_t kMinTokenCharacters = 2;
constexpr std::size_t kMaxTokenCharacters = 128;

// Lines of mdfind output that are absolute paths.
std::vector<std::string> spotlightPaths(std::string_view output) {
    std::vector<std::string> paths;
    for (std::string_view line : Text::lines(output)) {
        std::string_view trimmed = Text::trimBlanks(line);
        // Trimming is done at the line's edges, so a path with inner spaces stays whole; messages
        // and blank lines fail the slash test.
        if (Text::startsWith(trimmed, "/"))
            paths.emplace_back(trimmed);
    }
    return paths;
}

// Records the token while a test search is set and hands that search back.
SpotlightSearch noteSpotlightToken(const std::string &token) {
    // The hook is copied out under the lock and called by spotlightSearch after the lock is
    // released, so a blocking test search does not hold up the other hook functions.
    std::lock_guard guard(spotlightLock);
    if (testSpotlightSearch)
        testSpotlightTokens.push_back(token);
    return testSpotlightSearch;
}

// Distinct values in their first order.
std::vector<std::string> distinct(const std::vector<std::string> &values) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const auto &v : values) {
        // insert reports false for a repeat, so {"b", "a", "b"} gives {"b", "a"}; the set alone
        // would lose the input order.
        if (seen.insert(v).second)
            out.push_back(v);
    }
    return out;
}

// An answer without paths is stored as well, with hit false, so that a fruitless search is not
// repeated at once.
struct LookupEntry {
    std::vector<std::string> paths;
    SteadyTime at;
    bool hit = false;
};

struct LookupCache {
    std::mutex lock;
    std::map<std::string, LookupEntry> entries; // guarded by lock
};

LookupCache &lookupCache() {
    // Never freed, so threads still running at process exit do not meet a destroyed mutex or map.
    static LookupCache *instance = new LookupCache;
    return *instance;
}

} // namespace

std::string lookupKey(std::string_view kind, const std::string &token) {
    return std::string(kind) + ":" + token;
}

std::vector<std::string> spotlightSearch(std::string_view kind, const std::string &token) {
    // Kind "name" with token "foo" gives kMDItemFSName == "foo"c; a kind other than kLookupName is
    // searched as a bundle id.
    std::string query =
        std::string(kind == kLookupName ? "kMDItemFSName == \"" : "kMDItemCFBundleIdentifier == \"") + token +
        "\"c"; // "c": case-insensitive match
    std::string output;
    if (SpotlightSearch search = noteSpotlightToken(token)) {
        output = search(query);
    } else if (::access(SystemTools::kMdfind, X_OK) == 0) {
        // The exit status does not matter: whatever was printed before a failure or timeout is used.
        output = Proc::run(SystemTools::kMdfind, {query}, kSpotlightTimeoutSeconds).output;
    }
    return spotlightPaths(output);
}

// The searches a load considers, helpers (socket owners) first, then bundle ids.
std::vector<Lookup> collectLookups(const std::vector<std::string> &helpers,
                                   const std::vector<std::string> &bundleIds, const AppCatalog &cat) {
    std::vector<Lookup> lookups;
    for (const auto &helper : distinct(helpers)) {
        auto token = safeMDQueryToken(helper);
        // A helper path inside an ".app" folder already tells its bundle, so no search is spent on
        // it.
        if (!token || appBundle(helper) || catalogKnows(*token, kLookupName, cat))
            continue;
        lookups.push_back(Lookup{kLookupName, *token});
    }
    for (const auto &id : distinct(bundleIds)) {
        auto token = safeMDQueryToken(id);
        if (!token || catalogKnows(*token, kLookupId, cat))
            continue;
        lookups.push_back(Lookup{kLookupId, *token});
    }
    return lookups;
}

namespace AppLookupCache {

std::optional<std::vector<std::string>> get(const std::string &key, SteadyTime now) {
    LookupCache &cache = lookupCache();
    std::lock_guard guard(cache.lock);
    auto it = cache.entries.find(key);
    if (it == cache.entries.end())
        return std::nullopt;
    // Hits last 21600 s (6 hours) but misses only 90 s, so a newly installed app is found soon
    // after a failed search. An entry exactly as old as its lifetime is still returned.
    auto lifetime = it->second.hit ? kHitLifetime : kMissLifetime;
    if (now - it->second.at > std::chrono::steady_clock::duration(lifetime)) {
        cache.entries.erase(it);
        return std::nullopt;
    }
    return it->second.paths;
}

void store(const std::string &key, std::vector<std::string> paths, SteadyTime at) {
    LookupCache &cache = lookupCache();
    std::lock_guard guard(cache.lock);
    // Has to be read before the move below empties the vector.
    bool hit = !paths.empty();
    cache.entries[key] = LookupEntry{std::move(paths), at, hit};
}

void clear() {
    LookupCache &cache = lookupCache();
    std::lock_guard guard(cache.lock);
    cache.entries.clear();
}

} // namespace AppLookupCache

bool catalogKnows(std::string_view token, std::string_view kind, const AppCatalog &cat) {
    std::string key(token);
    if (kind == kLookupId)
        return cat.byBundleId.count(key) > 0;
    // applySpotlightPaths leaves an entry with no paths after an empty answer; such an entry does
    // not count as known.
    if (auto it = cat.fileNameHits.find(key); it != cat.fileNameHits.end() && !it->second.empty())
        return true;
    // The leading dot limits the match to whole label parts: "helper" matches the label
    // "com.example.helper" but not "com.example.myhelper".
    std::string dotted = "." + key;
    return std::any_of(cat.launchd.begin(), cat.launchd.end(), [&](const AppCatalog::LaunchJob &job) {
        return lastPathComponent(job.program) == key || job.label == key || Text::endsWith(job.label, dotted);
    });
}

std::optional<std::string> safeMDQueryToken(std::string_view text) {
    std::string_view trimmed = Text::trimWhitespace(text);
    std::size_t count = Text::characterCount(trimmed);
    if (count < kMinTokenCharacters || count > kMaxTokenCharacters)
        return std::nullopt;
    // Invalid UTF-8 decodes to U+FFFD, a symbol, and so is refused below.
    const QString decoded = QString::fromUtf8(trimmed.data(), static_cast<qsizetype>(trimmed.size()));
    // Works on whole code points, since a letter beyond U+FFFF would otherwise be judged as two
    // surrogate halves. Quotes, backslashes, asterisks and inner spaces are refused, so a token
    // cannot end the quoted value or act as a wildcard.
    for (char32_t cp : decoded.toUcs4()) {
        bool allowed =
            QChar::isLetterOrNumber(cp) || QChar::isMark(cp) || cp == '.' || cp == '_' || cp == '-';
        if (!allowed)
            return std::nullopt;
    }
    return std::string(trimmed);
}

void applySpotlightPaths(const std::vector<std::string> &paths, std::string_view kind,
                         const std::string &token, AppCatalog &into) {
    if (kind == kLookupName) {
        // operator[] creates the entry even when there are no paths, and a second answer for the
        // same token is appended to the first.
        auto &hits = into.fileNameHits[token];
        hits.insert(hits.end(), paths.begin(), paths.end());
        for (const auto &path : paths) {
            // For a name hit the outermost bundle is added: a helper below A.app/Contents/B.app
            // leads to A.app.
            if (auto bundle = appBundle(path))
                ingest(*bundle, into);
        }
        return;
    }
    for (const auto &path : paths) {
        // A bundle found by its id is added under its own path, nested or not.
        std::optional<std::string> bundle =
            Text::endsWith(path, ".app") ? std::optional(path) : appBundle(path);
        if (bundle)
            ingest(*bundle, into);
    }
}

void setSpotlightSearchForTesting(SpotlightSearch search) {
    std::lock_guard guard(spotlightLock);
    // Tokens recorded so far stay; resetSpotlightTest is what clears them.
    testSpotlightSearch = std::move(search);
}

bool hasSpotlightSearchForTesting() {
    std::lock_guard guard(spotlightLock);
    return static_cast<bool>(testSpotlightSearch);
}

std::vector<std::string> spotlightTokensForTesting() {
    std::lock_guard guard(spotlightLock);
    return testSpotlightTokens;
}

void resetSpotlightTest() {
    {
        // The inner block releases this lock before the cache takes its own, so the two are not
        // held together.
        std::lock_guard guard(spotlightLock);
        testSpotlightSearch = nullptr;
        testSpotlightTokens.clear();
    }
    AppLookupCache::clear();
}

} // namespace Networks
