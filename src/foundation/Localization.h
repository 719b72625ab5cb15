// Interface language: the user's choice, the effective language, the translation tables and the lookup.
#pragma once

#include "foundation/StringsFile.h"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The user's choice, in the order the language pickers list them.
enum class AppLanguage { system, en, ru, zhHans, ja };
inline constexpr std::array kAllAppLanguages = {AppLanguage::system, AppLanguage::en, AppLanguage::ru,
                                                AppLanguage::zhHans, AppLanguage::ja};
std::string_view rawValue(AppLanguage language);
std::optional<AppLanguage> appLanguageFromRaw(std::string_view raw);
// The entry a language picker shows: the system choice in the interface language, every other language
// named in its own script.
std::string pickerName(AppLanguage language);

// The effective language; its raw value names the .lproj folder and the locale.
enum class ResolvedLanguage { en, ru, zhHans, ja };
inline constexpr std::array kAllResolvedLanguages = {ResolvedLanguage::en, ResolvedLanguage::ru,
                                                     ResolvedLanguage::zhHans, ResolvedLanguage::ja};
std::string_view rawValue(ResolvedLanguage language);
std::optional<ResolvedLanguage> resolvedLanguageFromRaw(std::string_view raw);

// The language of the first supported entry of a preference list (most preferred first); English otherwise.
ResolvedLanguage fromPreferredLanguages(const std::vector<std::string> &preferred);

// The system's preferred languages, most preferred first.
std::vector<std::string> systemPreferredLanguages();

// A located translation table ("<code>.lproj/Localizable.strings").
struct LanguageBundle {
    std::string path;
    StringsTable table;
};

namespace LanguageStore {

inline constexpr const char *kLanguageKey = "app.language";

// The effective language (resolved lazily from the saved choice and the system languages), or the one a
// ThreadLanguage puts in force on this thread.
ResolvedLanguage resolved();

// Saves a choice under "app.language" and re-resolves the effective language.
void set(AppLanguage choice);

// Sets the effective language without saving a choice (forcing English, the self-test).
void overrideResolved(ResolvedLanguage language);

// The translation table of a language, searched for once per language and process.
std::shared_ptr<const LanguageBundle> bundle(ResolvedLanguage language);

// Tests: forget the effective language and the located tables.
void resetForTesting();

// Puts `language` in force on the calling thread alone while it lives (nested ones restore the outer
// one); the process's effective language stays as it is. A phrase is said in every language this way.
class ThreadLanguage {
public:
    explicit ThreadLanguage(ResolvedLanguage language);
    ~ThreadLanguage();
    ThreadLanguage(const ThreadLanguage &) = delete;
    ThreadLanguage &operator=(const ThreadLanguage &) = delete;

private:
    std::optional<ResolvedLanguage> outer_;
};

} // namespace LanguageStore

namespace LocalizationRuntime {

// The text of a key in the effective language, else in the English table, else the default.
std::string string(std::string_view key, std::string_view defaultText);

// The text of a key in the English table, else the default.
std::string englishString(std::string_view key, std::string_view defaultText);

// The --self-test-l10n mode.
int runSelfTests();

} // namespace LocalizationRuntime

// Short form for the many look-ups of plain texts.
inline std::string loc(std::string_view key, std::string_view defaultText) {
    return LocalizationRuntime::string(key, defaultText);
}
