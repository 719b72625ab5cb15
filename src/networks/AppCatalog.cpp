// Builds the application catalog from the disk, known process paths and Spotlight, with its caches.
#include "networks/AppCatalog.h"

#include "foundation/IoPool.h"
#include "foundation/Proc.h"
#include "foundation/Text.h"
#include "networks/TunnelReaders.h"
#include "platform/SystemTools.h"

#include <QChar>
#include <QDir>
#include <QFuture>
#include <QString>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include <unistd.h>

namespace Networks {

std::mutex spotlightLock;
SpotlightSearch testSpotlightSearch;
std::vector<std::string> testSpotlightTokens;

namespace {

constexpr int kAppScanMaxDepth = 2;
constexpr double kSpotlightTimeoutSeconds = 5;
constexpr std::size_t kMinTokenCharacters = 2;
constexpr std::size_t kMaxTokenCharacters = 128;

// Entry names of a folder, sorted so that a rebuild reads the same catalog; empty when it cannot be listed.
std::vector<std::string> listFolder(const std::string &folder) {
    std::vector<std::string> names;
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec)
        return names;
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
    if (!plist.id.empty())
        into.byBundleId[plist.id] = AppCatalog::BundleEntry{plist.name, appPath};
}

std::vector<AppCatalog::LaunchJob> readLaunchdFolder(const std::string &folder) {
    std::vector<AppCatalog::LaunchJob> jobs;
    for (const auto &name : listFolder(folder)) {
        if (!Text::endsWith(name, ".plist"))
            continue;
        auto bytes = Plist::readFileBytes(joinPath(folder, name));
        if (!bytes)
            continue;
        if (auto job = parseLaunchDaemonPlist(*bytes))
            jobs.push_back(std::move(*job));
    }
    return jobs;
}

std::string lookupKey(std::string_view kind, const std::string &token) {
    return std::string(kind) + ":" + token;
}

// Lines of mdfind output that are absolute paths.
std::vector<std::string> spotlightPaths(std::string_view output) {
    std::vector<std::string> paths;
    for (std::string_view line : Text::lines(output)) {
        std::string_view trimmed = Text::trimBlanks(line);
        if (Text::startsWith(trimmed, "/"))
            paths.emplace_back(trimmed);
    }
    return paths;
}

// Records the token while a test search is set and hands that search back.
SpotlightSearch noteSpotlightToken(const std::string &token) {
    std::lock_guard guard(spotlightLock);
    if (testSpotlightSearch)
        testSpotlightTokens.push_back(token);
    return testSpotlightSearch;
}

std::vector<std::string> spotlightSearch(std::string_view kind, const std::string &token) {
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

struct Lookup {
    std::string_view kind;
    std::string token;
};

// Distinct values in their first order.
std::vector<std::string> distinct(const std::vector<std::string> &values) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const auto &v : values) {
        if (seen.insert(v).second)
            out.push_back(v);
    }
    return out;
}

// The searches a load considers, helpers (socket owners) first, then bundle ids.
std::vector<Lookup> collectLookups(const std::vector<std::string> &helpers,
                                   const std::vector<std::string> &bundleIds, const AppCatalog &cat) {
    std::vector<Lookup> lookups;
    for (const auto &helper : distinct(helpers)) {
        auto token = safeMDQueryToken(helper);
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

struct DiskCache {
    std::mutex lock;
    std::optional<std::pair<AppCatalog, SteadyTime>> cached; // guarded by lock
    std::optional<CatalogRoots> roots;                       // guarded by lock
};

DiskCache &diskCache() {
    static DiskCache *instance = new DiskCache; // process-wide, never destroyed while workers may use it
    return *instance;
}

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
    static LookupCache *instance = new LookupCache;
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
    AppCatalog cat = buildDiskCatalog(roots);
    std::lock_guard guard(cache.lock);
    cache.cached = std::make_pair(cat, now);
    return cat;
}

void setRootsForTesting(std::optional<CatalogRoots> roots) {
    std::lock_guard guard(diskCache().lock);
    diskCache().roots = std::move(roots);
}

void resetForTesting() {
    std::lock_guard guard(diskCache().lock);
    diskCache().cached.reset();
}

} // namespace DiskCatalogCache

namespace AppLookupCache {

std::optional<std::vector<std::string>> get(const std::string &key, SteadyTime now) {
    LookupCache &cache = lookupCache();
    std::lock_guard guard(cache.lock);
    auto it = cache.entries.find(key);
    if (it == cache.entries.end())
        return std::nullopt;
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
    bool hit = !paths.empty();
    cache.entries[key] = LookupEntry{std::move(paths), at, hit};
}

void clear() {
    LookupCache &cache = lookupCache();
    std::lock_guard guard(cache.lock);
    cache.entries.clear();
}

} // namespace AppLookupCache

void scanAppDir(const std::string &folder, int depth, int maxDepth, AppCatalog &into) {
    if (depth > maxDepth)
        return;
    for (const auto &name : listFolder(folder)) {
        if (Text::startsWith(name, "."))
            continue;
        std::string path = joinPath(folder, name);
        if (!isFolder(path))
            continue;
        if (Text::endsWith(name, ".app")) {
            if (auto plist = readAppPlist(path))
                addPlistName(path, *plist, into);
            continue; // bundles are never descended into
        }
        if (depth < maxDepth)
            scanAppDir(path, depth + 1, maxDepth, into);
    }
}

DisplayName displayName(const Plist::Dict &plist, const std::string &fallback) {
    if (plist.empty())
        return DisplayName{fallback, std::nullopt};
    DisplayName out{fallback, std::nullopt};
    auto text = [&](const char *key) -> const std::string * {
        auto it = plist.find(key);
        return it == plist.end() ? nullptr : it->second.string();
    };
    if (const std::string *id = text("CFBundleIdentifier"))
        out.id = *id;
    if (const std::string *name = text("CFBundleDisplayName"))
        out.name = *name;
    else if (const std::string *bundleName = text("CFBundleName"))
        out.name = *bundleName;
    return out;
}

std::optional<PlistName> readAppPlist(const std::string &appPath) {
    auto value = Plist::readFile(joinPath(appPath, "Contents/Info.plist"));
    if (!value || !value->dict())
        return std::nullopt;
    DisplayName names = displayName(*value->dict(), fileStem(appPath));
    return PlistName{names.name, names.id.value_or("")};
}

std::optional<ParsedInfoPlist> parseInfoPlist(std::string_view text, const std::string &fallback) {
    auto value = Plist::parse(text);
    if (!value || !value->dict())
        return std::nullopt;
    DisplayName names = displayName(*value->dict(), fallback);
    ParsedInfoPlist out;
    if (!names.name.empty())
        out.name = names.name;
    out.id = names.id;
    return out;
}

std::optional<std::string> appBundle(std::string_view path) {
    if (!Text::startsWith(path, "/"))
        return std::nullopt;
    std::string current = standardizePath(path);
    std::optional<std::string> outermost;
    while (!current.empty() && current != "/") {
        if (pathExtension(current) == "app")
            outermost = current;
        std::size_t slash = current.rfind('/');
        std::string parent = slash == 0 ? std::string("/") : current.substr(0, slash);
        if (parent == current)
            break;
        current = std::move(parent);
    }
    return outermost;
}

std::optional<AppCatalog::LaunchJob> parseLaunchDaemonPlist(std::string_view bytes) {
    auto value = Plist::parse(bytes);
    if (!value || !value->dict())
        return std::nullopt;
    const Plist::Dict &dict = *value->dict();
    auto text = [&](const char *key) -> const std::string * {
        auto it = dict.find(key);
        return it == dict.end() ? nullptr : it->second.string();
    };
    const std::string *label = text("Label");
    if (!label || label->empty())
        return std::nullopt;
    if (const std::string *program = text("Program"); program && !program->empty())
        return AppCatalog::LaunchJob{*label, *program};
    auto args = dict.find("ProgramArguments");
    if (args == dict.end())
        return std::nullopt;
    const Plist::Array *list = args->second.array();
    if (!list || !std::all_of(list->begin(), list->end(), [](const Plist::Value &v) { return v.string(); }))
        return std::nullopt;
    if (list->empty() || list->front().string()->empty())
        return std::nullopt;
    return AppCatalog::LaunchJob{*label, *list->front().string()};
}

void ingest(const std::string &appPath, AppCatalog &into) {
    if (auto plist = readAppPlist(appPath))
        addPlistName(appPath, *plist, into);
}

bool catalogKnows(std::string_view token, std::string_view kind, const AppCatalog &cat) {
    std::string key(token);
    if (kind == kLookupId)
        return cat.byBundleId.count(key) > 0;
    if (auto it = cat.fileNameHits.find(key); it != cat.fileNameHits.end() && !it->second.empty())
        return true;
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
        auto &hits = into.fileNameHits[token];
        hits.insert(hits.end(), paths.begin(), paths.end());
        for (const auto &path : paths) {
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

void resetSpotlightTest() {
    {
        std::lock_guard guard(spotlightLock);
        testSpotlightSearch = nullptr;
        testSpotlightTokens.clear();
    }
    AppLookupCache::clear();
}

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
