#include "platform/InterfaceName.h"

namespace InterfaceName {

bool isValid(std::string_view name) {
    if (name.size() < 2 || name.size() > 15)
        return false;
    if (name[0] < 'a' || name[0] > 'z')
        return false;
    for (char c : name.substr(1)) {
        bool lower = c >= 'a' && c <= 'z';
        bool digit = c >= '0' && c <= '9';
        if (!lower && !digit)
            return false;
    }
    return true;
}

} // namespace InterfaceName
