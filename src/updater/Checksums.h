// The release's checksum list (sha256sum format) and the signature line that closes a signed text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Checksums {

// The expected hash (64 lower-case hex digits) of `filename`, from the first line that names it
// directly or as the last component of a path; lines of any other shape are skipped.
std::optional<std::string> parseSHA256Sums(std::string_view text, std::string_view filename);

// A text whose last line is "# ed25519 <base64 signature>", the signature covering every byte before
// that line.
struct SignedText {
    std::string_view body; // everything before the signature line
    std::string signature; // the decoded signature bytes
};

// None when the last line is not a signature line or its signature is not 64 bytes of base64.
std::optional<SignedText> splitSigned(std::string_view text);

} // namespace Checksums
