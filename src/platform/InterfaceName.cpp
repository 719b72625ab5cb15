/*
 * Checks length and first character, then the rest, by ASCII ranges, so the locale has no say.
 */
#include "platform/InterfaceName.h"

namespace InterfaceName {
namespace {

bool isAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

} // namespace

bool isValid(std::string_view name) {
    constexpr size_t kMaxLength = 15;
    if (name.empty() || name.size() > kMaxLength || !isAlnum(name.front()))
        return false;
    // The name is not empty here; a single character leaves nothing to loop over.
    for (char c : name.substr(1)) {
        if (!isAlnum(c) && c != '_' && c != '.' && c != '-')
            return false;
    }
    return true;
}

} // namespace InterfaceName
