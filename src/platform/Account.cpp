/*
 * Both queries ask the user database for the entry of the real user id and turn to environment
 * variables only when that yields none. Nothing is cached, so each call looks again.
 */
#include "platform/Account.h"

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace Account {

namespace {

struct Entry {
    std::string name;
    std::string home;
};

std::optional<Entry> lookUp() {
    long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
    passwd record{};
    passwd *found = nullptr;
    // ERANGE means the entry's strings did not fit: the buffer doubles and the call repeats. Other
    // failures end the loop with `found` null.
    while (::getpwuid_r(::getuid(), &record, buffer.data(), buffer.size(), &found) == ERANGE)
        buffer.resize(buffer.size() * 2);
    if (!found)
        return std::nullopt;
    // Copied because the record's strings live in `buffer`, which goes on return.
    return Entry{found->pw_name ? found->pw_name : "", found->pw_dir ? found->pw_dir : ""};
}

std::string environment(const char *name) {
    const char *value = std::getenv(name);
    return value ? value : "";
}

} // namespace

std::string userName() {
    if (auto entry = lookUp())
        return entry->name;
    std::string user = environment("USER");
    return user.empty() ? environment("LOGNAME") : user;
}

std::string homeDirectory() {
    if (auto entry = lookUp())
        return entry->home;
    return environment("HOME");
}

} // namespace Account
