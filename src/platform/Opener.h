// Opens a file or URL with the desktop's default application; tests swap the opener.
#pragma once

#include <functional>
#include <string>

namespace Opener {

// Takes a local file path or a URL with a scheme; true when the desktop accepted it.
using Function = std::function<bool(const std::string &pathOrUrl)>;

bool open(const std::string &pathOrUrl);

// An empty function restores the desktop opener.
void setOpenerForTesting(Function opener);

} // namespace Opener
