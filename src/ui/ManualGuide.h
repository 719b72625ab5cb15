// What the manual setup guide says: the platform guessed from a device's name, the values to type and
// the numbered steps of each platform.
#pragma once

#include "networks/ManualGatewayConfig.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The device whose guide is shown.
struct ManualGuideTarget {
    std::string ip;
    std::string name;
    bool operator==(const ManualGuideTarget &) const = default;
};

enum class ManualGuidePlatform { ios, android, windows, console };
inline constexpr std::array kAllGuidePlatforms = {ManualGuidePlatform::ios, ManualGuidePlatform::android,
                                                  ManualGuidePlatform::windows, ManualGuidePlatform::console};

namespace ManualGuide {

std::string_view rawValue(ManualGuidePlatform platform);
std::optional<ManualGuidePlatform> fromRaw(std::string_view raw);

// The first rule with a keyword in the lower-cased name decides; iOS when none matches.
ManualGuidePlatform guess(std::string_view name);

// The segment label of a platform.
std::string segmentTitle(ManualGuidePlatform platform);

// The values the steps quote; without a configuration the fallbacks stand in.
struct Values {
    std::string ip;
    std::string mask;
    std::string gateway;
    std::string dns;
    bool operator==(const Values &) const = default;
};
Values values(const std::optional<Networks::ManualGatewayConfig> &config, std::string_view targetIP);

struct Step {
    std::string title;
    std::string detail;
    bool operator==(const Step &) const = default;
};
std::vector<Step> steps(ManualGuidePlatform platform, const Values &values);

// How to go back to the router, for the footer of the steps.
std::string revertHint(ManualGuidePlatform platform);

inline constexpr const char *kFallbackMask = "255.255.255.0";

} // namespace ManualGuide
