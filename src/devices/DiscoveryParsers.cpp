// The pure parts of LAN discovery: ARP table lines (the tool's and the kernel's), sweep targets, the hosts
// to probe, reverse names.
#include "devices/Device.h"
#include "devices/Discovery.h"
#include "devices/PublicIP.h"
#include "devices/Validate.h"
#include "foundation/Text.h"

#include <bit>
#include <charconv>

namespace Discovery {

namespace {

constexpr std::size_t kMaxNameLength = 63;
// Order matters, because cleanName tries each suffix once from left to right: "nas.lan.local"
// loses both and becomes "nas", while "nas.local.lan" keeps ".local".
constexpr const char *kNameSuffixes[] = {".local", ".lan", ".home", ".localdomain"};

// An empty subnet list matches nothing, so both parsers then return no pairs.
bool insideAny(const std::string &ip, const std::vector<Networks::LANSubnet> &subnets) {
    return std::any_of(subnets.begin(), subnets.end(),
                       [&](const Networks::LANSubnet &subnet) { return subnet.contains(ip); });
}

// The token after the first "at" of the text after the address.
std::optional<std::string_view> macToken(std::string_view rest) {
    auto tokens = Text::words(rest, ' ');
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (tokens[i] != "at")
            continue;
        // An "at" that ends the line has no token after it; stopping here keeps the index below
        // inside the list.
        if (i + 1 == tokens.size())
            return std::nullopt;
        return tokens[i + 1];
    }
    return std::nullopt;
}

// An address of one of the subnets with the unicast MAC address of its host.
std::optional<ARPPair> neighbour(std::string ip, std::string_view macText,
                                 const std::vector<Networks::LANSubnet> &within) {
    if (!PublicIP::isIP(ip) || !insideAny(ip, within))
        return std::nullopt;
    auto mac = Validate::normalizeMAC(macText);
    // The comparisons and the octet parse below rely on the normalised form: lower case, colons,
    // two hex digits first. std::stoi would throw on text that does not start with a number.
    if (!mac || *mac == "ff:ff:ff:ff:ff:ff" || *mac == "00:00:00:00:00:00")
        return std::nullopt;
    int firstOctet = std::stoi(mac->substr(0, 2), nullptr, 16);
    if (firstOctet & 1) // the group bit: a multicast address
        return std::nullopt;
    return ARPPair{std::move(ip), std::move(*mac)};
}

std::optional<ARPPair> parseARPLine(std::string_view line, const std::vector<Networks::LANSubnet> &within) {
    std::size_t open = line.find('(');
    std::size_t close = line.find(')');
    if (open == std::string_view::npos || close == std::string_view::npos || open > close)
        return std::nullopt;
    auto token = macToken(line.substr(close + 1));
    if (!token)
        return std::nullopt;
    return neighbour(std::string(line.substr(open + 1, close - open - 1)), *token, within);
}

// "IP address  HW type  Flags  HW address  Mask  Device"; only complete entries (ATF_COM) count.
std::optional<ARPPair> parseNeighbourLine(std::string_view line,
                                          const std::vector<Networks::LANSubnet> &within) {
    constexpr unsigned kComplete = 0x2;
    auto fields = Text::words(line, ' ');
    // The table's heading row drops out here, as its third word is no 0x number. The size check
    // also leaves at least one digit for the parse.
    if (fields.size() < 4 || fields[2].size() < 3 || fields[2].substr(0, 2) != "0x")
        return std::nullopt;
    std::string_view hex = fields[2].substr(2);
    unsigned flags = 0;
    // std::from_chars takes no 0x prefix, hence the cut above. Comparing end with the end of the
    // text refuses trailing characters, and ec reports overflow. Flags 0x6 pass, since 6 & 2 is 2;
    // 0x0 does not.
    auto [end, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), flags, 16);
    if (ec != std::errc() || end != hex.data() + hex.size() || !(flags & kComplete))
        return std::nullopt;
    return neighbour(std::string(fields[0]), fields[3], within);
}

using LineParser = std::optional<ARPPair> (*)(std::string_view, const std::vector<Networks::LANSubnet> &);

// A line that does not parse is skipped without ending the run. Repeated addresses stay, in line
// order, because candidates lets the later pair win.
std::vector<ARPPair> pairsOf(std::string_view text, const std::vector<Networks::LANSubnet> &within,
                             LineParser parseLine) {
    std::vector<ARPPair> pairs;
    for (std::string_view line : Text::lines(text))
        if (auto pair = parseLine(line, within))
            pairs.push_back(std::move(*pair));
    return pairs;
}

} // namespace

std::vector<ARPPair> parseARP(std::string_view text, const std::vector<Networks::LANSubnet> &within) {
    return pairsOf(text, within, parseARPLine);
}

std::vector<ARPPair> parseNeighbours(std::string_view text, const std::vector<Networks::LANSubnet> &within) {
    return pairsOf(text, within, parseNeighbourLine);
}

std::vector<std::string> sweepTargets(const Networks::LANSubnet &subnet) {
    auto own = Networks::toInt(subnet.address);
    if (!own)
        return {};
    constexpr int kWidestSweptPrefix = 24;
    uint32_t first = 0, last = 0;
    if (std::popcount(subnet.mask) < kWidestSweptPrefix) {
        first = (*own & 0xFFFFFF00u) | 1;
        last = (*own & 0xFFFFFF00u) | 254;
    } else {
        first = subnet.net + 1;
        last = (subnet.net | ~subnet.mask) - 1;
    }
    if (last < first || first == 0)
        return {};
    std::vector<std::string> targets;
    targets.reserve(last - first + 1);
    for (uint32_t value = first; value <= last && value != 0; ++value)
        targets.push_back(Networks::toString(value));
    return targets;
}

std::vector<ARPPair> candidates(const std::vector<ARPPair> &arp, const std::set<std::string> &pinged,
                                const std::set<std::string> &own) {
    // Assignment overwrites, so with readings appended in time order the newest MAC stays.
    std::map<std::string, std::string> macOf;
    for (const ARPPair &pair : arp)
        macOf[pair.ip] = pair.mac;
    std::set<std::string> addresses;
    for (const auto &[ip, mac] : macOf)
        addresses.insert(ip);
    addresses.insert(pinged.begin(), pinged.end());
    std::vector<ARPPair> result;
    for (const std::string &ip : addresses) {
        if (own.count(ip))
            continue;
        auto it = macOf.find(ip);
        result.push_back(ARPPair{ip, it == macOf.end() ? std::string() : it->second});
    }
    sortByIpKey(result, [](const ARPPair &pair) -> const std::string & { return pair.ip; });
    return result;
}

std::optional<std::string> cleanName(std::string_view answer) {
    auto lines = Text::lines(answer);
    if (lines.empty())
        return std::nullopt;
    std::string name(Text::trimBlanks(lines.front()));
    // dig writes its diagnostics as lines starting with a semicolon, which must not pass for a
    // name.
    if (name.empty() || name.front() == ';')
        return std::nullopt;
    // The final dot has to go first, or "nas.local." would match no suffix.
    if (name.back() == '.')
        name.pop_back();
    for (const char *suffix : kNameSuffixes)
        if (Text::endsWith(name, suffix))
            name.resize(name.size() - std::string_view(suffix).size());
    // Checked after the cuts, so the length limit applies to the shortened name, and an answer of
    // "." or ".local" ends up empty and gives none.
    if (name.empty() || name.size() > kMaxNameLength || !Validate::hasOnlySafeNameCharacters(name))
        return std::nullopt;
    return name;
}

} // namespace Discovery
