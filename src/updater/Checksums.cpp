/*
 * Finds one file's hash in a checksum list and separates a signed text from its closing signature
 * line. Neither function checks a signature: splitSigned returns the covered bytes and the decoded
 * signature for the caller to verify.
 */
#include "updater/Checksums.h"

#include "foundation/Sha256.h"
#include "foundation/Text.h"
#include "updater/Ed25519.h"

namespace Checksums {
namespace {

constexpr std::string_view kSignaturePrefix = "# ed25519 ";

std::string_view lastPathComponent(std::string_view path) {
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

} // namespace

std::optional<std::string> parseSHA256Sums(std::string_view text, std::string_view filename) {
    for (std::string_view line : Text::lines(text)) {
        line = Text::trimBlanks(line);
        if (line.empty())
            continue;
        auto gap = line.find_first_of(" \t");
        if (gap == std::string_view::npos)
            continue;
        std::string hash = Text::asciiLower(line.substr(0, gap));
        if (!Sha256::isHex(hash))
            continue;
        // Everything after the first gap is the name, so it may contain spaces. The "*" that
        // sha256sum puts before names read in binary mode is not part of it.
        std::string_view name = Text::trimBlanks(line.substr(gap + 1));
        if (!name.empty() && name.front() == '*')
            name.remove_prefix(1);
        if (name == filename || lastPathComponent(name) == filename)
            return hash;
    }
    return std::nullopt;
}

// The body is a view into `text`, which must outlive the result. It keeps its last line end: "a\n#
// ed25519 X\n" has the body "a\n". One final line end is ignored, so a blank line after the
// signature gives none.
std::optional<SignedText> splitSigned(std::string_view text) {
    std::string_view content = text;
    if (!content.empty() && content.back() == '\n')
        content.remove_suffix(1);
    auto lineStart = content.rfind('\n');
    lineStart = lineStart == std::string_view::npos ? 0 : lineStart + 1;
    std::string_view line = content.substr(lineStart);
    if (!Text::startsWith(line, kSignaturePrefix))
        return std::nullopt;
    std::string_view encoded = line.substr(kSignaturePrefix.size());
    if (!encoded.empty() && encoded.back() == '\r')
        encoded.remove_suffix(1);
    auto signature = Ed25519::decodeBase64(encoded, Ed25519::kSignatureBytes);
    if (!signature)
        return std::nullopt;
    return SignedText{text.substr(0, lineStart), std::move(*signature)};
}

} // namespace Checksums
