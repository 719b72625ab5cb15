// The gateway core's status file: key=value lines that the core rewrites with a heartbeat.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace StatusFile {

using Keys = std::map<std::string, std::string, std::less<>>;

// Largest status file read; anything bigger counts as unreadable.
inline constexpr std::size_t kMaxBytes = 64 * 1024;

// The file's text; none when it is missing, unreadable, too big or not valid UTF-8.
std::optional<std::string> read(const std::string &path);

// Lines at line feeds, empty ones skipped; key before the first "=", value after it, nothing
// trimmed; a line without "=" is dropped; the last line of a key wins. No text: no keys.
Keys parse(const std::optional<std::string> &text);

// "10.0.0.5=en0 10.0.0.6=wg0": private client address to interface name; invalid words dropped,
// later words win.
std::map<std::string, std::string> parsePairs(std::string_view value);

// As parsePairs, with "follow" and "none" also accepted as values.
std::map<std::string, std::string> parseAllow(std::string_view value);

// The non-empty blank-separated words.
std::set<std::string> parseWords(std::string_view value);

// A pid text that names a live process other than init (EPERM counts as alive).
bool pidAlive(const std::optional<std::string> &pidText);

// The value of a key, if present.
std::optional<std::string> value(const Keys &keys, std::string_view key);

// The core runs: mode (missing: "off") is not "off" and the pid is alive.
bool coreAlive(const Keys &keys);

// The mode of a service that ended without its own stop (killed): the status still gives a mode other than
// "off" and a valid pid, and that pid is gone. Its stop, a cleanup or a refused launch write "off".
std::optional<std::string> diedInMode(const Keys &keys);

// The pid of the app the status names as the one its core serves (`app_pid`; `app_uid` beside it is the
// user that app runs as). None when it names no app: a status of a core from before these keys, or of a
// launch that was refused before any app was served.
std::optional<int32_t> servedApp(const Keys &keys);

// The status is another app's: it names an app other than `appPid` (or a pid it cannot read). Nothing in it
// (mode, routes, errors) is this app's to show.
bool namesOtherApp(const Keys &keys, int32_t appPid);

// A live core serves another app that still runs: one core serves one app at a time, so this is another
// user's gateway, never this app's.
bool servesOtherLiveApp(const Keys &keys, int32_t appPid);

// A live core serves the app `appPid` (a status that names no app counts as its own, as it always did).
bool coreServes(const Keys &keys, int32_t appPid);

} // namespace StatusFile
