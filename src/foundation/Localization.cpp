/*
 * Decides which language is in force and finds the text for a key in it. The user's choice is read
 * from the saved defaults, or the system's preference list is matched when there is none, and the
 * result is kept in one process-wide value that a thread can cover with its own. Lookups then go
 * to a string table loaded from an .lproj directory and cached, and fall back first to English and
 * then to the text given by the caller. One mutex guards the resolved value and the cache; it is
 * not recursive, so code holding it must not call back into resolved() or bundle().
 */
#include "foundation/Localization.h"

#include "foundation/Text.h"
#include "platform/Bundle.h"
#include "platform/UserDefaults.h"

#include <QLocale>
#include <QStringList>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>

namespace fs = std::filesystem;

// This text is what gets saved as the user's choice, so changing one would orphan choices already
// stored.
std::string_view rawValue(AppLanguage language) {
    switch (language) {
    case AppLanguage::system:
        return "system";
    case AppLanguage::en:
        return "en";
    case AppLanguage::ru:
        return "ru";
    case AppLanguage::zhHans:
        return "zh-Hans";
    case AppLanguage::ja:
        return "ja";
    }
    return "system";
}

// Searches through rawValue, so both directions agree; the match is exact and "EN" finds nothing.
std::optional<AppLanguage> appLanguageFromRaw(std::string_view raw) {
    for (auto l : kAllAppLanguages)
        if (rawValue(l) == raw)
            return l;
    return std::nullopt;
}

// Also names the .lproj directory, and has to match the AppLanguage text of the same language,
// because choices are converted through it.
std::string_view rawValue(ResolvedLanguage language) {
    switch (language) {
    case ResolvedLanguage::en:
        return "en";
    case ResolvedLanguage::ru:
        return "ru";
    case ResolvedLanguage::zhHans:
        return "zh-Hans";
    case ResolvedLanguage::ja:
        return "ja";
    }
    return "en";
}

std::optional<ResolvedLanguage> resolvedLanguageFromRaw(std::string_view raw) {
    for (auto l : kAllResolvedLanguages)
        if (rawValue(l) == raw)
            return l;
    return std::nullopt;
}

// The first entry that matches a supported language wins, so the order of the list matters.
// Entries are lowercased and "_" becomes "-" first: {"pt-BR", "ru_RU"} skips Portuguese, then
// "ru-ru" starts with "ru-" and gives ru.
ResolvedLanguage fromPreferredLanguages(const std::vector<std::string> &preferred) {
    for (const auto &entry : preferred) {
        std::string id = Text::asciiLower(entry);
        std::replace(id.begin(), id.end(), '_', '-');
        if (id == "zh-hans" || Text::startsWith(id, "zh-hans-") || id == "zh-cn" || id == "zh-sg" ||
            id == "zh")
            return ResolvedLanguage::zhHans;
        // Traditional Chinese is not served by the Simplified texts; the next preference decides,
        // so {"zh-Hant-TW", "ja-JP"} gives ja.
        if (id == "zh-hant" || Text::startsWith(id, "zh-hant-") || id == "zh-tw" || id == "zh-hk" ||
            id == "zh-mo")
            continue;
        for (auto l : kAllResolvedLanguages) {
            std::string code = Text::asciiLower(rawValue(l));
            // The hyphen keeps a longer code that merely begins with the same letters from
            // matching.
            if (id == code || Text::startsWith(id, code + "-"))
                return l;
        }
    }
    return ResolvedLanguage::en;
}

std::vector<std::string> systemPreferredLanguages() {
    std::vector<std::string> out;
    for (const QString &l : QLocale::system().uiLanguages())
        out.push_back(l.toStdString());
    return out;
}

namespace LanguageStore {
namespace {

std::mutex lock; // guards resolvedValue and bundleCache
std::optional<ResolvedLanguage> resolvedValue;
std::map<ResolvedLanguage, std::shared_ptr<const LanguageBundle>>
    bundleCache; // null: searched, nothing found

// Initial resolution; caller holds the lock.
ResolvedLanguage ensureResolvedLocked() {
    // An unknown saved text counts as no choice, and the system's list decides.
    if (!resolvedValue) {
        auto saved = UserDefaults::string(kLanguageKey);
        auto choice = saved ? appLanguageFromRaw(*saved) : std::nullopt;
        if (choice && *choice != AppLanguage::system)
            resolvedValue = *resolvedLanguageFromRaw(rawValue(*choice));
        else
            resolvedValue = fromPreferredLanguages(systemPreferredLanguages());
    }
    return *resolvedValue;
}

// Without requireTable, an existing directory is enough and a missing table leaves the bundle's
// table as constructed; with it, such a directory is passed over so that the search can go on.
std::shared_ptr<const LanguageBundle> loadFrom(const fs::path &dir, bool requireTable) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec))
        return nullptr;
    fs::path file = dir / "Localizable.strings";
    auto table = StringsFile::read(file.string());
    if (!table && requireTable)
        return nullptr;
    auto bundle = std::make_shared<LanguageBundle>();
    bundle->path = dir.string();
    if (table)
        bundle->table = std::move(*table);
    return bundle;
}

std::shared_ptr<const LanguageBundle> locateBundle(ResolvedLanguage language) {
    std::string code(rawValue(language));
    std::string name = code + ".lproj";
    // The bundle's own resource wins even without a readable table, and the directories below are
    // then not tried.
    if (auto res = Bundle::resourcePath(code, "lproj"))
        if (auto b = loadFrom(*res, false))
            return b;
    std::vector<fs::path> candidates;
    std::error_code ec;
    candidates.push_back(fs::current_path(ec) / "Resources" / name);
    fs::path dir = Bundle::mainBundlePath();
    candidates.push_back(dir / "Resources" / name);
    // Climbs five parents: from /a/b/c it tries /a/b, /a and /, then repeats the root, whose
    // parent is itself.
    for (int level = 0; level < 5; ++level) {
        dir = dir.parent_path();
        candidates.push_back(dir / "Resources" / name);
    }
    for (const auto &c : candidates)
        if (auto b = loadFrom(c, true))
            return b;
    return nullptr;
}

// The language a ThreadLanguage puts in force on this thread.
thread_local std::optional<ResolvedLanguage> threadLanguage;

} // namespace

// A language set for the thread wins without taking the lock and without triggering the first
// resolution.
ResolvedLanguage resolved() {
    if (threadLanguage)
        return *threadLanguage;
    std::lock_guard guard(lock);
    return ensureResolvedLocked();
}

// The previous value is saved before it is replaced, so these objects can nest; each must end on
// the thread that made it, in reverse order.
ThreadLanguage::ThreadLanguage(ResolvedLanguage language) : outer_(threadLanguage) {
    threadLanguage = language;
}

ThreadLanguage::~ThreadLanguage() {
    threadLanguage = outer_;
}

// The choice is saved as made, so "system" is matched afresh at the next start instead of being
// frozen to today's language. The dereference below relies on every other choice having a resolved
// language with the same raw text.
void set(AppLanguage choice) {
    UserDefaults::setString(kLanguageKey, std::string(rawValue(choice)));
    std::lock_guard guard(lock);
    ensureResolvedLocked();
    if (choice == AppLanguage::system)
        resolvedValue = fromPreferredLanguages(systemPreferredLanguages());
    else
        resolvedValue = *resolvedLanguageFromRaw(rawValue(choice));
}

// Not saved to the defaults, and a later set() replaces it.
void overrideResolved(ResolvedLanguage language) {
    std::lock_guard guard(lock);
    ensureResolvedLocked(); // the lazy start must never overwrite the override later
    resolvedValue = language;
}

std::shared_ptr<const LanguageBundle> bundle(ResolvedLanguage language) {
    {
        std::lock_guard guard(lock);
        // A cached null is returned as well, so a language without a bundle is not searched for
        // again on each lookup.
        auto it = bundleCache.find(language);
        if (it != bundleCache.end())
            return it->second;
    }
    // Reading files here does not hold up other threads in resolved(). Two threads may both
    // search; the later result stays in the cache, and each caller's shared pointer keeps its own
    // bundle alive.
    auto found = locateBundle(language); // searched without the lock
    std::lock_guard guard(lock);
    bundleCache[language] = found;
    return found;
}

// Leaves the saved choice and any thread language alone, so the next resolution reads the defaults
// again.
void resetForTesting() {
    std::lock_guard guard(lock);
    resolvedValue.reset();
    bundleCache.clear();
}

} // namespace LanguageStore

namespace LocalizationRuntime {

std::string englishString(std::string_view key, std::string_view defaultText) {
    if (auto en = LanguageStore::bundle(ResolvedLanguage::en))
        if (const std::string *v = en->table.find(key))
            return *v;
    return std::string(defaultText);
}

// A key missing from one translation falls back by itself, without affecting other keys. The text
// is copied out because the bundle is held only during the lookup.
std::string string(std::string_view key, std::string_view defaultText) {
    ResolvedLanguage language = LanguageStore::resolved();
    if (language != ResolvedLanguage::en)
        if (auto b = LanguageStore::bundle(language))
            if (const std::string *v = b->table.find(key))
                return *v;
    return englishString(key, defaultText);
}

} // namespace LocalizationRuntime

// Languages are named in their own script, so users can find theirs whatever language is in force;
// only the system entry is translated.
std::string pickerName(AppLanguage language) {
    switch (language) {
    case AppLanguage::system:
        return loc("app.languageSystem", "System Default");
    case AppLanguage::en:
        return "English";
    case AppLanguage::ru:
        return "Русский";
    case AppLanguage::zhHans:
        return "简体中文";
    case AppLanguage::ja:
        return "日本語";
    }
    return {};
}
