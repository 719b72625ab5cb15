/*
 * Supplies the program's links, contact address, version texts and a one-line description of the
 * system for reports. Version and build come from the bundle's property list, with fixed
 * fallbacks, and the system name from os-release text. The issue and release links extend repoURL,
 * so a host set at build time changes all three.
 */
#include "foundation/CorvaneInfo.h"

#include "foundation/Text.h"
#include "platform/Bundle.h"
#include "platform/Plist.h"

#include <QUrl>
#include <QUrlQuery>

#include <fstream>
#include <sstream>

#ifndef CORVANE_RELEASE_HOST
#define CORVANE_RELEASE_HOST "github.com"
#endif
#ifndef CORVANE_AUTHOR_MAIL
#define CORVANE_AUTHOR_MAIL "corvane@mirrowfen.dev"
#endif

namespace CorvaneInfo {
namespace {

constexpr const char *kArchitecture =
#if defined(__x86_64__)
    "x86_64";
#elif defined(__aarch64__)
    "arm64";
#else
    "unknown";
#endif

// Falls back alike for an unreadable file, a root that is no dictionary, a missing key and a value
// that is no string. The file is read anew on each call.
std::string infoString(const std::string &key, const std::string &fallback) {
    auto plist = Plist::readFile(Bundle::infoPlistPath());
    if (!plist || !plist->dict())
        return fallback;
    auto it = plist->dict()->find(key);
    if (it == plist->dict()->end() || !it->second.string())
        return fallback;
    return *it->second.string();
}

// Value of KEY=value or KEY="value" in os-release text.
std::string osReleaseValue(const std::string &text, const std::string &key) {
    for (auto line : Text::lines(text)) {
        // The match starts at the beginning of the line and includes "=", so "NAME" does not pick
        // up a PRETTY_NAME line.
        if (!Text::startsWith(line, key + "="))
            continue;
        std::string_view v = line.substr(key.size() + 1);
        // Strips one matching pair of quotes, turning "24.04" in quotes into 24.04. The size test
        // keeps a lone quote character from counting as both ends.
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
            v = v.substr(1, v.size() - 2);
        return std::string(v);
    }
    return {};
}

} // namespace

std::string repoURL() {
    static const std::string url = std::string("https://") + CORVANE_RELEASE_HOST + "/mirrowfen/corvane";
    return url;
}

std::string issuesURL() {
    static const std::string url = repoURL() + "/issues/new";
    return url;
}

std::string releasesURL() {
    static const std::string url = repoURL() + "/releases";
    return url;
}

std::string mailtoURL() {
    QUrl url;
    url.setScheme("mailto");
    url.setPath(QString::fromStdString(authorMail()));
    QUrlQuery query;
    query.addQueryItem("subject", QString::fromStdString("Corvane " + shortVersion()));
    // QUrl does the escaping: fully encoded, the space in the subject becomes %20.
    url.setQuery(query);
    if (url.isValid())
        return url.toString(QUrl::FullyEncoded).toStdString();
    return "mailto:" + authorMail();
}

std::string authorMail() {
    return CORVANE_AUTHOR_MAIL;
}

std::string shortVersion() {
    return infoString("CFBundleShortVersionString", "1.0");
}

std::string buildNumber() {
    return infoString("CFBundleVersion", "1");
}

std::string systemName(const std::string &osReleaseText) {
    std::string name = osReleaseValue(osReleaseText, "NAME");
    std::string version = osReleaseValue(osReleaseText, "VERSION_ID");
    if (name.empty())
        name = "Linux";
    return version.empty() ? name : name + " " + version;
}

std::string diagnosticSummary() {
    std::ifstream in("/etc/os-release");
    std::stringstream text;
    // If the file cannot be read the text stays empty, and systemName answers "Linux" without a
    // version.
    text << in.rdbuf();
    return "Corvane " + shortVersion() + " (" + buildNumber() + ") \u00B7 " + systemName(text.str()) + " (" +
           kArchitecture + ")";
}

} // namespace CorvaneInfo
