/*
 * Builds a message in each interface language at once and later picks the words for the language
 * in force. Each text sits at its language's position in kAllResolvedLanguages, for writing and
 * reading alike.
 */
#include "foundation/Phrase.h"

#include <algorithm>

namespace {

// A language absent from the list would give an index one past the end of texts_, so a new
// language must be added there too.
std::size_t slot(ResolvedLanguage language) {
    auto at = std::find(kAllResolvedLanguages.begin(), kAllResolvedLanguages.end(), language);
    return static_cast<std::size_t>(at - kAllResolvedLanguages.begin());
}

} // namespace

Phrase Phrase::said(const std::function<std::string()> &say) {
    Phrase phrase;
    for (ResolvedLanguage language : kAllResolvedLanguages) {
        LanguageStore::ThreadLanguage in(language);
        phrase.texts_[slot(language)] = say();
    }
    return phrase;
}

std::optional<Phrase> Phrase::saidIf(const std::function<std::optional<std::string>()> &say) {
    Phrase phrase;
    for (ResolvedLanguage language : kAllResolvedLanguages) {
        LanguageStore::ThreadLanguage in(language);
        // ThreadLanguage restores the outer language on the early return as well.
        std::optional<std::string> text = say();
        // Whether the message arises never depends on the language.
        if (!text)
            return std::nullopt;
        phrase.texts_[slot(language)] = std::move(*text);
    }
    return phrase;
}

Phrase Phrase::verbatim(const std::string &text) {
    Phrase phrase;
    phrase.texts_.fill(text);
    return phrase;
}

const std::string &Phrase::text() const {
    return texts_[slot(LanguageStore::resolved())];
}
