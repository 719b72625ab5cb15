/*
 * Turns the JSON text of a release list into typed releases, then picks one release and the files
 * to download from it. decode is strict: its helpers throw on a missing key or wrong type, and it
 * alone catches that and turns it into an error text. chooseLatestRelease takes the decoded list
 * and ranks it by the version in each tag; extractAssets then looks for the image and checksum
 * list in one release. The functions keep no state, and an empty result means nothing suitable was
 * found.
 */
#include "updater/ReleaseFeed.h"

#include "foundation/JsonDocument.h"
#include "foundation/Text.h"

#include <QUrl>

#include <nlohmann/json.hpp>

namespace ReleaseFeed {
namespace {

using nlohmann::json;

// Reads a required or optional field with its exact JSON type; throws on a wrong type.
std::string requiredString(const json &object, const char *key) {
    // at() throws on a missing key and get_ref on another type; decode catches both.
    return object.at(key).get_ref<const json::string_t &>();
}

std::optional<std::string> optionalString(const json &object, const char *key) {
    auto it = object.find(key);
    // An explicit null counts the same as an absent key; any other non-string throws.
    if (it == object.end() || it->is_null())
        return std::nullopt;
    return it->get_ref<const json::string_t &>();
}

bool requiredBool(const json &object, const char *key) {
    return object.at(key).get<json::boolean_t>();
}

std::optional<int64_t> optionalInteger(const json &object, const char *key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    // get<int64_t> would silently convert 12.5 to 12, so the type is tested first.
    if (!it->is_number_integer())
        throw json::type_error::create(302, std::string(key) + " is not an integer", &*it);
    return it->get<int64_t>();
}

GitHubRelease::Asset decodeAsset(const json &object) {
    if (!object.is_object())
        throw json::type_error::create(302, "asset is not an object", &object);
    return {requiredString(object, "name"), requiredString(object, "browser_download_url"),
            optionalInteger(object, "size")};
}

GitHubRelease decodeRelease(const json &object) {
    if (!object.is_object())
        throw json::type_error::create(302, "release is not an object", &object);
    GitHubRelease r;
    r.tagName = requiredString(object, "tag_name");
    r.name = optionalString(object, "name");
    r.body = optionalString(object, "body");
    r.htmlURL = requiredString(object, "html_url");
    r.draft = requiredBool(object, "draft");
    r.prerelease = requiredBool(object, "prerelease");
    const json &assets = object.at("assets");
    // Needed because the loop would also run over an object's values, and over null as if it were
    // an empty list.
    if (!assets.is_array())
        throw json::type_error::create(302, "assets is not an array", &assets);
    for (const json &asset : assets)
        r.assets.push_back(decodeAsset(asset));
    return r;
}

bool isURL(const std::string &text) {
    QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    // A relative reference such as "files/a" is valid to QUrl, so a scheme is asked for too.
    return url.isValid() && !url.scheme().isEmpty();
}

// Does the lower-cased image name carry this processor's name?
bool namesArchitecture(const std::string &lowerName, const std::string &architecture) {
    std::string arch = Text::asciiLower(architecture);
    // An empty text is contained in every name and would match any image.
    if (arch.empty())
        return false;
    if (Text::contains(lowerName, arch))
        return true;
    // Both names of 64-bit ARM are in use.
    if (arch == "aarch64")
        return Text::contains(lowerName, "arm64");
    if (arch == "arm64")
        return Text::contains(lowerName, "aarch64");
    return false;
}

} // namespace

// Fixed when the program is built: it names the processor the build is for, not the one found at
// run time.
std::string thisArchitecture() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#elif defined(__i386__)
    return "i686";
#else
    return "unknown";
#endif
}

// One malformed release fails the whole feed; nothing is returned in part. An empty array is valid
// and gives an empty list, not none.
std::optional<std::vector<GitHubRelease>> decode(std::string_view text, std::string *error) {
    auto parsed = JsonDocument::parse(text, kMaxFeedDepth, error);
    if (!parsed)
        return std::nullopt;
    try {
        const json &document = *parsed;
        if (!document.is_array()) {
            if (error)
                *error = "The feed is not a list of releases.";
            return std::nullopt;
        }
        std::vector<GitHubRelease> releases;
        for (const json &object : document)
            releases.push_back(decodeRelease(object));
        return releases;
    } catch (const json::exception &e) {
        if (error)
            *error = e.what();
        return std::nullopt;
    }
}

std::optional<Choice> chooseLatestRelease(const std::vector<GitHubRelease> &releases, const SemVer &current) {
    std::optional<Choice> best;
    for (const GitHubRelease &release : releases) {
        if (release.draft)
            continue;
        // A tag that is no version is passed over, not treated as an error.
        auto version = SemVer::parse(release.tagName);
        if (!version)
            continue;
        // Either sign of a pre-release is enough, the feed's flag or the tag. With 1.2.0 running,
        // v1.3.0-beta.1 is skipped and v1.2.1 taken; with 1.2.0-rc.1 running, v1.3.0-beta.1 wins.
        if (!current.isPrerelease() && (release.prerelease || version->isPrerelease()))
            continue;
        // The strict comparison keeps the first of equal versions. Nothing here compares with
        // `current`, so the choice may be the running version or an older one, and the caller has
        // to check.
        if (!best || best->version < *version)
            best = Choice{release, *version};
    }
    return best;
}

std::optional<ChosenAssets> extractAssets(const GitHubRelease &release, const std::string &architecture) {
    // These point into `release.assets` and are copied out before returning. The first match of
    // each sort is kept.
    const GitHubRelease::Asset *universal = nullptr;
    const GitHubRelease::Asset *native = nullptr;
    for (const auto &asset : release.assets) {
        std::string lower = Text::asciiLower(asset.name);
        if (!Text::endsWith(lower, ".tar.gz") || !Text::contains(lower, "linux"))
            continue;
        if (!universal && Text::contains(lower, "universal"))
            universal = &asset;
        if (!native && namesArchitecture(lower, architecture))
            native = &asset;
    }
    // A universal image wins over a native one wherever it stands in the list.
    const GitHubRelease::Asset *image = universal ? universal : native;
    if (!image)
        return std::nullopt;
    const GitHubRelease::Asset *sums = nullptr;
    for (const auto &asset : release.assets) {
        // Unlike the image names, this one must match exactly, case included.
        if (asset.name == kChecksumAssetName) {
            sums = &asset;
            break;
        }
    }
    // An image without its checksum list is useless, since the download could not be verified, so
    // both links must be there.
    if (!sums || !isURL(image->browserDownloadURL) || !isURL(sums->browserDownloadURL))
        return std::nullopt;
    return ChosenAssets{image->name, image->browserDownloadURL, sums->browserDownloadURL, image->size};
}

std::string summarizeNotes(const std::optional<std::string> &body) {
    if (!body)
        return {};
    std::vector<std::string> kept;
    for (std::string_view line : Text::lines(*body)) {
        line = Text::trimBlanks(line);
        // Only the fence lines are dropped; text between two fences still counts as notes.
        if (line.empty() || Text::startsWith(line, "```") || Text::startsWith(line, "<!--"))
            continue;
        kept.emplace_back(line);
        if (kept.size() == 4)
            break;
    }
    return Text::join(kept, "\n");
}

} // namespace ReleaseFeed
