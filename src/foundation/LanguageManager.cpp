#include "foundation/LanguageManager.h"

#include "platform/UserDefaults.h"

LanguageManager &LanguageManager::shared() {
    static LanguageManager *instance = new LanguageManager; // one for the process, never destroyed
    return *instance;
}

LanguageManager::LanguageManager() {
    auto saved = UserDefaults::string(LanguageStore::kLanguageKey);
    auto choice = saved ? appLanguageFromRaw(*saved) : std::nullopt;
    language_ = choice.value_or(AppLanguage::system);
    LanguageStore::resolved(); // makes sure the effective language exists; never overwrites a forced one
}

void LanguageManager::setLanguage(AppLanguage language) {
    if (language == language_)
        return;
    language_ = language;
    LanguageStore::set(language); // before the signal, so observers already read the new texts
    emit languageChanged(language);
}
