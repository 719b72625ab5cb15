// Parsers of route, networksetup, scutil, ipconfig and netstat output.
#include "networks/ToolParsers.h"

#include "foundation/Text.h"
#include "networks/Ipv4.h"
#include "platform/InterfaceName.h"

#include <QList>
#include <QString>

#include <algorithm>
#include <array>
#include <cctype>

namespace Networks {

namespace {

std::string trimmed(std::string_view text) {
    return std::string(Text::trimBlanks(text));
}

// The text after the first occurrence of a prefix at the start, or nothing.
std::optional<std::string_view> afterPrefix(std::string_view line, std::string_view prefix) {
    if (!Text::startsWith(line, prefix))
        return std::nullopt;
    return line.substr(prefix.size());
}

// Accepts one optional sign and then at least one ASCII digit, so "12" and "-3" pass while "", "+"
// and "*" fail.
bool isDecimalInteger(std::string_view text) {
    if (!text.empty() && (text.front() == '+' || text.front() == '-'))
        text.remove_prefix(1);
    if (text.empty())
        return false;
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool startsWithLetter(std::string_view column) {
    if (column.empty())
        return false;
    // isalpha is undefined for negative values, so the byte is widened as unsigned first. From
    // 0x80 up it belongs to a multi-byte character, and the column is decoded to test its first
    // code point.
    auto first = static_cast<unsigned char>(column.front());
    if (first < 0x80)
        return std::isalpha(first) != 0;
    auto codePoints = QString::fromUtf8(column.data(), static_cast<qsizetype>(column.size())).toUcs4();
    return !codePoints.isEmpty() && QChar::isLetter(codePoints.front());
}

} // namespace

// Fields may come in either order, and a repeated field overwrites the earlier value. Either one
// stays empty when its line is missing.
RouteGet parseRouteGet(std::string_view output) {
    RouteGet result;
    for (std::string_view raw : Text::lines(output)) {
        std::string_view line = Text::trimBlanks(raw);
        if (auto iface = afterPrefix(line, "interface:"))
            result.iface = trimmed(*iface);
        else if (auto gateway = afterPrefix(line, "gateway:"))
            result.gateway = trimmed(*gateway);
    }
    // "link#21" or an IPv6 gateway cannot be a router the devices use.
    if (result.gateway && !toInt(*result.gateway))
        result.gateway.reset();
    return result;
}

// A service takes two lines: "(1) Wi-Fi" sets the pending name, and "(Hardware Port: Wi-Fi,
// Device: en0)" completes it as {"Wi-Fi", "Wi-Fi", "en0"}. Services come out in the order printed.
std::vector<ServiceEntry> parseServiceOrder(std::string_view output) {
    constexpr std::string_view kPortPrefix = "(Hardware Port:";
    constexpr std::string_view kDeviceMarker = ", Device:";
    std::vector<ServiceEntry> result;
    std::optional<std::string> pending;
    for (std::string_view raw : Text::lines(output)) {
        std::string_view line = Text::trimBlanks(raw);
        if (Text::startsWith(line, kPortPrefix)) {
            // The last marker counts, so a port name that contains the same text stays whole.
            std::size_t marker = line.rfind(kDeviceMarker);
            if (pending && Text::endsWith(line, ")") && marker != std::string_view::npos &&
                marker >= kPortPrefix.size()) {
                std::string_view port = line.substr(kPortPrefix.size(), marker - kPortPrefix.size());
                std::size_t deviceStart = marker + kDeviceMarker.size();
                // The length leaves out the closing parenthesis. The line ends with ")" and the
                // marker with ":", so deviceStart is at most size - 1 and the subtraction cannot
                // wrap.
                std::string device = trimmed(line.substr(deviceStart, line.size() - 1 - deviceStart));
                // A service without a device stays in the list with an empty device name.
                if (device == "(null)")
                    device.clear();
                result.push_back(ServiceEntry{*pending, trimmed(port), device});
            }
            // Cleared even when the port line could not be read, so the name cannot attach itself
            // to the port line of a later service.
            pending.reset();
            continue;
        }
        if (!Text::startsWith(line, "("))
            continue;
        std::size_t close = line.find(')');
        if (close == std::string_view::npos)
            continue;
        // For "(1) Wi-Fi" close is 2, the text between the parentheses is "1" and the rest,
        // trimmed, is the name.
        if (isDecimalInteger(line.substr(1, close - 1)))
            pending = trimmed(line.substr(close + 1));
        else
            pending.reset(); // "(*)": a disabled service
    }
    return result;
}

namespace {

constexpr std::array<std::string_view, 5> kNCStates = {"(Connected)", "(Disconnected)", "(Connecting)",
                                                       "(Disconnecting)", "(Invalid)"};

// Checks the shape of a UUID, 36 characters with four hyphens; the digits themselves are not
// verified.
bool isServiceId(std::string_view piece) {
    return Text::characterCount(piece) == 36 && std::count(piece.begin(), piece.end(), '-') == 4;
}

// "[VPN:com.example.vpn]" after the name, else "VPN (com.example.vpn)" before it; a PPP type is no app.
std::optional<std::string> ncProvider(std::string_view afterName, std::string_view middle) {
    std::size_t open = afterName.rfind('[');
    std::size_t close = afterName.rfind(']');
    if (open != std::string_view::npos && close != std::string_view::npos && open < close) {
        std::string_view inner = afterName.substr(open + 1, close - open - 1);
        // The part after the colon must contain a dot to count as a bundle id:
        // "VPN:com.example.vpn" gives "com.example.vpn", while "PPP:L2TP" gives "L2TP" and falls
        // through to the parentheses before the name.
        std::size_t colon = inner.find(':');
        if (!inner.empty() && colon != std::string_view::npos) {
            std::string candidate = trimmed(inner.substr(colon + 1));
            if (Text::contains(candidate, "."))
                return candidate;
        }
    }
    std::size_t paren = middle.rfind(')');
    if (paren == std::string_view::npos)
        return std::nullopt;
    // Searching backwards from the last ")" picks the nearest opening parenthesis, so earlier
    // pairs in the text are ignored.
    std::size_t openParen = middle.substr(0, paren).rfind('(');
    if (openParen == std::string_view::npos)
        return std::nullopt;
    std::string candidate = trimmed(middle.substr(openParen + 1, paren - openParen - 1));
    if (Text::contains(candidate, "."))
        return candidate;
    return std::nullopt;
}

// Reads state, id, type, quoted name and provider from one line; a line that lacks a state, an id
// or a name gives nothing. A missing provider does not reject the line.
std::optional<VPNService> parseNCLine(std::string_view line) {
    // The first and last quotes delimit the name, so quotes inside it are kept. Equal positions
    // mean a single quote, which delimits nothing.
    std::size_t firstQuote = line.find('"');
    std::size_t lastQuote = line.rfind('"');
    if (firstQuote == std::string_view::npos || firstQuote == lastQuote)
        return std::nullopt;
    // The state stands before the name; a name such as "Office (Connected)" never decides it.
    std::string_view head = line.substr(0, firstQuote);
    // The parentheses are part of each state, so "(Disconnected)" does not match "(Connected)".
    auto state = std::find_if(kNCStates.begin(), kNCStates.end(),
                              [&](std::string_view s) { return Text::contains(head, s); });
    if (state == kNCStates.end())
        return std::nullopt;
    // The head starts at offset 0 of the line, so this position is valid in both.
    std::size_t stateEnd = head.find(*state) + state->size();
    std::string_view middle = line.substr(stateEnd, firstQuote - stateEnd);
    auto pieces = Text::words(middle, ' ');
    auto uuid = std::find_if(pieces.begin(), pieces.end(), isServiceId);
    if (uuid == pieces.end())
        return std::nullopt;
    std::string_view name = line.substr(firstQuote + 1, lastQuote - firstQuote - 1);
    if (name.empty())
        return std::nullopt;
    return VPNService{std::string(*uuid), std::string(name), *state == "(Connected)",
                      ncProvider(line.substr(lastQuote + 1), middle)};
}

} // namespace

std::vector<VPNService> parseNCList(std::string_view output) {
    std::vector<VPNService> result;
    for (std::string_view line : Text::lines(output))
        if (auto service = parseNCLine(line))
            result.push_back(std::move(*service));
    return result;
}

// Takes the first valid name after "InterfaceName" and a colon; a line whose name fails the rule
// is skipped and the search goes on.
std::optional<std::string> parseNCInterface(std::string_view output) {
    for (std::string_view raw : Text::lines(output)) {
        std::string_view line = Text::trimBlanks(raw);
        if (!Text::startsWith(line, "InterfaceName"))
            continue;
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        std::string_view name = Text::trimBlanks(line.substr(colon + 1));
        // The name later reaches commands and files: only the platform's interface-name rule passes.
        if (InterfaceName::isValid(name))
            return std::string(name);
    }
    return std::nullopt;
}

namespace {
constexpr std::size_t kMaxSSIDCharacters = 64;
} // namespace

std::optional<std::string> cleanSSID(std::string_view raw) {
    // The name comes from the air: control and direction-override characters never reach a title.
    std::string stripped = Text::stripControls(Text::trimWhitespace(raw));
    // Trimmed a second time because removing a control character at either end can expose blanks
    // behind it.
    std::string_view name = Text::trimWhitespace(stripped);
    // Placeholders such as "<redacted>" count as no name, in any letter case. A name of exactly 64
    // characters passes and one of 65 is dropped whole, not shortened.
    if (name.empty() || Text::contains(Text::asciiLower(name), "redacted") || Text::startsWith(name, "<") ||
        Text::characterCount(name) > kMaxSSIDCharacters)
        return std::nullopt;
    return std::string(name);
}

std::optional<std::string> parseAirport(std::string_view output) {
    for (std::string_view line : Text::lines(output)) {
        auto rest = afterPrefix(line, "Current Wi-Fi Network:");
        if (!rest)
            rest = afterPrefix(line, "Current AirPort Network:");
        // The first matching line decides: if its name is rejected, the result is empty and later
        // lines are not tried.
        if (rest)
            return cleanSSID(*rest);
    }
    return std::nullopt;
}

std::optional<std::string> parseIPConfigSummary(std::string_view output) {
    for (std::string_view raw : Text::lines(output)) {
        // The prefix must open the trimmed line, so a "BSSID :" line is not taken for the network
        // name.
        if (auto rest = afterPrefix(Text::trimBlanks(raw), "SSID :"))
            return cleanSSID(*rest);
    }
    return std::nullopt;
}

RouteTable parseNetstat(std::string_view output) {
    RouteTable result;
    for (std::string_view line : Text::lines(output)) {
        auto columns = Text::words(line, ' ');
        if (columns.size() < 4)
            continue;
        std::string_view first = columns[0];
        // The heading row has "Netif" as its fourth word, which would otherwise pass the letter
        // test and become an interface.
        if (first == "Destination" || first == "Routing" || first == "Internet:")
            continue;
        if (!startsWithLetter(columns[3]))
            continue;
        result[std::string(columns[3])].emplace_back(first);
    }
    return result;
}

} // namespace Networks
