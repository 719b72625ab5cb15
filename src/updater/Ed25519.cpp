/*
 * Decodes base64 keys and signatures of a fixed length and verifies Ed25519 signatures through
 * libcrypto. Every failure, from a wrong length to a library error, comes back as none or false,
 * so callers cannot tell the causes apart.
 */
#include "updater/Ed25519.h"

#include "foundation/Text.h"

#include <QByteArray>

#include <openssl/evp.h>

#include <memory>

namespace Ed25519 {

std::optional<std::string> decodeBase64(std::string_view text, std::size_t bytes) {
    auto result = QByteArray::fromBase64Encoding(QByteArray(text.data(), qsizetype(text.size())),
                                                 QByteArray::AbortOnBase64DecodingErrors);
    // Text that decodes without error but to another length is refused as well.
    if (!result || result.decoded.size() != qsizetype(bytes))
        return std::nullopt;
    return result.decoded.toStdString();
}

std::optional<std::string> decodePublicKey(std::string_view base64) {
    // Strict decoding stops at white space, so a line end around the key has to go first.
    return decodeBase64(Text::trimWhitespace(base64), kPublicKeyBytes);
}

std::optional<std::string> buildKey() {
    return decodePublicKey(CORVANE_UPDATE_KEY);
}

bool verify(std::string_view publicKey, std::string_view message, std::string_view signature) {
    if (publicKey.size() != kPublicKeyBytes || signature.size() != kSignatureBytes)
        return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                    reinterpret_cast<const unsigned char *>(publicKey.data()),
                                    publicKey.size()),
        &EVP_PKEY_free);
    if (!key)
        return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // The digest argument must be null, because Ed25519 does its own hashing; for the same reason
    // the message is passed whole in one call.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // The call can also return a negative value on an error, so the result is compared with 1 and
    // not taken as a truth value.
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char *>(signature.data()),
                            signature.size(), reinterpret_cast<const unsigned char *>(message.data()),
                            message.size()) == 1;
}

} // namespace Ed25519
