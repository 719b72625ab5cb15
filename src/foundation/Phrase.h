// A message kept as what it says rather than as the words of one language: it is said in every interface
// language when it arises, so a message still shown after a change of language reads in the new one.
#pragma once

#include "foundation/Localization.h"

#include <array>
#include <functional>
#include <optional>
#include <string>

class Phrase {
public:
    // No words at all.
    Phrase() = default;

    // Runs `say` once per interface language, with that language in force on this thread (see
    // LanguageStore::ThreadLanguage): `say` looks its texts up as anywhere else (loc, the L:: catalog) and
    // may read other phrases. It runs at once, so it may capture by reference; what it reads (a computer's
    // raw answer, a password) is not kept.
    static Phrase said(const std::function<std::string()> &say);
    // The same for a message that may not arise: none when `say` gives nothing.
    static std::optional<Phrase> saidIf(const std::function<std::optional<std::string>()> &say);
    // Words that read the same in every language (a text made outside the catalog).
    static Phrase verbatim(const std::string &text);

    // The words of the language in force on this thread.
    const std::string &text() const;

    bool operator==(const Phrase &) const = default;

private:
    std::array<std::string, kAllResolvedLanguages.size()> texts_;
};
