// SHA-256 of bytes as 64 lower-case hexadecimal digits (scripts handed to root or to remote computers).
#pragma once

#include <string>
#include <string_view>

namespace Sha256 {

std::string hex(std::string_view bytes);

// True for exactly 64 lower-case hexadecimal digits, the form `hex` gives.
bool isHex(std::string_view text);

} // namespace Sha256
