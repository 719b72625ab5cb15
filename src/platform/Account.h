// The account this program runs as: its short login name and its home folder.
#pragma once

#include <string>

namespace Account {

// The login name from the user database; $USER, then $LOGNAME, when the database has no entry.
std::string userName();

// The home folder from the user database; $HOME only when the database has no entry.
std::string homeDirectory();

} // namespace Account
