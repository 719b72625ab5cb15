// The release feed: its strict decoding, the choice of the newest eligible release and of its assets,
// and the short summary of its notes.
#pragma once

#include "updater/SemVer.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct GitHubRelease {
    struct Asset {
        std::string name;
        std::string browserDownloadURL;
        std::optional<int64_t> size;
        bool operator==(const Asset &) const = default;
    };

    std::string tagName;
    std::optional<std::string> name;
    std::optional<std::string> body;
    std::string htmlURL;
    bool draft = false;
    bool prerelease = false;
    std::vector<Asset> assets;
    bool operator==(const GitHubRelease &) const = default;
};

// A release chosen for installing, with trusted links.
struct UpdateReleaseInfo {
    SemVer version;
    std::string tagName;
    std::string notes;
    std::string htmlURL;
    std::string archiveName; // the image asset's name as published
    std::string archiveURL;
    std::string checksumURL;
    std::optional<int64_t> archiveSize; // as announced by the feed
    bool operator==(const UpdateReleaseInfo &) const = default;
};

struct ChosenAssets {
    std::string archiveName;
    std::string archiveURL;
    std::string checksumURL;
    std::optional<int64_t> archiveSize;
    bool operator==(const ChosenAssets &) const = default;
};

namespace ReleaseFeed {

inline constexpr const char *kChecksumAssetName = "SHA256SUMS.txt";
// The feed nests five levels (list, release, assets, asset, its uploader); three more leave room for
// what the service may add, and anything deeper is no feed.
inline constexpr int kMaxFeedDepth = 8;

// The processor name release images carry for this computer ("x86_64", "aarch64", ...).
std::string thisArchitecture();

// A JSON array of releases; none when it is not one or any release lacks a required key or has a
// value of the wrong type. `error` receives what was wrong.
std::optional<std::vector<GitHubRelease>> decode(std::string_view json, std::string *error = nullptr);

struct Choice {
    GitHubRelease release;
    SemVer version;
};

// The greatest eligible version (pre-releases only for a pre-release build); the first of equals wins.
std::optional<Choice> chooseLatestRelease(const std::vector<GitHubRelease> &releases, const SemVer &current);

// A Linux image (".tar.gz") for "universal" or for this architecture, and "SHA256SUMS.txt". An image for
// another processor is never chosen.
std::optional<ChosenAssets> extractAssets(const GitHubRelease &release,
                                          const std::string &architecture = thisArchitecture());

// The first four meaningful lines of the release notes, joined by line feeds.
std::string summarizeNotes(const std::optional<std::string> &body);

} // namespace ReleaseFeed
