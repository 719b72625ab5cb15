// The input rules every subsystem applies to device addresses, SSH logins, DNS lists and MAC addresses,
// whether typed by the user, read from a file, found on the network or given on the command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Validate {

// A canonical private IPv4 address (10/8, 172.16/12, 192.168/16) whose last octet is 1 to 254.
bool isClientIP(std::string_view text);

// 1 to 32 safe name characters, the first not "-": safe as an SSH login on a command line.
bool isUser(std::string_view text);

// Empty, or an acceptable login.
bool isOptionalUser(std::string_view text);

// 1 to 4 IPv4 addresses separated by spaces.
bool isDNSList(std::string_view text);

// Six ":"-separated parts of one or two hex digits, as six lower-case two-digit parts; none otherwise.
std::optional<std::string> normalizeMAC(std::string_view text);

// An ASCII letter or digit, ".", "_" or "-".
bool isSafeNameCharacter(char32_t scalar);

// Every byte a safe name character (so every Unicode scalar is one).
bool hasOnlySafeNameCharacters(std::string_view text);

} // namespace Validate

// The sort key of an address text: its 32-bit value, 0 when it does not parse.
uint32_t ipKey(std::string_view ip);
