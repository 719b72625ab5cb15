// Formats one catalog text: the template of the effective language, checked against the English one.
#pragma once

#include "foundation/Formatter.h"

#include <initializer_list>
#include <string>
#include <string_view>

// Looks the key up (effective language, English table, default) and fills in the arguments.
// A translated template whose conversions differ from the default's is never used: the English
// table's template, or the default itself, takes its place.
std::string formatText(std::string_view key, std::string_view defaultTemplate,
                       std::initializer_list<Formatter::Arg> args);
