// Which of this computer's networks a managed device may leave through, and its stored JSON form.
#pragma once

#include "networks/NetworkList.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Networks {

// One network a device may leave through.
struct AllowedNet {
    std::string key;  // network key
    std::string name; // the network's title when it was allowed, to name it while it is absent
    NetKind kind = NetKind::physical;
    bool operator==(const AllowedNet &) const = default;
};

struct EgressPolicyDecoding;

// The networks a device may use, in the order they were added.
struct EgressPolicy {
    std::vector<AllowedNet> allowed;

    bool allows(std::string_view key) const;

    // The JSON form nests three levels: the policy, its list, one network.
    static constexpr int kMaxJsonDepth = 3;

    // {"allowed":[{"key":…,"name":…,"kind":…}]}.
    nlohmann::json toJson() const;
    // The same as compact text; text that is not valid UTF-8 is replaced, never thrown.
    std::string toJsonText() const;
    // Strict: every member present with the right type and a known kind; extra members are ignored.
    static EgressPolicyDecoding fromJson(const nlohmann::json &value);
    static EgressPolicyDecoding fromJsonText(std::string_view text);

    bool operator==(const EgressPolicy &) const = default;
};

// A decoded policy, or why the stored value is not one.
struct EgressPolicyDecoding {
    std::optional<EgressPolicy> policy;
    std::string error; // empty when policy is set
    explicit operator bool() const { return policy.has_value(); }
};

} // namespace Networks
