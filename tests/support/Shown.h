// A message a model holds, as the window shows it in the language in force.
#pragma once

#include "foundation/Phrase.h"

#include <optional>
#include <string>

namespace TestSupport {

// The words of `message`; none when there is no message.
inline std::optional<std::string> shown(const std::optional<Phrase> &message) {
    return message ? std::optional<std::string>(message->text()) : std::nullopt;
}

} // namespace TestSupport
