// Semantic versions of the application and of release tags: lenient parsing, precedence ordering.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct SemVer {
    int64_t major = 0;
    int64_t minor = 0;
    int64_t patch = 0;
    std::vector<std::string> prerelease; // dot-separated identifiers; empty for a release version

    // "v1.2.3-rc.1+build" -> 1.2.3-rc.1; "1.2" -> 1.2.0; none for anything else.
    static std::optional<SemVer> parse(std::string_view text);

    bool isPrerelease() const { return !prerelease.empty(); }
    std::string description() const;

    bool operator==(const SemVer &) const = default;
    friend bool operator<(const SemVer &a, const SemVer &b);
    friend bool operator>(const SemVer &a, const SemVer &b) { return b < a; }
};
