/*
 * Formats with the first template, out of the localized one, the English one and the built-in
 * default, whose signature equals the default's.
 */
#include "foundation/TextFormat.h"

#include "foundation/Localization.h"

#include <span>

std::string formatText(std::string_view key, std::string_view defaultTemplate,
                       std::initializer_list<Formatter::Arg> args) {
    std::span<const Formatter::Arg> argSpan(args.begin(), args.size());
    auto expected = Formatter::signature(defaultTemplate);
    std::string tmpl = LocalizationRuntime::string(key, defaultTemplate);
    // The arguments were chosen to fit the default's conversions, so a template with a different
    // signature cannot be filled from them.
    if (Formatter::signature(tmpl) != expected) {
        tmpl = LocalizationRuntime::englishString(key, defaultTemplate);
        if (Formatter::signature(tmpl) != expected)
            tmpl = defaultTemplate;
    }
    return Formatter::apply(tmpl, argSpan);
}
