/*
 * Accepts or refuses text for addresses, logins, DNS lists and MAC addresses without changing any
 * state. The login rules build on one character test, and the address rules lean on the Networks
 * functions or on inet_pton. Only normalizeMAC rewrites its input, so that different spellings of
 * one MAC address compare equal.
 */
#include "devices/Validate.h"

#include "foundation/Text.h"
#include "networks/Ipv4.h"

#include <arpa/inet.h>

#include <algorithm>

namespace Validate {

namespace {
constexpr std::size_t kMaxUserLength = 32;
constexpr std::size_t kMaxDNSServers = 4;
constexpr std::size_t kMACParts = 6;

// Knows lower case only, so the caller has to lower the text first, as normalizeMAC does.
bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}
} // namespace

bool isClientIP(std::string_view text) {
    return Networks::isClientAddress(text);
}

bool isSafeNameCharacter(char32_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

bool hasOnlySafeNameCharacters(std::string_view text) {
    // A byte of a multi-byte UTF-8 sequence is never a safe character, so testing bytes tests scalars.
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return isSafeNameCharacter(static_cast<unsigned char>(c)); });
}

bool isUser(std::string_view text) {
    // A leading "-" is refused because a command would take such a login for an option.
    if (text.empty() || text.size() > kMaxUserLength || text.front() == '-')
        return false;
    return hasOnlySafeNameCharacters(text);
}

bool isOptionalUser(std::string_view text) {
    return text.empty() || isUser(text);
}

bool isDNSList(std::string_view text) {
    auto pieces = Text::words(text, ' ');
    if (pieces.empty() || pieces.size() > kMaxDNSServers)
        return false;
    return std::all_of(pieces.begin(), pieces.end(), [](std::string_view piece) {
        // inet_pton needs a terminated string, which a view into the list does not give, hence the
        // copy.
        std::string address(piece);
        in_addr parsed{};
        return address.find(':') == std::string::npos && ::inet_pton(AF_INET, address.c_str(), &parsed) == 1;
    });
}

std::optional<std::string> normalizeMAC(std::string_view text) {
    std::string lower = Text::asciiLower(text);
    std::string result;
    std::size_t parts = 0;
    std::size_t start = 0;
    for (;;) {
        std::size_t colon = lower.find(':', start);
        std::string_view piece = std::string_view(lower).substr(
            start, colon == std::string::npos ? std::string::npos : colon - start);
        // Counting before testing stops at a seventh part. The empty-piece test also refuses an
        // empty text, a doubled colon and a colon at either end.
        if (++parts > kMACParts || piece.empty() || piece.size() > 2 ||
            !std::all_of(piece.begin(), piece.end(), isHexDigit))
            return std::nullopt;
        if (!result.empty())
            result += ':';
        // Pads a single digit, so "0:1B:c:22:33:4" becomes "00:1b:0c:22:33:04".
        if (piece.size() == 1)
            result += '0';
        result += piece;
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
    if (parts != kMACParts)
        return std::nullopt;
    return result;
}

} // namespace Validate

uint32_t ipKey(std::string_view ip) {
    return Networks::toInt(ip).value_or(0);
}
