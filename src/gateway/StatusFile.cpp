/*
 * Reads the core's status text and answers questions about it. Text goes from read through parse
 * into Keys, and the later functions combine the mode, the pid and app_pid with a check of whether
 * those processes live. Nothing is cached, so two calls on the same Keys can differ once a process
 * has ended.
 */
#include "gateway/StatusFile.h"

#include "foundation/Text.h"
#include "networks/Ipv4.h"
#include "platform/Files.h"
#include "platform/InterfaceName.h"
#include "platform/ProcessControl.h"

namespace StatusFile {
namespace {

using PairFilter = bool (*)(std::string_view);

bool isInterface(std::string_view v) {
    return InterfaceName::isValid(v);
}

bool isAllowValue(std::string_view v) {
    return v == "follow" || v == "none" || InterfaceName::isValid(v);
}

std::map<std::string, std::string> pairs(std::string_view value, PairFilter valid) {
    std::map<std::string, std::string> out;
    for (std::string_view word : Text::words(value, ' ')) {
        auto eq = word.find('=');
        if (eq == std::string_view::npos)
            continue;
        std::string_view address = word.substr(0, eq);
        std::string_view target = word.substr(eq + 1);
        // Empty parts are skipped, so "=en0" and "10.0.0.5=" have one part only.
        if (address.empty() || target.empty())
            continue;
        // Words are dropped one by one: a bad address or target does not spoil the rest of the
        // line.
        if (!Networks::isClientAddress(address) || !valid(target))
            continue;
        out[std::string(address)] = std::string(target);
    }
    return out;
}

} // namespace

std::optional<std::string> read(const std::string &path) {
    // Links are followed here, so the path may be a symbolic link to the status file.
    auto text = Files::readRegular(path, kMaxBytes, Files::Links::Follow);
    if (!text || !Text::isValidUtf8(*text))
        return std::nullopt;
    return text;
}

Keys parse(const std::optional<std::string> &text) {
    Keys keys;
    if (!text)
        return keys;
    for (std::string_view line : Text::words(*text, '\n')) {
        auto eq = line.find('=');
        if (eq == std::string_view::npos)
            continue;
        keys.insert_or_assign(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)));
    }
    return keys;
}

std::map<std::string, std::string> parsePairs(std::string_view value) {
    return pairs(value, isInterface);
}

std::map<std::string, std::string> parseAllow(std::string_view value) {
    return pairs(value, isAllowValue);
}

std::set<std::string> parseWords(std::string_view value) {
    std::set<std::string> out;
    for (std::string_view word : Text::words(value, ' '))
        out.emplace(word);
    return out;
}

bool pidAlive(const std::optional<std::string> &pidText) {
    if (!pidText)
        return false;
    auto pid = ProcessControl::parsePid(*pidText);
    return pid && ProcessControl::pidAlive(*pid);
}

std::optional<std::string> value(const Keys &keys, std::string_view key) {
    auto it = keys.find(key);
    if (it == keys.end())
        return std::nullopt;
    return it->second;
}

bool coreAlive(const Keys &keys) {
    // The mode is tested first, so a status that says "off" is not alive even if its pid has since
    // gone to another process.
    return value(keys, "mode").value_or("off") != "off" && pidAlive(value(keys, "pid"));
}

std::optional<std::string> diedInMode(const Keys &keys) {
    std::string mode = value(keys, "mode").value_or("off");
    auto pid = ProcessControl::parsePid(value(keys, "pid").value_or(""));
    // An unreadable pid, or one below 2, is no evidence of a service that died, so it gives none
    // rather than a mode.
    if (mode == "off" || !pid || *pid < 2 || ProcessControl::pidAlive(*pid))
        return std::nullopt;
    return mode;
}

std::optional<int32_t> servedApp(const Keys &keys) {
    auto text = value(keys, "app_pid");
    if (!text)
        return std::nullopt;
    return ProcessControl::parsePid(*text);
}

bool namesOtherApp(const Keys &keys, int32_t appPid) {
    // A name that is no pid is no name of this app either.
    if (!value(keys, "app_pid"))
        return false;
    auto app = servedApp(keys);
    // An app_pid that is present but unreadable counts as another app's, so coreServes does not
    // claim such a status.
    return !app || *app != appPid;
}

bool servesOtherLiveApp(const Keys &keys, int32_t appPid) {
    if (!namesOtherApp(keys, appPid) || !coreAlive(keys))
        return false;
    // An app that has ended holds nothing: its core stops by itself as soon as it sees the app gone.
    auto app = servedApp(keys);
    // Both processes must live. With app_pid 500 and appPid 700, this is true only while the core
    // and process 500 both run.
    return app && ProcessControl::pidAlive(*app);
}

bool coreServes(const Keys &keys, int32_t appPid) {
    // Not the opposite of servesOtherLiveApp: for a live core whose other app has ended, both are
    // false.
    return coreAlive(keys) && !namesOtherApp(keys, appPid);
}

} // namespace StatusFile
