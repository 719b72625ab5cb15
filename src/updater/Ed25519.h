// Ed25519 signatures of release files, checked with OpenSSL's libcrypto against the release key.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Ed25519 {

inline constexpr std::size_t kPublicKeyBytes = 32;
inline constexpr std::size_t kSignatureBytes = 64;

// Strict base64 of exactly `bytes` bytes; none for anything else.
std::optional<std::string> decodeBase64(std::string_view text, std::size_t bytes);

// The raw 32-byte public key from its base64 text; none for anything else.
std::optional<std::string> decodePublicKey(std::string_view base64);

// The release key this build was configured with (CORVANE_UPDATE_KEY); none when it has none.
std::optional<std::string> buildKey();

// True only for a valid signature of `message` by `publicKey` (32 raw bytes).
bool verify(std::string_view publicKey, std::string_view message, std::string_view signature);

} // namespace Ed25519
